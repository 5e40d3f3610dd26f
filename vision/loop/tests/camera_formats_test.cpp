// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/camera_formats.hpp"
#include "camarm/vision/camera_loop.hpp"

#include <turbojpeg.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.hpp"

namespace camarm::vision {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::sameImage;

// A camera-like picture: texture, edges and colour, which every chroma subsampling changes.
cv::Mat scene(cv::Size size, int channels = 3) {
  // The seed depends on the area alone, so a size gets the same noise on every run; 64x48 gives
  // 3072 + 7 = 3079.
  cv::RNG rng(static_cast<uint64_t>(size.area()) + 7);
  // A height below 4 divides to 0, so the lower bound of 1 is what the one-pixel case uses.
  cv::Mat picture = testing::ballFrame(size, {size.width / 2, size.height / 3}, std::max(1, size.height / 4));
  cv::Mat noise(size, CV_8UC3);
  // The matrix is unsigned, so negative samples saturate to 0 and the noise can only brighten the
  // picture.
  rng.fill(noise, cv::RNG::NORMAL, 0, 12);
  picture += noise;
  if (channels == 1) cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
  return picture;
}

Bytes encodeWithOpenCv(const cv::Mat &picture, const std::vector<int> &params = {}) {
  Bytes jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", picture, jpeg, params));
  return jpeg;
}

// libjpeg-turbo's own encoder, for the subsamplings cv::imencode does not offer.
Bytes encodeWithTurboJpeg(const cv::Mat &picture, int subsampling) {
  tjhandle handle = tjInitCompress();
  // A null buffer makes tjCompress2 allocate the output itself, which then has to be released with
  // tjFree.
  unsigned char *out = nullptr;
  unsigned long size = 0;
  const int format = picture.channels() == 1 ? TJPF_GRAY : TJPF_BGR;
  // The row step is passed as the pitch, so a matrix with gaps between its rows is still read
  // correctly.
  const int status = tjCompress2(handle, picture.data, picture.cols, static_cast<int>(picture.step[0]), picture.rows,
                                 format, &out, &size, subsampling, 85, 0);
  Bytes jpeg;
  if (status == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  // An ASSERT cannot be used in a function that returns a value. A failed encode is recorded here,
  // after the clean-up, and the caller gets empty bytes.
  EXPECT_EQ(status, 0);
  return jpeg;
}

// The JPEG without its Huffman tables, as many cameras send Motion-JPEG frames: the decoder then uses
// the standard tables, the ones the encoder used.
Bytes withoutHuffmanTables(const Bytes &jpeg) {
  // The two-byte start-of-image marker has no length field, so it is copied apart from the
  // segments.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  // Goes from segment to segment and stops at the start of scan (0xDA), because the entropy-coded
  // data behind it has no lengths to step by.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker's: 0x01 0xA2 is 418, so
    // the segment takes 420 bytes.
    const size_t length = 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    // 0xC4 marks a Huffman table segment; other segments are copied whole.
    if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
    at += length;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

// The frame's size field rewritten: the header claims `width` x `height`.
Bytes claimingSize(Bytes jpeg, int width, int height) {
  for (size_t at = 2; at + 9 <= jpeg.size(); ++at) {
    // FF C0 opens a baseline frame header. Two length bytes and one precision byte follow, which
    // puts the height at offset 5 and the width at offset 7, both big-endian: 9000 is stored as
    // 0x23 0x28.
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = static_cast<uint8_t>(height >> 8), jpeg[at + 6] = static_cast<uint8_t>(height);
      jpeg[at + 7] = static_cast<uint8_t>(width >> 8), jpeg[at + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// Where the entropy-coded data begins: after every table and the frame header.
size_t scanStart(const Bytes &jpeg) {
  for (size_t at = 2; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) return at;
  }
  // Without a scan marker the whole size is returned, so truncated() would then cut nothing.
  return jpeg.size();
}

Bytes padded(Bytes jpeg, size_t zeros) {
  jpeg.resize(jpeg.size() + zeros, 0);
  return jpeg;
}

// `keep` must not exceed the size, as the iterator range is not checked.
Bytes truncated(const Bytes &jpeg, size_t keep) {
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep));
}

// Sizes such as 33x47 are no multiple of the coding blocks, so the partial blocks at the right and
// bottom edges are compared too.
TEST(JpegDecoder, GivesTheBytesOfImdecode) {
  const struct {
    const char *name;
    Bytes jpeg;
  } cases[] = {
      {"4:2:0 640x480", encodeWithOpenCv(scene({640, 480}))},
      {"4:2:0 odd size", encodeWithOpenCv(scene({33, 47}))},
      {"one pixel", encodeWithOpenCv(scene({1, 1}))},
      {"low quality", encodeWithOpenCv(scene({97, 31}), {cv::IMWRITE_JPEG_QUALITY, 20})},
      {"restart markers every MCU row", encodeWithOpenCv(scene({75, 61}), {cv::IMWRITE_JPEG_RST_INTERVAL, 5})},
      {"restart markers every MCU", encodeWithOpenCv(scene({50, 30}), {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
      {"grey", encodeWithOpenCv(scene({41, 23}, 1))},
      {"4:4:4", encodeWithTurboJpeg(scene({35, 19}), TJSAMP_444)},
      {"4:2:2", encodeWithTurboJpeg(scene({37, 29}), TJSAMP_422)},
      {"4:2:2 camera size", encodeWithTurboJpeg(scene({800, 600}), TJSAMP_422)},
      {"4:4:0", encodeWithTurboJpeg(scene({21, 45}), TJSAMP_440)},
      {"4:2:0 by TurboJPEG", encodeWithTurboJpeg(scene({63, 17}), TJSAMP_420)},
      {"grey by TurboJPEG", encodeWithTurboJpeg(scene({19, 13}, 1), TJSAMP_GRAY)},
      {"no Huffman tables", withoutHuffmanTables(encodeWithOpenCv(scene({96, 64})))},
      {"driver padding after the end", padded(encodeWithOpenCv(scene({48, 32})), 4096)},
  };
  // One decoder serves all cases while each gets a fresh frame, so state left over from an earlier
  // size or subsampling would show up as a difference.
  JpegDecoder decoder;
  for (const auto &c : cases) {
    cv::Mat frame;
    ASSERT_EQ(decoder.decode(c.jpeg.data(), c.jpeg.size(), frame), JpegDecoder::Outcome::Decoded) << c.name;
    const cv::Mat expected = cv::imdecode(c.jpeg, cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_TRUE(sameImage(frame, expected)) << c.name;
  }
}

// The oversized cases rewrite only the header of a small JPEG, so the claimed size alone has to
// cause the refusal. 8192x8192 keeps to the side limit but claims 67108864 pixels, more than the
// 35389440 allowed in all.
TEST(JpegDecoder, RefusesDamagedAndOversizedFrames) {
  const Bytes good = encodeWithOpenCv(scene({64, 48}));
  const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0x0d};
  const struct {
    const char *name;
    Bytes jpeg;
    JpegDecoder::Outcome outcome;
  } cases[] = {
      {"empty", {}, JpegDecoder::Outcome::Damaged},
      {"not a JPEG", png, JpegDecoder::Outcome::Damaged},
      {"tables only", truncated(good, 300), JpegDecoder::Outcome::Damaged},
      {"cut where the scan starts", truncated(good, scanStart(good)), JpegDecoder::Outcome::Damaged},
      {"cut in the middle", truncated(good, good.size() / 2), JpegDecoder::Outcome::Damaged},
      {"end marker missing", truncated(good, good.size() - 2), JpegDecoder::Outcome::Damaged},
      {"beyond the side limit", claimingSize(good, kMaxFrameSide + 1, 16), JpegDecoder::Outcome::TooLarge},
      {"beyond the pixel limit", claimingSize(good, 8192, 8192), JpegDecoder::Outcome::TooLarge},
  };
  JpegDecoder decoder;
  for (const auto &c : cases) {
    cv::Mat frame;
    EXPECT_EQ(decoder.decode(c.jpeg.data(), c.jpeg.size(), frame), c.outcome) << c.name;
    // A refused size must leave the frame unallocated. For damaged input the frame's content is
    // left open, as decoding may have begun before the damage was met.
    if (c.outcome == JpegDecoder::Outcome::TooLarge) {
      EXPECT_TRUE(frame.empty()) << c.name;
    }
  }
  cv::Mat frame;
  // The decoder that has just failed on every case must still decode a good frame.
  EXPECT_EQ(decoder.decode(good.data(), good.size(), frame), JpegDecoder::Outcome::Decoded) << "after the failures";
}

TEST(JpegDecoder, DecodesIntoTheFramesBuffer) {
  // Halving the values gives a second picture of the same size but other content, so the buffer
  // can be reused and stale pixels would be noticed.
  const Bytes first = encodeWithOpenCv(scene({64, 48})), second = encodeWithOpenCv(scene({64, 48}) / 2);
  JpegDecoder decoder;
  cv::Mat frame;
  ASSERT_EQ(decoder.decode(first.data(), first.size(), frame), JpegDecoder::Outcome::Decoded);
  const uint8_t *buffer = frame.data;
  ASSERT_EQ(decoder.decode(second.data(), second.size(), frame), JpegDecoder::Outcome::Decoded);
  // An equal address shows that the second decode wrote into the existing buffer and did not
  // allocate a new one.
  EXPECT_EQ(frame.data, buffer);
  EXPECT_TRUE(sameImage(frame, cv::imdecode(second, cv::IMREAD_COLOR)));
}

TEST(FourccText, GivesTheFourCharactersOrNothing) {
  EXPECT_EQ(fourccText(cv::VideoWriter::fourcc('M', 'J', 'P', 'G')), "MJPG");
  EXPECT_EQ(fourccText(cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V')), "YUYV");
  EXPECT_EQ(fourccText(0), "");
  // The bytes 1 to 4 are control characters, so this code gives no text, just like 0.
  EXPECT_EQ(fourccText(0x01020304), "");
}

// A camera of the test: its format, whether it gives compressed buffers, the buffers it delivers (an
// empty one is a failed read).
class FakeCamera : public CameraDevice {
 public:
  FakeCamera(int fourcc, bool compresses, std::vector<Bytes> buffers)
      : m_iFourcc(fourcc), m_bCompresses(compresses), m_vBuffers(std::move(buffers)) {}
  int fourcc() override { return m_iFourcc; }
  bool deliverCompressed() override { return m_bCompresses; }
  bool read(cv::Mat &buffer) override {
    // A failed read moves on as well, so an empty buffer fails once and the next read delivers the
    // one after it. Past the end, each read fails.
    if (m_uNext >= m_vBuffers.size() || m_vBuffers[m_uNext].empty()) {
      ++m_uNext;
      return false;
    }
    const Bytes &bytes = m_vBuffers[m_uNext++];
    // cv::Mat takes only a non-const pointer, hence the cast. The temporary header is just read
    // from, and copyTo gives the caller bytes of its own, so the stored buffers stay as they are.
    cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t *>(bytes.data())).copyTo(buffer);
    return true;
  }

 private:
  int m_iFourcc;
  bool m_bCompresses;
  std::vector<Bytes> m_vBuffers;
  size_t m_uNext = 0;
};

const int kMjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
const int kYuyv = cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V');

// Opens a source from a compressed-buffer camera and a recorded source with an already converted
// picture. The tests tell from the pixels they read which of the two was used.
class CameraFormat : public ::testing::Test {
 protected:
  std::unique_ptr<FrameSource> open(int fourcc, bool compresses, std::vector<Bytes> buffers) {
    return openCameraFormat(std::make_unique<FakeCamera>(fourcc, compresses, std::move(buffers)),
                            std::make_unique<testing::RecordedSource>(std::vector<cv::Mat>{m_converted}), "camera 0",
                            m_log);
  }

  cv::Mat m_converted = scene({32, 24});  // what OpenCV's conversion delivers
  std::ostringstream m_log;
};

// Four reads meet three buffers: a good one, one cut in half, a good one and then none. The
// damaged frame fails its own read without a log line and does not keep the next from being
// decoded.
TEST_F(CameraFormat, MotionJpegIsDecodedHereAndEndsAtADamagedFrame) {
  const Bytes good = encodeWithOpenCv(scene({160, 120}));
  std::unique_ptr<FrameSource> source = open(kMjpg, true, {good, truncated(good, good.size() / 2), good});
  EXPECT_EQ(source->format(), "MJPG");
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  EXPECT_TRUE(sameImage(frame, cv::imdecode(good, cv::IMREAD_COLOR)));
  EXPECT_FALSE(source->read(frame));
  EXPECT_TRUE(source->read(frame));
  EXPECT_FALSE(source->read(frame));  // the camera's own failed read
  EXPECT_EQ(m_log.str(), "");
}

TEST_F(CameraFormat, AnOversizedFrameIsRefusedWithALine) {
  // Only the side limit is broken here: 9000 is above 8192, while 9000 * 16 = 144000 pixels is far
  // below the total allowed.
  std::unique_ptr<FrameSource> source = open(kMjpg, true, {claimingSize(encodeWithOpenCv(scene({64, 48})), 9000, 16)});
  cv::Mat frame;
  EXPECT_FALSE(source->read(frame));
  EXPECT_EQ(
      m_log.str(),
      "[ERROR] Frame size 9000x16 is beyond the limit (8192 pixels a side, 35389440 pixels in all): camera 0 !\n");
}

// Other formats, and a Motion-JPEG camera whose back end will not hand over its buffers, keep
// OpenCV's conversion; the status still names what the camera delivers.
TEST_F(CameraFormat, OtherwiseOpenCvsConversionIsUsed) {
  const struct {
    const char *name;
    int fourcc;
    bool compresses;
    const char *format;
  } cases[] = {{"YUYV", kYuyv, true, "YUYV"}, {"MJPG kept converted", kMjpg, false, "MJPG"}, {"unknown", 0, true, ""}};
  for (const auto &c : cases) {
    // The camera's buffer is a valid 64x48 JPEG and the converted picture is 32x24, so decoding
    // the buffer by mistake would fail the comparison.
    std::unique_ptr<FrameSource> source = open(c.fourcc, c.compresses, {encodeWithOpenCv(scene({64, 48}))});
    EXPECT_EQ(source->format(), c.format) << c.name;
    cv::Mat frame;
    ASSERT_TRUE(source->read(frame)) << c.name;
    EXPECT_TRUE(sameImage(frame, m_converted)) << c.name;
  }
}

// The loop's status line of "Original" ends with the camera's format; a source without one (a file)
// leaves the line as it was.
TEST(CameraFormatStatus, TheStatusLineNamesTheFormat) {
  class Tool : public LoopTool {
   public:
    const HsvThresholds &thresholds() const override { return m_thresholds; }
    void work(cv::Mat &, const cv::Mat &) override {}
    const char *readFailureLine() const override { return "[WARNING] no frame"; }
    HsvThresholds m_thresholds;
  };
  const struct {
    int fourcc;
    const char *ending;
  } cases[] = {{kYuyv, "no intrinsics | YUYV"}, {0, "no intrinsics"}};
  for (const auto &c : cases) {
    std::unique_ptr<FrameSource> source = openCameraFormat(
        std::make_unique<FakeCamera>(c.fourcc, true, std::vector<Bytes>{}),
        std::make_unique<testing::RecordedSource>(std::vector<cv::Mat>{scene({32, 24})}), "camera 0", std::cout);
    testing::ScriptedDisplay display({testing::KeyStep(27)});
    MaskPipeline pipeline(3);
    std::ostringstream out;
    // The clock gives 0 on each call, so the times the loop sees do not depend on the machine.
    LoopContext context{*source, display, pipeline, out, [] { return 0.0; }};
    Tool tool;
    ASSERT_EQ(runCameraLoop(context, tool, 30.0f), 0);
    const std::string status = display.m_statuses[kOriginalWindow];
    // Only the tail is compared, so the rest of the line may change freely. For "no intrinsics"
    // the last 13 characters must match, which fails if a format were appended. The status has to
    // be at least as long as the ending: with an empty one the start position would wrap and
    // substr would throw.
    EXPECT_EQ(status.substr(status.size() - std::string(c.ending).size()), c.ending) << status;
  }
}

}  // namespace
}  // namespace camarm::vision
