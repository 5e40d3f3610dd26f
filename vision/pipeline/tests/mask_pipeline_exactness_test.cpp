// SPDX-License-Identifier: Apache-2.0
// The pipeline against the OpenCV calls it stands for, byte for byte: the colour test over every 8-bit
// BGR colour, the undistortion over random lenses and frame sizes, the clean-up and the moments over
// random masks, element sizes and thread counts (which change how the frame is split into stripes),
// and the whole pipeline against the literal sequence of calls.
#include "camarm/vision/mask_pipeline.hpp"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>

#include "bit_mask.hpp"
#include "camarm/test_support/named_case.hpp"
#include "literal_pipeline.hpp"
#include "noisy_scene.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::literalClean;
using testing::literalPipeline;
using testing::literalStep;
using testing::literalThreshold;
using testing::randomCameraMatrix;
using testing::randomDistortion;
using testing::randomFrame;
using testing::sameImage;

// Sets OpenCV's thread count for one scope.
class ThreadCount {
 public:
  explicit ThreadCount(int threads) : m_iPrevious(cv::getNumThreads()) { cv::setNumThreads(threads); }
  ~ThreadCount() { cv::setNumThreads(m_iPrevious); }
  ThreadCount(const ThreadCount &) = delete;
  ThreadCount &operator=(const ThreadCount &) = delete;

 private:
  int m_iPrevious;
};

// 0 stands for OpenCV's default; the others split frames into that many stripes, and 7 leaves
// stripes of unequal heights.
const int kThreadCounts[] = {1, 2, 7, 0};

int threadsFor(int setting) {
  return setting == 0 ? -1 : setting;
}

void expectMomentsOf(const MaskPipeline &pipeline, const cv::Mat &mask) {
  const cv::Moments expected = cv::moments(mask, false);
  const MaskMoments actual = pipeline.moments();
  EXPECT_EQ(actual.m00, expected.m00);
  EXPECT_EQ(actual.m10, expected.m10);
  EXPECT_EQ(actual.m01, expected.m01);
}

// ---- The colour test over all 2^24 colours ----

struct ColourCase : camarm::test::NamedCase {
  HsvThresholds thresholds;
  bool hueWrap;
};

// Every colour once, in a frame whose width is no multiple of the pipeline's 64-pixel words, so the
// rows end in partial words; the few pixels past 2^24 repeat colours.
const cv::Mat &allColours() {
  static const cv::Mat frame = [] {
    cv::Mat f(4096, 4097, CV_8UC3);
    uint32_t colour = 0;
    for (int y = 0; y < f.rows; ++y) {
      cv::Vec3b *row = f.ptr<cv::Vec3b>(y);
      for (int x = 0; x < f.cols; ++x, ++colour) {
        const uint32_t c = colour & 0xFFFFFF;
        row[x] = cv::Vec3b(static_cast<uchar>(c), static_cast<uchar>(c >> 8), static_cast<uchar>(c >> 16));
      }
    }
    return f;
  }();
  return frame;
}

class EveryColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(EveryColour, PassesExactlyAsCvtColorAndInRange) {
  const ColourCase &c = GetParam();
  cv::Mat frame = allColours().clone(), mask;
  MaskPipeline pipeline(1, c.hueWrap);
  pipeline.process(frame, c.thresholds, false, mask);
  const cv::Mat expected = literalThreshold(allColours(), c.thresholds, c.hueWrap);
  ASSERT_TRUE(sameImage(mask, expected)) << cv::countNonZero(mask != expected) << " pixels differ";
  expectMomentsOf(pipeline, expected);
}

// Bounds at the ends of their ranges and next to the saturation bounds the vector code screens pixels
// with (low 1 and 2, high 254), single values, bands, crossed bounds with and without wrap-around,
// wrapped hue bands and bounds outside the channels' ranges (nothing validates a threshold file).
INSTANTIATE_TEST_SUITE_P(Mask, EveryColour,
                         ::testing::Values(ColourCase{"FullRanges", {0, 179, 0, 255, 0, 255}, false},
                                           ColourCase{"Ball", {50, 70, 120, 255, 70, 255}, false},
                                           ColourCase{"SingleValues", {30, 30, 100, 100, 57, 57}, false},
                                           ColourCase{"Band", {20, 40, 60, 200, 80, 220}, false},
                                           ColourCase{"BlackOnly", {0, 0, 0, 0, 0, 0}, false},
                                           ColourCase{"GreysOnly", {0, 179, 0, 0, 0, 255}, false},
                                           ColourCase{"SaturationFromOne", {0, 179, 1, 255, 1, 255}, false},
                                           ColourCase{"SaturationFromTwoTo254", {0, 179, 2, 254, 0, 255}, false},
                                           ColourCase{"FullySaturatedOnly", {0, 179, 255, 255, 0, 255}, false},
                                           ColourCase{"TopHueAndBrightOnly", {179, 179, 0, 255, 255, 255}, false},
                                           ColourCase{"NarrowBands", {100, 104, 37, 41, 200, 203}, false},
                                           ColourCase{"CrossedHueWithoutWrap", {170, 10, 0, 255, 0, 255}, false},
                                           ColourCase{"CrossedSaturation", {0, 179, 200, 100, 0, 255}, false},
                                           ColourCase{
                                               "CrossedSaturationEvenWithWrap", {0, 179, 200, 100, 0, 255}, true},
                                           ColourCase{"CrossedValue", {0, 179, 0, 255, 255, 254}, false},
                                           ColourCase{"WrappedRedBand", {170, 8, 120, 255, 70, 255}, true},
                                           ColourCase{"CrossedHueWithWrap", {170, 10, 0, 255, 0, 255}, true},
                                           ColourCase{"WrapWithOtherBounds", {160, 5, 50, 220, 30, 250}, true},
                                           ColourCase{"WrapOfAdjacentBounds", {100, 99, 0, 255, 0, 255}, true},
                                           ColourCase{"WrapLeavesOrderedBoundsAlone", {10, 20, 50, 220, 30, 250}, true},
                                           ColourCase{"WrapLeavesOrderedHueAlone", {10, 20, 0, 255, 0, 255}, true},
                                           ColourCase{"BoundsOutsideTheRanges", {-4, 300, -1, 256, -9, 999}, false},
                                           ColourCase{"LowBoundsAboveTheRanges", {0, 179, 256, 300, 0, 255}, false},
                                           // Hue bands ending where the hue's sectors meet, where the vector code
                                           // screens pixels by their hue without dividing; greys have hue 0.
                                           ColourCase{"HueSectorEdges", {30, 90, 0, 255, 0, 255}, false},
                                           ColourCase{"HueAcrossSectorEdges", {29, 31, 0, 255, 0, 255}, false},
                                           ColourCase{"HueAtTheWrapOfTheRedSector", {149, 151, 0, 255, 0, 255}, false},
                                           ColourCase{"HueWithoutZero", {1, 179, 0, 255, 0, 255}, false},
                                           ColourCase{"HueZeroOnly", {0, 0, 0, 255, 0, 255}, false},
                                           ColourCase{"WrappedBandAcrossTheSectors", {120, 40, 0, 255, 0, 255}, true},
                                           ColourCase{"NoHuePasses", {100, 90, 0, 255, 0, 255}, false}),
                         camarm::test::caseName);

// A pipeline keeps what it prepared for a threshold set while the set stays the same, so a frame whose
// set differs from the last one in a single bound must still be tested against the new set.
TEST(ColourTestReuse, EachBoundChangedAloneTakesEffect) {
  cv::RNG rng(7);
  const cv::Mat raw = randomFrame(rng, {97, 61});
  struct Change {
    int HsvThresholds::*bound;
    int by;
  };
  const Change changes[] = {{&HsvThresholds::lowH, 25},   {&HsvThresholds::highH, -25}, {&HsvThresholds::lowS, 40},
                            {&HsvThresholds::highS, -40}, {&HsvThresholds::lowV, 40},   {&HsvThresholds::highV, -40}};
  HsvThresholds t{20, 120, 40, 220, 30, 230};
  MaskPipeline pipeline(1, false);
  cv::Mat frame = raw.clone(), previous;
  pipeline.process(frame, t, false, previous);
  for (const Change &change : changes) {
    t.*change.bound += change.by;
    cv::Mat mask;
    frame = raw.clone();
    pipeline.process(frame, t, false, mask);
    const cv::Mat expected = literalThreshold(raw, t, false);
    ASSERT_FALSE(sameImage(expected, previous)) << "the change leaves the mask as it was";
    ASSERT_TRUE(sameImage(mask, expected)) << cv::countNonZero(mask != expected) << " pixels differ";
    previous = mask;
  }
}

// The pipeline rules out whole blocks of 64 pixels by bounds on their value and their diff (value minus
// least channel) before it tests pixels one by one, so a pixel that passes must not be lost with a block
// of failing ones. Each row holds one pixel of its own value and diff, at a place that moves along the
// row (through the whole block and the part of the row past it), among pixels of a colour that fails.
struct LonePixelCase : camarm::test::NamedCase {
  HsvThresholds thresholds;  // every hue passes: the blocks are ruled out by value and saturation only
  cv::Vec3b background;
};

cv::Mat lonePixels(const cv::Vec3b &background) {
  constexpr int kWidth = 100;
  cv::Mat frame(256 * 257 / 2, kWidth, CV_8UC3, cv::Scalar(background[0], background[1], background[2]));
  int y = 0;
  for (int value = 0; value < 256; ++value) {
    for (int diff = 0; diff <= value; ++diff, ++y) {
      const uchar least = static_cast<uchar>(value - diff), middle = static_cast<uchar>(value - diff / 2);
      const uchar channels[3] = {static_cast<uchar>(value), middle, least};
      cv::Vec3b &pixel = frame.at<cv::Vec3b>(y, y % kWidth);
      for (int c = 0; c < 3; ++c) pixel[(c + y) % 3] = channels[c];  // the value in each channel in turn
    }
  }
  return frame;
}

class LonePixel : public ::testing::TestWithParam<LonePixelCase> {};

TEST_P(LonePixel, PassesExactlyAsCvtColorAndInRange) {
  const LonePixelCase &c = GetParam();
  const cv::Mat original = lonePixels(c.background);
  const cv::Mat expected = literalThreshold(original, c.thresholds, false);
  cv::Mat frame = original.clone(), mask;
  MaskPipeline pipeline(1, false);
  pipeline.process(frame, c.thresholds, false, mask);
  ASSERT_TRUE(sameImage(mask, expected)) << cv::countNonZero(mask != expected) << " pixels differ";
}

// Lower bounds of saturation and value that tighten the least diff, upper ones that tighten the most,
// bounds outside the ranges; the backgrounds fail each set.
INSTANTIATE_TEST_SUITE_P(
    Mask, LonePixel,
    ::testing::Values(LonePixelCase{"BallSaturationAndValue", {0, 179, 120, 255, 70, 255}, {0, 0, 0}},
                      LonePixelCase{"SaturationFromOne", {0, 179, 1, 255, 0, 255}, {0, 0, 0}},
                      LonePixelCase{"SaturationFromTwo", {0, 179, 2, 255, 0, 255}, {0, 0, 0}},
                      LonePixelCase{"FullySaturatedOnly", {0, 179, 255, 255, 0, 255}, {0, 0, 0}},
                      LonePixelCase{"SaturatedAndBrightest", {0, 179, 200, 255, 255, 255}, {0, 0, 0}},
                      LonePixelCase{"SaturationUpTo254", {0, 179, 0, 254, 0, 255}, {255, 0, 0}},
                      LonePixelCase{"GreysOnly", {0, 179, 0, 0, 0, 255}, {0, 255, 0}},
                      LonePixelCase{"NarrowBands", {0, 179, 37, 41, 200, 203}, {0, 0, 0}},
                      LonePixelCase{"LowSaturationMidValues", {0, 179, 0, 100, 50, 180}, {0, 0, 0}},
                      LonePixelCase{"ValueFromOne", {0, 179, 0, 255, 1, 255}, {0, 0, 0}},
                      LonePixelCase{"ValueUpTo254", {0, 179, 0, 255, 0, 254}, {255, 255, 255}},
                      LonePixelCase{"BlackOnly", {0, 179, 0, 255, 0, 0}, {255, 255, 255}},
                      LonePixelCase{"BoundsOutsideTheRanges", {0, 179, 100, 300, -5, 300}, {0, 0, 0}},
                      LonePixelCase{"NegativeSaturationTop", {0, 179, 0, -1, 0, 255}, {0, 0, 0}},
                      LonePixelCase{"SaturationAboveTheRange", {0, 179, 256, 300, 0, 255}, {0, 0, 0}}),
    camarm::test::caseName);

// ---- Undistortion ----

// Frames from 2x2 upwards, odd widths and widths around the 64-pixel words, up to 800x800; lenses with
// every count of distortion coefficients cv::undistort takes, the intrinsics in float or double and the
// coefficients as a row or a column, lenses that push much of the picture outside the frame or pull the
// outside in; at several thread counts.
TEST(UndistortionExactness, MatchesUndistortForRandomLensesAndSizes) {
  cv::RNG rng(4242);
  const cv::Size sizes[] = {{2, 2},   {3, 2},    {2, 5},    {7, 3},     {63, 17},   {64, 48},  {64, 64},
                            {65, 31}, {97, 131}, {129, 40}, {320, 240}, {333, 211}, {800, 800}};
  int trial = 0;
  for (const cv::Size size : sizes) {
    for (const int threads : kThreadCounts) {
      const ThreadCount scope(threadsFor(threads));
      for (int lens = 0; lens < 5; ++lens, ++trial) {
        cv::Mat cameraMatrix = randomCameraMatrix(rng, size),
                distortion = randomDistortion(rng, {0, 4, 5, 8, 12, 14}, 0.4);
        if (trial % 3 == 0) {
          cameraMatrix.convertTo(cameraMatrix, CV_32F);
          if (!distortion.empty()) distortion.convertTo(distortion, CV_32F);
        }
        if (trial % 5 == 0 && !distortion.empty()) distortion = distortion.t();
        const cv::Mat raw = randomFrame(rng, size);
        cv::Mat expected;
        cv::undistort(raw, expected, cameraMatrix, distortion, cv::noArray());

        MaskPipeline pipeline(3);
        pipeline.setIntrinsics(cameraMatrix, distortion);
        cv::Mat frame = raw.clone(), mask;
        pipeline.process(frame, HsvThresholds{}, true, mask);
        ASSERT_TRUE(sameImage(frame, expected)) << "trial " << trial << " size " << size << " threads " << threads
                                                << " K=" << cameraMatrix << " D=" << distortion;
      }
    }
  }
}

// A frame that is a view into a larger image (rows further apart than its width) is undistorted in
// place, as the caller's image.
TEST(UndistortionExactness, FrameWithWiderRowsIsUndistortedInPlace) {
  cv::RNG rng(5);
  const cv::Mat big = randomFrame(rng, {120, 90});
  const cv::Rect window(7, 5, 101, 77);
  const cv::Mat cameraMatrix = testing::exampleCameraMatrix(window.size());
  cv::Mat expected;
  cv::undistort(big(window), expected, cameraMatrix, testing::exampleDistortion(), cv::noArray());

  cv::Mat image = big.clone(), frame = image(window), mask;
  MaskPipeline pipeline(5);
  pipeline.setIntrinsics(cameraMatrix, testing::exampleDistortion());
  pipeline.process(frame, HsvThresholds{}, true, mask);
  EXPECT_EQ(frame.data, image.ptr(5, 7));
  EXPECT_TRUE(sameImage(frame, expected));
}

// ---- Clean-up and moments ----

// Pure green passes the thresholds below and black fails, so the pipeline's mask before the clean-up
// is exactly the drawn one.
const HsvThresholds kGreen{50, 70, 100, 255, 100, 255};

cv::Mat frameOf(const cv::Mat &drawnMask) {
  cv::Mat frame(drawnMask.size(), CV_8UC3, cv::Scalar(0, 0, 0));
  frame.setTo(cv::Scalar(0, 255, 0), drawnMask);
  return frame;
}

// Noise of a given density with some solid blobs, so that erosion and dilation both have work near
// every border.
cv::Mat randomMask(cv::RNG &rng, cv::Size size, double density) {
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat mask = noise < density;
  for (int i = 0; i < 4; ++i) {
    const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
    cv::circle(mask, centre, rng.uniform(1, 1 + std::max(size.width, size.height) / 4), cv::Scalar(i % 2 ? 0 : 255),
               cv::FILLED);
  }
  return mask;
}

// Widths 1, 2, 63, 64, 65, 90 and 200 put the border inside, at and past the end of a 64-pixel word;
// element sizes run from no clean-up (1) over even sizes to 63 and past it, and each runs at several
// thread counts.
TEST(CleanUpExactness, MatchesTheFourOpenCvStepsAndTheirMoments) {
  cv::RNG rng(777);
  const cv::Size sizes[] = {{1, 9}, {2, 2}, {63, 40}, {64, 3}, {65, 70}, {90, 70}, {200, 150}};
  const int elementSizes[] = {1, 2, 3, 4, 5, 6, 7, 9, 15, 31, 63, 64, 65, 80};
  const double densities[] = {0.02, 0.5, 0.97};
  for (const cv::Size size : sizes) {
    for (const int elementSize : elementSizes) {
      const cv::Mat drawn = randomMask(rng, size, densities[rng.uniform(0, 3)]);
      cv::Mat expected = drawn.clone();
      literalClean(expected, elementSize);
      for (const int threads : kThreadCounts) {
        const ThreadCount scope(threadsFor(threads));
        MaskPipeline pipeline(elementSize);
        cv::Mat frame = frameOf(drawn), mask;
        pipeline.process(frame, kGreen, false, mask);
        ASSERT_TRUE(sameImage(mask, expected))
            << "size " << size << " element " << elementSize << " threads " << threads;
        expectMomentsOf(pipeline, expected);
      }
    }
  }
}

TEST(CleanUpExactness, MomentsOfAnEmptyAndOfAFullMask) {
  for (const bool full : {false, true}) {
    MaskPipeline pipeline(5);
    cv::Mat frame(48, 130, CV_8UC3, full ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 0, 0)), mask;
    pipeline.process(frame, kGreen, false, mask);
    expectMomentsOf(pipeline, mask);
    EXPECT_EQ(pipeline.moments().m00, full ? 255.0 * 48 * 130 : 0.0);
  }
}

// ---- The bit-row operations on their own ----

// '#' marks the element's pixels.
cv::Mat elementOf(std::initializer_list<const char *> rows) {
  cv::Mat element(static_cast<int>(rows.size()), static_cast<int>(std::strlen(*rows.begin())), CV_8U);
  int y = 0;
  for (const char *row : rows) {
    for (int x = 0; x < element.cols; ++x) element.at<uchar>(y, x) = row[x] == '#' ? 1 : 0;
    ++y;
  }
  return element;
}

struct ElementCase {
  const char *name;
  cv::Mat element;
};

// Shapes the pipeline's ellipses never take: runs beside the anchor's column (a source row without set
// pixels then leaves an erosion alone near the frame's edges), every short run around the anchor, a run
// 64 pixels wide, a column, and more runs than one combination takes at once.
std::vector<ElementCase> elementCases() {
  cv::RNG rng(4242);
  cv::Mat scattered(7, 9, CV_8U);
  rng.fill(scattered, cv::RNG::UNIFORM, 0, 2);
  return {{"ellipse", cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5})},
          {"cross", cv::getStructuringElement(cv::MORPH_CROSS, {3, 3})},
          {"right of the anchor", elementOf({"...##"})},
          {"left of the anchor", elementOf({"##..."})},
          {"short runs", elementOf({"..##.", "..###", "###..", ".####", "####.", ".##..", ".###.", "#####", "..#.."})},
          {"64 wide", cv::Mat::ones(1, 64, CV_8U)},
          {"column", cv::Mat::ones(9, 1, CV_8U)},
          {"eleven rows", cv::Mat::ones(11, 3, CV_8U)},
          {"scattered", scattered}};
}

// Dense and sparse random masks with bands of empty and of full rows; an opening and a closing, so that
// each second operation reads rows as the first one left them, each operation in two calls that split
// the rows; then unpacked with its moments.
TEST(BitRowExactness, ErosionAndDilationMatchOpenCvForElementShapes) {
  cv::RNG rng(99);
  const cv::Size sizes[] = {{1, 12}, {63, 30}, {64, 20}, {65, 25}, {130, 24}, {200, 40}};
  for (const ElementCase &c : elementCases()) {
    const pipeline::BitMorphology morphology(c.element);
    for (const cv::Size size : sizes) {
      for (const double density : {0.5, 0.01}) {
        cv::Mat mask = randomMask(rng, size, density);
        mask.rowRange(size.height / 4, size.height / 2).setTo(0);
        mask.rowRange(size.height - 3, size.height).setTo(255);
        for (const bool erodeFirst : {true, false}) {
          cv::Mat expected;
          literalStep(mask, expected, c.element, erodeFirst);
          literalStep(expected, expected, c.element, !erodeFirst);
          pipeline::BitMask src, once, twice;
          pipeline::packMask(mask, src, erodeFirst);
          once.create(size);
          twice.create(size);
          const auto opOf = [](bool erode) { return erode ? pipeline::MorphOp::erode : pipeline::MorphOp::dilate; };
          const int split = size.height / 3;
          for (const auto &[from, to] : {std::make_pair(0, split), std::make_pair(split, size.height)})
            morphology.apply(opOf(erodeFirst), src, once, from, to, !erodeFirst);
          for (const auto &[from, to] : {std::make_pair(0, split), std::make_pair(split, size.height)})
            morphology.apply(opOf(!erodeFirst), once, twice, from, to, false);
          cv::Mat actual(size, CV_8U);
          pipeline::PixelSums sums;
          for (int y = 0; y < size.height; ++y) sums += pipeline::unpackRow(twice, y, actual.ptr<uint8_t>(y));
          const std::string where = std::string(c.name) + (erodeFirst ? " opening " : " closing ") +
                                    std::to_string(size.width) + " density " + std::to_string(density);
          ASSERT_TRUE(sameImage(actual, expected)) << where;
          const cv::Moments m = cv::moments(expected, false);
          EXPECT_EQ(255.0 * static_cast<double>(sums.count), m.m00) << where;
          EXPECT_EQ(255.0 * static_cast<double>(sums.sumX), m.m10) << where;
          EXPECT_EQ(255.0 * static_cast<double>(sums.sumY), m.m01) << where;
        }
      }
    }
  }
}

// ---- The whole pipeline ----

// A coloured scene: balls of random colours over a noisy floor, so that every threshold set finds
// edges to clean.
cv::Mat randomScene(cv::RNG &rng, cv::Size size) {
  cv::Mat frame(size, CV_8UC3);
  rng.fill(frame, cv::RNG::NORMAL, cv::Scalar(110, 120, 100), cv::Scalar(40, 40, 40));
  for (int i = 0; i < 6; ++i) {
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    cv::circle(frame, {rng.uniform(0, size.width), rng.uniform(0, size.height)},
               rng.uniform(2, std::max(3, size.width / 5)), colour, cv::FILLED);
  }
  return frame;
}

HsvThresholds randomThresholds(cv::RNG &rng) {
  HsvThresholds t;
  t.lowH = rng.uniform(0, 180), t.highH = rng.uniform(0, 180);
  t.lowS = rng.uniform(0, 200), t.highS = rng.uniform(t.lowS, 256);
  t.lowV = rng.uniform(0, 200), t.highV = rng.uniform(t.lowV, 256);
  return t;
}

// Frame, mask and centre as the literal calls give them, with and without undistortion and hue wrap,
// for random scenes, thresholds, element sizes and thread counts, several frames through one
// pipeline (which keeps its buffers and maps between them).
TEST(PipelineExactness, MatchesTheLiteralCalls) {
  cv::RNG rng(99);
  const cv::Size sizes[] = {{5, 4}, {64, 48}, {97, 131}, {320, 240}};
  const int elementSizes[] = {1, 2, 3, 5, 8, 11, 70};
  for (const cv::Size size : sizes) {
    const cv::Mat cameraMatrix = randomCameraMatrix(rng, size), distortion = randomDistortion(rng, {0, 4, 5, 8}, 0.4);
    for (const int elementSize : elementSizes) {
      const bool hueWrap = rng.uniform(0, 2) == 1;
      const ThreadCount scope(threadsFor(kThreadCounts[rng.uniform(0, 4)]));
      MaskPipeline pipeline(elementSize, hueWrap);
      pipeline.setIntrinsics(cameraMatrix, distortion);
      for (int frameIndex = 0; frameIndex < 4; ++frameIndex) {
        const bool undistort = frameIndex != 2;
        const cv::Mat raw = randomScene(rng, size);
        const HsvThresholds t = randomThresholds(rng);
        cv::Mat expectedFrame = raw.clone(), expectedMask;
        literalPipeline(expectedFrame, t, hueWrap, elementSize, undistort ? cameraMatrix : cv::Mat(), distortion,
                        expectedMask);
        cv::Mat frame = raw.clone(), mask;
        pipeline.process(frame, t, undistort, mask);
        const std::string where = "size " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  " element " + std::to_string(elementSize) + " frame " + std::to_string(frameIndex);
        ASSERT_TRUE(sameImage(frame, expectedFrame)) << where;
        ASSERT_TRUE(sameImage(mask, expectedMask)) << where;
        expectMomentsOf(pipeline, expectedMask);
      }
    }
  }
}

// The scenes the benchmark times the forms on: full frames of noise through strong lenses, where
// nearly every group of pixels takes the exact colour test and every row takes the remap.
TEST(PipelineExactness, MatchesTheLiteralCallsOnNoisyScenesThroughStrongLenses) {
  const ThreadCount scope(1);
  for (const cv::Size size : {cv::Size(800, 800), cv::Size(1920, 1080)}) {
    for (int index = 0; index < testing::kNoisyScenes; ++index) {
      const testing::NoisyScene scene = testing::makeNoisyScene(size, index);
      cv::Mat expectedFrame = scene.frame.clone(), expectedMask;
      literalPipeline(expectedFrame, scene.thresholds, false, 5, scene.cameraMatrix, scene.distCoeffs, expectedMask);
      MaskPipeline pipeline(5);
      pipeline.setIntrinsics(scene.cameraMatrix, scene.distCoeffs);
      cv::Mat frame = scene.frame.clone(), mask;
      pipeline.process(frame, scene.thresholds, true, mask);
      const std::string where =
          std::to_string(size.width) + "x" + std::to_string(size.height) + " scene " + std::to_string(index);
      ASSERT_TRUE(sameImage(frame, expectedFrame)) << where;
      ASSERT_TRUE(sameImage(mask, expectedMask)) << where;
      expectMomentsOf(pipeline, expectedMask);
    }
  }
}

}  // namespace
}  // namespace camarm::vision
