// SPDX-License-Identifier: Apache-2.0
// What the pipeline does with a frame: the mask's rules, the order of the clean-up, when it undistorts
// and what becomes of the frame's buffers. Its results against the OpenCV calls, byte for byte, are the
// exactness tests'.
#include "camarm/vision/mask_pipeline.hpp"

#include <vector>

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::randomFrame;
using testing::sameImage;

// A BGR frame whose HSV pixels are exactly `hsv` (8-bit HSV to BGR and back is not always exact, so
// the pixels are chosen through the round trip).
cv::Mat frameFromHsv(const cv::Mat &hsv) {
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  return bgr;
}

TEST(Mask, FullRangesGiveAllWhiteAndCrossedBoundsAllBlack) {
  cv::Mat frame = testing::ballFrame({64, 48}, {30, 20});
  MaskPipeline pipeline(5);
  cv::Mat mask;
  pipeline.process(frame, HsvThresholds{}, false, mask);
  EXPECT_EQ(cv::countNonZero(mask), mask.rows * mask.cols);
  for (const HsvThresholds crossed : {HsvThresholds{100, 99, 0, 255, 0, 255}, HsvThresholds{0, 179, 1, 0, 0, 255},
                                      HsvThresholds{0, 179, 0, 255, 255, 254}}) {
    pipeline.process(frame, crossed, false, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
  }
}

// A hue band across 0 selects a red ball only with wrap-around.
TEST(Mask, WrapAroundFindsARedBall) {
  const cv::Mat ball = testing::ballFrame({80, 60}, {40, 30}, 12);
  const HsvThresholds red{170, 8, 120, 255, 120, 255};
  for (const bool wrap : {false, true}) {
    cv::Mat frame = ball.clone(), mask;
    MaskPipeline(5, wrap).process(frame, red, false, mask);
    if (wrap) {
      EXPECT_GT(cv::countNonZero(mask), 400);
      EXPECT_EQ(mask.at<uchar>(30, 40), 255);
    } else {
      EXPECT_EQ(cv::countNonZero(mask), 0);
    }
  }
}

// A mask drawn in hue: hue 60 passes (white), hue 0 does not (black).
cv::Mat frameFromMask(const cv::Mat &mask) {
  cv::Mat hsv(mask.size(), CV_8UC3, cv::Scalar(0, 255, 255));
  hsv.setTo(cv::Scalar(60, 255, 255), mask);
  return frameFromHsv(hsv);
}

const HsvThresholds kGreen{50, 70, 100, 255, 100, 255};

cv::Mat cleaned(const cv::Mat &drawnMask, int elementSize) {
  cv::Mat frame = frameFromMask(drawnMask), mask;
  MaskPipeline(elementSize).process(frame, kGreen, false, mask);
  return mask;
}

TEST(Mask, ElementSizeOneLeavesTheMaskUnchanged) {
  cv::Mat drawn(40, 40, CV_8UC1, cv::Scalar(0));
  cv::randu(drawn, 0, 2);
  drawn *= 255;
  EXPECT_TRUE(sameImage(cleaned(drawn, 1), drawn));
}

TEST(Mask, OpeningRemovesSpecksAndClosingFillsHoles) {
  cv::Mat drawn(60, 60, CV_8UC1, cv::Scalar(0));
  cv::rectangle(drawn, {10, 10}, {49, 49}, cv::Scalar(255), cv::FILLED);
  drawn.at<uchar>(30, 30) = 0;  // a hole in the square
  drawn.at<uchar>(3, 3) = 255;  // a speck outside it
  const cv::Mat mask = cleaned(drawn, 5);
  EXPECT_EQ(mask.at<uchar>(3, 3), 0);
  EXPECT_EQ(mask.at<uchar>(30, 30), 255);
  EXPECT_EQ(mask.at<uchar>(20, 20), 255);
}

// Opening first: a patch of isolated pixels (a checkerboard) is wiped out before the closing could
// fuse it into a solid block, which the opening would then keep.
TEST(Mask, OpeningComesBeforeClosing) {
  cv::Mat drawn(60, 60, CV_8UC1, cv::Scalar(0));
  for (int y = 20; y < 36; ++y) {
    for (int x = 20; x < 36; ++x) drawn.at<uchar>(y, x) = (x + y) % 2 ? 255 : 0;
  }
  EXPECT_EQ(cv::countNonZero(cleaned(drawn, 5)), 0);

  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5});
  cv::Mat closedFirst;
  cv::morphologyEx(drawn, closedFirst, cv::MORPH_CLOSE, element);
  cv::morphologyEx(closedFirst, closedFirst, cv::MORPH_OPEN, element);
  EXPECT_GT(cv::countNonZero(closedFirst), 0);
}

// The undistorted picture is handed over by exchanging the frame's buffer with the pipeline's, so the
// frame alternates between two buffers and nothing is allocated after the first frame.
TEST(Mask, BuffersAreReusedForFramesOfOneSize) {
  MaskPipeline pipeline(5);
  pipeline.setIntrinsics(testing::exampleCameraMatrix({64, 48}), testing::exampleDistortion());
  cv::Mat frame = testing::ballFrame({64, 48}, {30, 20}), mask;
  const uchar *firstFrameData = frame.data;
  pipeline.process(frame, kGreen, true, mask);
  const uchar *maskData = mask.data, *secondFrameData = frame.data;
  for (int i = 0; i < 3; ++i) {
    testing::ballFrame({64, 48}, {30 + i, 20}).copyTo(frame);
    pipeline.process(frame, kGreen, true, mask);
    EXPECT_TRUE(frame.data == firstFrameData || frame.data == secondFrameData);
  }
  EXPECT_EQ(mask.data, maskData);
}

// A frame whose pixels someone else also refers to gets the undistorted picture written into its own
// buffer, so that other reference sees it too.
TEST(Mask, SharedFrameIsUndistortedInPlace) {
  const cv::Size size(64, 48);
  MaskPipeline pipeline(5);
  pipeline.setIntrinsics(testing::exampleCameraMatrix(size), testing::exampleDistortion());
  const cv::Mat raw = testing::ballFrame(size, {30, 20});
  cv::Mat expected;
  cv::undistort(raw, expected, testing::exampleCameraMatrix(size), testing::exampleDistortion());
  cv::Mat frame = raw.clone(), mask;
  const cv::Mat other = frame;
  pipeline.process(frame, kGreen, true, mask);
  EXPECT_EQ(frame.data, other.data);
  EXPECT_TRUE(sameImage(other, expected));
}

// ---- Undistortion ----

TEST(Undistortion, RunsOnlyWhenAskedAndWhenIntrinsicsAreSet) {
  const cv::Size size(120, 90);
  const cv::Mat raw = testing::ballFrame(size, {40, 30});
  cv::Mat undistorted;
  cv::undistort(raw, undistorted, testing::exampleCameraMatrix(size), testing::exampleDistortion());
  ASSERT_FALSE(sameImage(raw, undistorted));

  MaskPipeline withoutIntrinsics(3);
  MaskPipeline withIntrinsics(3);
  withIntrinsics.setIntrinsics(testing::exampleCameraMatrix(size), testing::exampleDistortion());
  const struct {
    MaskPipeline *pipeline;
    bool undistort;
    const cv::Mat *expected;
  } cases[] = {{&withoutIntrinsics, true, &raw}, {&withIntrinsics, false, &raw}, {&withIntrinsics, true, &undistorted}};
  for (const auto &c : cases) {
    cv::Mat frame = raw.clone(), mask;
    c.pipeline->process(frame, HsvThresholds{}, c.undistort, mask);
    EXPECT_TRUE(sameImage(frame, *c.expected));
  }
}

// The maps follow the frame size: a frame of another size is undistorted for its own size.
TEST(Undistortion, FrameOfAnotherSizeGetsItsOwnMaps) {
  const cv::Mat cameraMatrix = testing::exampleCameraMatrix({100, 80});
  MaskPipeline pipeline(3);
  pipeline.setIntrinsics(cameraMatrix, testing::exampleDistortion());
  cv::RNG rng(3);
  for (const cv::Size size : {cv::Size(100, 80), cv::Size(60, 50), cv::Size(100, 80)}) {
    const cv::Mat raw = randomFrame(rng, size);
    cv::Mat expected, frame = raw.clone(), mask;
    cv::undistort(raw, expected, cameraMatrix, testing::exampleDistortion());
    pipeline.process(frame, HsvThresholds{}, true, mask);
    EXPECT_TRUE(sameImage(frame, expected)) << size;
    EXPECT_EQ(mask.size(), size);
  }
}

}  // namespace
}  // namespace camarm::vision
