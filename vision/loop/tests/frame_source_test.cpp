// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/frame_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camarm/test_support/temp_dir.hpp"
#include "camarm/vision/mask_pipeline.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

using camarm::test::TempDir;

// Text made up of digits alone is a camera index, so "2" gives index 2, while "2.png" and "-1"
// hold other characters and count as files. A device path is a kind of its own and keeps its text
// in path.
TEST(FrameSourceRequest, TellsCamerasFromFiles) {
  // Just one of index and path carries the request in each row; the other is expected at its
  // default, 0 or empty.
  const struct {
    const char *text;
    SourceKind kind;
    int index;
    const char *path;
  } cases[] = {
      {"", SourceKind::CameraIndex, 0, ""},          {"0", SourceKind::CameraIndex, 0, ""},
      {"2", SourceKind::CameraIndex, 2, ""},         {"/dev/video2", SourceKind::DevicePath, 0, "/dev/video2"},
      {"clip.avi", SourceKind::File, 0, "clip.avi"}, {"frames/%04d.png", SourceKind::File, 0, "frames/%04d.png"},
      {"2.png", SourceKind::File, 0, "2.png"},       {"-1", SourceKind::File, 0, "-1"}};
  for (const auto &c : cases) {
    const FrameSourceRequest request = parseFrameSourceRequest(c.text);
    EXPECT_EQ(request.kind, c.kind) << c.text;
    EXPECT_EQ(request.index, c.index) << c.text;
    EXPECT_EQ(request.path, c.path) << c.text;
  }
}

// The helpers write recordings into the fixture's own directory and open them by bare name. What
// the source reports gathers in m_log, so a test can also demand that nothing was said.
class FileSource : public ::testing::Test {
 protected:
  // The ball moves by 10 from frame to frame (10, 20, 30 for a count of 3), so a frame that is
  // skipped or repeated shows. PNG is lossless, which lets callers compare what is read with the
  // returned images pixel by pixel.
  std::vector<cv::Mat> writeSequence(int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
      frames.push_back(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
      char name[32];
      // Three digits from 000 on match the pattern "f%03d.png" that the sequence tests open.
      std::snprintf(name, sizeof name, "f%03d.png", i);
      cv::imwrite(m_dir.file(name), frames.back());
    }
    return frames;
  }
  // Goes through the parser as the tool's argument would, then sets playOnce by hand, since the
  // text has no part for it. A null result means refused, with the reason in m_log; the log adds
  // up over calls, so table tests clear it before each one.
  std::unique_ptr<FrameSource> open(const std::string &name, bool playOnce = false) {
    FrameSourceRequest request = parseFrameSourceRequest(m_dir.file(name));
    request.playOnce = playOnce;
    return openFrameSource(request, Resolution{}, m_log);
  }
  // Four frames of a moving ball as Motion-JPEG; false where this OpenCV has no such writer.
  bool writeClip(const std::string &name) {
    // Motion-JPEG is lossy, so tests of the clip check frame count and size but not pixels. The
    // writer's destructor finishes the file on return, so the clip is complete once this gives
    // true.
    cv::VideoWriter writer(m_dir.file(name), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, {64, 48});
    if (!writer.isOpened()) return false;
    for (int i = 0; i < 4; ++i) writer.write(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
    return true;
  }

  TempDir m_dir;
  std::ostringstream m_log;
};

// Eight reads of three frames expect 0, 1, 2, 0, 1, 2, 0, 1: the sequence wraps twice and loses no
// frame at the seam.
TEST_F(FileSource, ImageSequenceStartsAgainAtItsEnd) {
  const std::vector<cv::Mat> frames = writeSequence(3);
  std::unique_ptr<FrameSource> source = open("f%03d.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_TRUE(testing::sameImage(frame, frames[i % 3])) << i;
  }
}

// A source that handed out a header sharing its own pixels would return the painted colour at the
// second read.
TEST_F(FileSource, StillImageRepeatsAndIsNotChangedByTheReader) {
  const std::vector<cv::Mat> frames = writeSequence(1);
  std::unique_ptr<FrameSource> source = open("f000.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(source->read(frame));
    EXPECT_TRUE(testing::sameImage(frame, frames[0]));
    frame.setTo(cv::Scalar(1, 2, 3));  // the loop draws into its frame
  }
}

// Ten reads of four frames are two whole passes and two frames of a third.
TEST_F(FileSource, VideoFileStartsAgainAtItsEnd) {
  if (!writeClip("clip.avi")) GTEST_SKIP() << "no MJPG writer in this OpenCV";
  std::unique_ptr<FrameSource> source = open("clip.avi");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_EQ(frame.size(), cv::Size(64, 48));
  }
}

// Played once, each kind of recording delivers its frames in order and then fails every read, without
// a line of its own: the end of the recording is no fault.
TEST_F(FileSource, PlayedOnceEachRecordingEndsAtItsEnd) {
  const std::vector<cv::Mat> frames = writeSequence(3);
  // Without the codec only the clip's row is dropped; a skip would lose the sequence and the still
  // image as well.
  const bool haveClip = writeClip("clip.avi");
  const struct {
    const char *name;
    int frames;
  } cases[] = {{"f%03d.png", 3}, {"f001.png", 1}, {"clip.avi", 4}};
  // "f001.png" belongs to the written sequence, yet opened by its plain name it is a still image:
  // one frame, equal to frames[1], and no going on to f002.png.
  for (const auto &c : cases) {
    if (!haveClip && std::string(c.name) == "clip.avi") continue;
    std::unique_ptr<FrameSource> source = open(c.name, true);
    ASSERT_TRUE(source) << c.name;
    cv::Mat frame;
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_TRUE(source->read(frame)) << c.name << " " << i;
      EXPECT_EQ(frame.size(), cv::Size(64, 48));
      if (c.frames == 3) {
        EXPECT_TRUE(testing::sameImage(frame, frames[static_cast<size_t>(i)])) << i;
      }
      if (c.frames == 1) {
        EXPECT_TRUE(testing::sameImage(frame, frames[1]));
      }
    }
    EXPECT_FALSE(source->read(frame)) << c.name;
    // The second failing read rules out a source that reports its end once and then starts again.
    EXPECT_FALSE(source->read(frame)) << c.name << ": it stays at its end";
  }
  EXPECT_EQ(m_log.str(), "");
}

// A FIFO that a process writes a clip into is a source like the file itself; it ends with the clip.
TEST_F(FileSource, FifoWithAWriterIsReadToItsEnd) {
  if (!writeClip("clip.avi")) GTEST_SKIP() << "no MJPG writer in this OpenCV";
  const std::string fifo = m_dir.file("clip.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The clip is taken into memory first, so the thread below has nothing to do but feed the FIFO.
  const std::string clip = camarm::test::readFile(m_dir.file("clip.avi"));
  // Writing needs a thread of its own: opening a FIFO for writing blocks until it has a reader,
  // and a write blocks while the pipe is full. On the test's thread either would stop the reads
  // that free it.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the source's reader
    if (fd < 0) return;
    for (size_t at = 0; at < clip.size();) {
      // A write to a pipe may take only part of what is offered, so the position moves on by the
      // count returned.
      const ssize_t n = ::write(fd, clip.data() + at, clip.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  // The writer is let through by the source's probe; so that its open does not wait for ever should
  // the source refuse, a reader of the test's own stands by until the source is open.
  const int standBy = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::unique_ptr<FrameSource> source = open("clip.fifo", true);
  ::close(standBy);
  // The bound of 10 makes a source that starts over fail the count of 4 below instead of looping
  // for ever.
  int frames = 0;
  cv::Mat frame;
  while (source && frames < 10 && source->read(frame)) ++frames;
  // The source has to go before the join: a writer still blocked on a full pipe is released only
  // when the last reader closes.
  source.reset();
  writer.join();
  EXPECT_EQ(frames, 4) << m_log.str();
}

// A PNG of nothing but its signature and header: the size it claims costs the file nothing.
void writePngHeader(const std::string &path, uint32_t width, uint32_t height) {
  // The length of 16 is given because the literal holds zero bytes, at which a plain C string
  // would end: 8 bytes of signature, 4 of chunk length (13) and 4 of chunk name.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG numbers are big-endian, highest byte first: a width of 9000 (0x2328) is written as 00 00
  // 23 28.
  for (const uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xff);
  // Five bytes complete the 13 of the header after width and height; the last four take the place
  // of the checksum.
  png += std::string("\x08\x02\0\0\0\0\0\0\0", 9);  // 8-bit RGB; the checksum is not looked at first
  camarm::test::writeFile(path, png);
}

// Every kind of picture a file can hold reaches the pipeline as 8-bit BGR of its own size, as a still
// image and as the first frame of a sequence.
TEST_F(FileSource, EveryDepthAndChannelCountBecomesEightBitBgr) {
  // Sixteen-bit values come out divided by 257 (25700 gives 100, 65535 gives 255). Floating-point
  // values are scaled by 255, so 0.5 becomes 127.5 and rounds to 128, while 2.0 saturates at 255.
  // Grey is repeated in all three channels; alpha is dropped without blending, so 10, 20, 30 at
  // alpha 128 stays as it is.
  const struct {
    const char *name;
    int type;
    const char *extension;
    cv::Scalar stored;
    cv::Vec3b delivered;
  } kinds[] = {
      {"grey8", CV_8UC1, "png", cv::Scalar(100), {100, 100, 100}},
      {"bgr8", CV_8UC3, "png", cv::Scalar(10, 20, 30), {10, 20, 30}},
      {"bgra8", CV_8UC4, "png", cv::Scalar(10, 20, 30, 128), {10, 20, 30}},
      {"grey16", CV_16UC1, "png", cv::Scalar(257 * 100), {100, 100, 100}},
      {"bgr16", CV_16UC3, "png", cv::Scalar(0, 257 * 128, 65535), {0, 128, 255}},
      {"bgra16", CV_16UC4, "png", cv::Scalar(65535, 0, 257, 65535), {255, 0, 1}},
      {"greyFloat", CV_32FC1, "tiff", cv::Scalar(0.5), {128, 128, 128}},
      {"bgrFloat", CV_32FC3, "tiff", cv::Scalar(0.0, 1.0, 2.0), {0, 255, 255}},
  };
  // The second size lies exactly on the side limit, which must still be accepted.
  for (const cv::Size size : {cv::Size(33, 7), cv::Size(kMaxFrameSide, 2)}) {
    for (const auto &kind : kinds) {
      // The width in the name keeps the two sizes apart. Plain name and pattern then open the same
      // file, for example "grey8-33-000.png" and "grey8-33-%03d.png".
      const std::string name = std::string(kind.name) + "-" + std::to_string(size.width) + "-";
      const std::string file = name + "000." + kind.extension;
      ASSERT_TRUE(cv::imwrite(m_dir.file(file), cv::Mat(size, kind.type, kind.stored))) << file;
      for (const std::string &opened : {file, name + "%03d." + kind.extension}) {
        std::unique_ptr<FrameSource> source = open(opened);
        ASSERT_TRUE(source) << opened << ": " << m_log.str();
        cv::Mat frame, mask;
        ASSERT_TRUE(source->read(frame)) << opened;
        EXPECT_EQ(frame.type(), CV_8UC3) << opened;
        EXPECT_EQ(frame.size(), size) << opened;
        EXPECT_EQ(frame.at<cv::Vec3b>(size.height - 1, size.width - 1), kind.delivered) << opened;
        // Each frame gets a fresh pipeline with intrinsics made for its size, so nothing carries
        // over from the picture before. That process accepts the frame is the point; of the mask
        // only the size is checked.
        MaskPipeline pipeline(5);
        pipeline.setIntrinsics(testing::exampleCameraMatrix(size), testing::exampleDistortion());
        pipeline.process(frame, HsvThresholds{}, true, mask);
        EXPECT_EQ(mask.size(), size) << opened;
      }
    }
  }
  EXPECT_EQ(m_log.str(), "");
}

// "wide" and "tall" are one pixel over a side. "manyPixels" keeps both sides within the limit but
// has 8192 x 4321 = 35397632 pixels, one row too many. The sides of "absurd" multiply to a number
// whose low 32 bits are 1, so an area taken in 32 bits would look tiny.
TEST_F(FileSource, FramesBeyondTheSizeLimitsAreRefusedAtOpen) {
  const struct {
    const char *name;
    uint32_t width, height;
  } cases[] = {{"wide", kMaxFrameSide + 1, 1},
               {"tall", 1, kMaxFrameSide + 1},
               {"manyPixels", kMaxFrameSide, 4321},
               {"huge", 20000, 20000},
               {"absurd", 0x7fffffff, 0x7fffffff}};
  for (const auto &c : cases) {
    // The same file is opened as a still image and as a sequence's first frame; both ways must
    // refuse it before any read.
    for (const char *suffix : {"-000.png", "-%03d.png"}) {
      writePngHeader(m_dir.file(std::string(c.name) + "-000.png"), c.width, c.height);
      m_log.str("");
      EXPECT_FALSE(open(c.name + std::string(suffix))) << c.name << suffix;
      EXPECT_NE(m_log.str().find("[ERROR] Frame size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " is beyond the limit (8192 pixels a side, 35389440 pixels in all): "),
                std::string::npos)
          << m_log.str();
    }
  }
}

// Opening succeeds on the good first picture, so the limit has to be checked again at each later
// one. The source loops here, yet the failed read must not send it back to f000.png.
TEST_F(FileSource, ASequenceThatGrowsBeyondTheLimitEndsLikeAFailedRead) {
  writeSequence(1);
  // Only the width is over the limit; 90000 pixels in all would be accepted.
  writePngHeader(m_dir.file("f001.png"), 9000, 10);
  std::unique_ptr<FrameSource> source = open("f%03d.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  EXPECT_TRUE(source->read(frame));
  EXPECT_FALSE(source->read(frame));
  EXPECT_EQ(m_log.str(),
            "[ERROR] Frame size 9000x10 is beyond the limit (8192 pixels a side, 35389440 pixels in all): " +
                m_dir.file("f001.png") + " !\n");
}

// The frame is converted in place, with scratch as a second buffer. Two channels count as grey and
// alpha, so (90, 7) becomes 90 three times. The problem text has neither the [ERROR] mark nor the
// file name, which appear only in the source's log line.
TEST(ConformFrame, RefusesWhatNoPictureCanShow) {
  cv::Mat scratch;
  std::string problem;
  cv::Mat greyAlpha(4, 4, CV_8UC2, cv::Scalar(90, 7));
  ASSERT_TRUE(conformFrame(greyAlpha, scratch, problem));
  EXPECT_EQ(greyAlpha.at<cv::Vec3b>(3, 3), cv::Vec3b(90, 90, 90));
  cv::Mat fiveChannels(4, 4, CV_8UC(5));
  EXPECT_FALSE(conformFrame(fiveChannels, scratch, problem));
  EXPECT_EQ(problem, "Frame with 5 channels is no picture the tools can read");
  cv::Mat tooWide(1, kMaxFrameSide + 1, CV_8UC3);
  EXPECT_FALSE(conformFrame(tooWide, scratch, problem));
  EXPECT_EQ(problem, "Frame size 8193x1 is beyond the limit (8192 pixels a side, 35389440 pixels in all)");
}

// Each says which file and why, on one line. A FIFO that no process writes into would hold the tool
// for ever in the decoders; it is refused at once.
TEST_F(FileSource, MissingOrUnreadableFilesDoNotOpenAndSayWhy) {
  camarm::test::writeFile(m_dir.file("garbage.avi"), "not a video at all");
  writePngHeader(m_dir.file("truncated.png"), 100, 100);  // a header the decoder finds no picture behind
  ASSERT_EQ(::mkfifo(m_dir.file("clip.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(m_dir.file("folder.avi").c_str(), 0700), 0);
  const struct {
    const char *name;
    std::string line;  // with PATH for the file's path
  } cases[] = {
      {"absent.avi", "[ERROR] Could not open the frame source: PATH (No such file or directory) !"},
      {"absent.png", "[ERROR] Could not open the frame source: PATH (No such file or directory) !"},
      {"absent%03d.png",
       "[ERROR] Could not open the frame source: PATH (no readable file of the sequence numbered 0 to 999) !"},
      {"garbage.avi", "[ERROR] Could not open the frame source: PATH (no video decoder reads it) !"},
      {"clip.fifo", "[ERROR] Could not open the frame source: PATH (a FIFO that no process writes into) !"},
      {"folder.avi", "[ERROR] Could not open the frame source: PATH (a directory) !"},
      {"truncated.png", "[ERROR] Could not read the image: PATH !"},
  };
  for (const auto &c : cases) {
    m_log.str("");
    EXPECT_FALSE(open(c.name)) << c.name;
    std::string expected = c.line;
    // The row's marker of 4 letters gives way to the full path in the temporary directory. The
    // whole log is then compared, so a second line from anywhere would fail the test.
    expected.replace(expected.find("PATH"), 4, m_dir.file(c.name));
    EXPECT_EQ(m_log.str(), expected + "\n") << c.name;
  }
}

}  // namespace
}  // namespace camarm::vision
