// SPDX-License-Identifier: Apache-2.0
#include "trail.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <ostream>

#include "camarm/test_support/named_case.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

// Checks centre finding on hand-made masks, then the trail image that grows from the centres
// found. The parameterised cases feed a mask and a minimum area to `findCentre` and compare the
// optional point. The fixture tests pass masks through `extend`, which draws on the trail held in
// `m_trail`, and compare its image with lines drawn directly by OpenCV. The fixture sizes its
// trail with `reset` before each test, while the last test relies on `fitTo` alone.
cv::Mat maskWithPixels(std::initializer_list<cv::Point> pixels, cv::Size size = {200, 120}) {
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  for (const cv::Point p : pixels) mask.at<uchar>(p) = 255;
  return mask;
}

struct CentreCase : camarm::test::NamedCase {
  cv::Mat mask;
  int minArea;
  // Empty when the mask must yield no centre, so one equality check covers both outcomes.
  std::optional<cv::Point> centre;
};

class Centre : public ::testing::TestWithParam<CentreCase> {};

TEST_P(Centre, FollowsTheAreaRule) {
  const CentreCase &c = GetParam();
  EXPECT_EQ(findCentre(c.mask, c.minArea), c.centre);
}

const cv::Mat kThreePixels = maskWithPixels({{10, 10}, {11, 10}, {12, 10}});           // m00 765
const cv::Mat kFourPixels = maskWithPixels({{10, 10}, {11, 10}, {10, 11}, {11, 11}});  // m00 1020
// Two separate regions give one centre between them.
const cv::Mat kTwoRegions = [] {
  // Each square is 10x10, with centroids (14.5, 14.5) and (114.5, 54.5). Equal areas average to
  // (64.5, 34.5), which truncates to (64, 34), a point inside neither square.
  cv::Mat m(100, 200, CV_8UC1, cv::Scalar(0));
  cv::rectangle(m, {10, 10}, {19, 19}, cv::Scalar(255), cv::FILLED);
  cv::rectangle(m, {110, 50}, {119, 59}, cv::Scalar(255), cv::FILLED);
  return m;
}();

// The area must be strictly greater than the minimum: 1020 fails against 1020 and passes against
// 1019. An empty mask needs its own rule, because its area 0 exceeds -5 yet has no centroid to
// divide out.
INSTANTIATE_TEST_SUITE_P(Trail, Centre,
                         ::testing::Values(CentreCase{"ThreePixelsBelowDefault", kThreePixels, 1000, std::nullopt},
                                           CentreCase{"FourPixelsAboveDefault", kFourPixels, 1000, cv::Point(10, 10)},
                                           CentreCase{"EqualAreaIsNotEnough", kFourPixels, 1020, std::nullopt},
                                           CentreCase{"JustBelowTheArea", kFourPixels, 1019, cv::Point(10, 10)},
                                           CentreCase{"MinimumZeroOnePixel", maskWithPixels({{7, 3}}), 0,
                                                      cv::Point(7, 3)},
                                           CentreCase{"MinimumZeroEmptyMask", maskWithPixels({}), 0, std::nullopt},
                                           CentreCase{"NegativeMinimumEmptyMask", maskWithPixels({}), -5, std::nullopt},
                                           CentreCase{"TwoRegionsOneCentre", kTwoRegions, 1000, cv::Point(64, 34)}),
                         camarm::test::caseName);

// Centroids with fractions truncate toward zero: (10.9, 20.5) gives (10, 20).
TEST(Trail, CentreTruncates) {
  cv::Mat mask(60, 60, CV_8UC1, cv::Scalar(0));
  // Row 20 and 21 alike; one pixel at x 10 and nine stacked pixels' worth at x 11 cannot be drawn in
  // one column, so the mask uses pixel values: moments count values as they are.
  for (const int y : {20, 21}) {
    // The x centroid is (25 * 10 + 225 * 11) / 250 = 10.9, so rounding instead of truncating would
    // give 11.
    mask.at<uchar>(y, 10) = 25;
    mask.at<uchar>(y, 11) = 225;
  }
  // The whole mask sums to only 500, so the minimum is 0 here.
  const std::optional<cv::Point> centre = findCentre(mask, 0);
  ASSERT_TRUE(centre);
  EXPECT_EQ(*centre, cv::Point(10, 20));
}

class TrailFixture : public ::testing::Test {
 protected:
  void SetUp() override { m_trail.reset(m_size); }
  // A 4x4 white square (m00 4080) centred at `centre`.
  void accept(cv::Point centre) {
    cv::Mat mask(m_size, CV_8UC1, cv::Scalar(0));
    // Both corners are inclusive, so the square spans centre - 1 to centre + 2 and its centroid
    // lies at centre + 0.5, which truncates back to `centre`. Keep the square fully inside the
    // frame, since clipping would shift the centroid.
    cv::rectangle(mask, centre - cv::Point(1, 1), centre + cv::Point(2, 2), cv::Scalar(255), cv::FILLED);
    ASSERT_EQ(findCentre(mask, 1000), centre);
    m_trail.extend(mask, 1000);
  }
  void noCentre() { m_trail.extend(cv::Mat(m_size, CV_8UC1, cv::Scalar(0)), 1000); }
  cv::Mat expectedSegments(std::initializer_list<std::pair<cv::Point, cv::Point>> segments) const {
    cv::Mat expected = cv::Mat::zeros(m_size, CV_8UC3);
    // Colour is in BGR order, so this is red. LINE_8 has no antialiasing, which keeps every drawn
    // pixel at exactly 255. Callers list the newer centre first.
    for (const auto &s : segments) cv::line(expected, s.first, s.second, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
    return expected;
  }

  const cv::Size m_size{400, 200};
  Trail m_trail;
};

TEST_F(TrailFixture, FirstCentreDrawsNothingSecondDrawsTheFirstSegment) {
  accept({100, 100});
  // `countNonZero` takes single-channel input, hence the reshape.
  EXPECT_EQ(cv::countNonZero(m_trail.image().reshape(1)), 0);
  EXPECT_EQ(m_trail.previousCentre(), cv::Point(100, 100));
  accept({150, 120});
  EXPECT_TRUE(testing::sameImage(m_trail.image(), expectedSegments({{{150, 120}, {100, 100}}})));
}

TEST_F(TrailFixture, GapJoinsTheLastAcceptedCentre) {
  accept({100, 100});
  noCentre();
  noCentre();
  // Masks without a centre leave the stored one alone, so the next segment bridges the gap.
  EXPECT_EQ(m_trail.previousCentre(), cv::Point(100, 100));
  accept({300, 50});
  EXPECT_TRUE(testing::sameImage(m_trail.image(), expectedSegments({{{300, 50}, {100, 100}}})));
}

TEST_F(TrailFixture, TrailHoldsPureRedOnSegmentsAndZeroElsewhere) {
  accept({20, 20});
  accept({200, 150});
  accept({380, 30});
  std::vector<cv::Mat> channels;
  cv::split(m_trail.image(), channels);
  EXPECT_EQ(cv::countNonZero(channels[0]), 0);
  EXPECT_EQ(cv::countNonZero(channels[1]), 0);
  // Each segment spans 180 columns and is wider than it is tall, so about 360 columns hold red and
  // 300 is a loose lower bound.
  EXPECT_GT(cv::countNonZero(channels[2]), 300);
  EXPECT_EQ(cv::countNonZero((channels[2] != 255) & (channels[2] != 0)), 0);
}

// Adding the trail saturates: red becomes 255 under segments, blue and green keep the frame's values,
// and pixels off the trail are unchanged.
TEST_F(TrailFixture, OverlaySaturatesRedAndKeepsTheRest) {
  accept({50, 50});
  accept({350, 150});
  const cv::Mat original = testing::ballFrame(m_size, {200, 100});
  // A plain assignment would share pixels with `original`, and the overlay would then alter both
  // sides of the comparison.
  cv::Mat frame = original.clone();
  m_trail.overlay(frame);
  for (int y = 0; y < m_size.height; ++y) {
    for (int x = 0; x < m_size.width; ++x) {
      const cv::Vec3b &before = original.at<cv::Vec3b>(y, x), after = frame.at<cv::Vec3b>(y, x);
      const bool onTrail = m_trail.image().at<cv::Vec3b>(y, x)[2] == 255;
      ASSERT_EQ(after[0], before[0]);
      ASSERT_EQ(after[1], before[1]);
      ASSERT_EQ(after[2], onTrail ? 255 : before[2]) << x << "," << y;
    }
  }
}

TEST_F(TrailFixture, AnotherFrameSizeStartsAnEmptyTrailAndForgetsTheCentre) {
  accept({100, 100});
  accept({120, 110});
  m_trail.fitTo(m_size);  // same size: nothing changes
  EXPECT_GT(cv::countNonZero(m_trail.image().reshape(1)), 0);
  // A new size discards the drawn segments, and (-1, -1) marks that no centre is held.
  m_trail.fitTo({320, 240});
  EXPECT_EQ(m_trail.image().size(), cv::Size(320, 240));
  EXPECT_EQ(m_trail.image().type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(m_trail.image().reshape(1)), 0);
  EXPECT_EQ(m_trail.previousCentre(), cv::Point(-1, -1));
}

TEST(Trail, NoTrailYetFitsTheFirstFrame) {
  Trail trail;
  trail.fitTo({64, 48});
  EXPECT_EQ(trail.image().size(), cv::Size(64, 48));
  EXPECT_EQ(trail.previousCentre(), cv::Point(-1, -1));
}

}  // namespace
}  // namespace camarm::vision
