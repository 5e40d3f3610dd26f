/*
 * Checks how a source text is classified and how file sources behave when read. The FileSource
 * tests write small known frames into a temporary directory, open them through parseSourceSpec and
 * openFrameSource, and compare what read returns. Sequences, stills and videos are read past their
 * last frame to see that they start over rather than fail.
 */
#include "camarm/vision/frame_source.hpp"

#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::TempDir;

// Only an empty text or plain digits select a camera index. "2.png" starts with a digit and "-1"
// is a number, yet both are files.
TEST(SourceSpec, TellsCamerasFromFiles) {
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
    const SourceSpec wanted = parseSourceSpec(c.text);
    EXPECT_EQ(wanted.kind, c.kind) << c.text;
    EXPECT_EQ(wanted.index, c.index) << c.text;
    EXPECT_EQ(wanted.path, c.path) << c.text;
  }
}

class FileSource : public ::testing::Test {
 protected:
  std::vector<cv::Mat> writeSequence(int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
      // The disc moves 10 pixels per frame (x = 10, 20, 30), so a skipped or repeated frame shows
      // up in the comparison. PNG is lossless, which lets the tests demand exact equality.
      frames.push_back(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.png", i);
      cv::imwrite(dir.file(name), frames.back());
    }
    return frames;
  }
  std::unique_ptr<FrameSource> open(const std::string &name) {
    return openFrameSource(parseSourceSpec(dir.file(name)), 800);
  }

  TempDir dir;
};

TEST_F(FileSource, ImageSequenceStartsAgainAtItsEnd) {
  const std::vector<cv::Mat> frames = writeSequence(3);
  std::unique_ptr<FrameSource> source = open("f%03d.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  // Eight reads of three frames give 0 1 2 0 1 2 0 1, passing the end twice.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_TRUE(testing::sameImage(frame, frames[i % 3])) << i;
  }
}

TEST_F(FileSource, StillImageRepeatsAndIsNotChangedByTheReader) {
  const std::vector<cv::Mat> frames = writeSequence(1);
  std::unique_ptr<FrameSource> source = open("f000.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  // If read handed out its stored image instead of a copy, the setTo ending one pass would make
  // the next comparison fail.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(source->read(frame));
    EXPECT_TRUE(testing::sameImage(frame, frames[0]));
    frame.setTo(cv::Scalar(1, 2, 3));  // the loop draws into its frame
  }
}

TEST_F(FileSource, VideoFileStartsAgainAtItsEnd) {
  const std::string path = dir.file("clip.avi");
  {
    // The inner block destroys the writer, which finishes the file before it is opened for
    // reading.
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, {64, 48});
    if (!writer.isOpened()) GTEST_SKIP() << "no MJPG writer in this OpenCV";
    for (int i = 0; i < 4; ++i) writer.write(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
  }
  std::unique_ptr<FrameSource> source = open("clip.avi");
  ASSERT_TRUE(source);
  cv::Mat frame;
  // Ten reads of four frames pass the end twice. MJPG is lossy, so only the size is compared.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_EQ(frame.size(), cv::Size(64, 48));
  }
}

TEST_F(FileSource, MissingOrUnreadableFilesDoNotOpen) {
  // This file exists but cannot be decoded, while the other names in the list are absent.
  testing::writeText(dir.file("garbage.avi"), "not a video at all");
  for (const char *name : {"absent.avi", "absent.png", "absent%03d.png", "garbage.avi"})
    EXPECT_FALSE(open(name)) << name;
}

}  // namespace
}  // namespace camarm::vision
