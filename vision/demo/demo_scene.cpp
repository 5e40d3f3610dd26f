// SPDX-License-Identifier: Apache-2.0
#include "demo_scene.hpp"

#include "scene_parts.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace camarm::demo {

// Renders a ball on a tiled floor as a distorting lens would deliver it, and supplies the parts
// for other scenes. Drawing happens on an ideal canvas larger than the picture; maps computed once
// per picture size then say where on that canvas each delivered pixel looks. The ball is drawn
// twice, shaded into the canvas and flat into a mask, and both go through the same maps, so the
// centroid taken from the mask matches the delivered frame.
constexpr int kBallHue = 60;
constexpr int kBallSaturation = 210;

// Maps every pixel of the delivered picture to its place on the ideal floor canvas, so that remapping
// an ideal rendering gives what the lens delivers.
void makeDistortionMaps(cv::Size size, cv::Point margin, const Lens &lens, cv::Mat &mapX, cv::Mat &mapY) {
  std::vector<cv::Point2f> delivered;
  delivered.reserve(static_cast<size_t>(size.area()));
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) delivered.emplace_back(static_cast<float>(x), static_cast<float>(y));
  std::vector<cv::Point2f> ideal;
  // Passing the camera matrix again as the last argument yields pixel coordinates; without it the
  // results would be normalised rays and useless as map entries.
  cv::undistortPoints(delivered, ideal, lens.cameraMatrix, lens.distCoeffs, cv::noArray(), lens.cameraMatrix);
  mapX.create(size, CV_32F);
  mapY.create(size, CV_32F);
  // The points were stored row by row, so this walk must keep the same order.
  auto point = ideal.cbegin();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x, ++point) {
      mapX.at<float>(y, x) = point->x + static_cast<float>(margin.x);
      mapY.at<float>(y, x) = point->y + static_cast<float>(margin.y);
    }
  }
}

// Floor boards with grain in a checker of tiles: structure for the eye and for undistortion to
// straighten. All three channels vary together, so the saturation stays near 30 of 255.
cv::Mat makeFloor(cv::Size size, int tile) {
  // The fixed seed gives the same floor on every run for a given size and tile.
  cv::RNG rng(20240611);
  cv::Mat grain(size, CV_32F);
  rng.fill(grain, cv::RNG::NORMAL, 0.0, 28.0);
  // The much larger vertical sigma stretches the noise into streaks along y. The fine noise is
  // added after the blur so that it stays sharp from pixel to pixel.
  cv::GaussianBlur(grain, grain, cv::Size(0, 0), 1.2, 6.0);
  cv::Mat fine(size, CV_32F);
  rng.fill(fine, cv::RNG::NORMAL, 0.0, 6.0);
  grain += fine;

  cv::Mat floor(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool groove = (x % tile) < 2 || (y % tile) < 2;
      const bool darkTile = ((x / tile) + (y / tile)) % 2 == 0;
      const float base = groove ? 55.0f : (darkTile ? 118.0f : 142.0f);
      const float value = std::min(185.0f, std::max(35.0f, base + grain.at<float>(y, x)));
      // Fixed channel ratios keep the saturation low at any brightness: a value of 118 becomes
      // about (104, 112, 118), a saturation of 255 * 14 / 118, or 30.
      floor.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(value * 0.88f),
                                            cv::saturate_cast<uchar>(value * 0.95f), cv::saturate_cast<uchar>(value));
    }
  }
  return floor;
}

static cv::Scalar bgrFromHsv(int hue, int saturation, int value) {
  cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue, saturation, value));
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  const cv::Vec3b pixel = bgr.at<cv::Vec3b>(0, 0);
  return {static_cast<double>(pixel[0]), static_cast<double>(pixel[1]), static_cast<double>(pixel[2])};
}

// The ball: a shaded disc, brighter towards the upper left, and its hard-edged mask.
void drawBall(cv::Mat &canvas, cv::Mat &mask, cv::Point2d centre, int radius) {
  constexpr int kShift = 4;
  // Circle coordinates are fixed-point with four fractional bits, so the ball moves in steps of
  // 1/16 pixel: 100.25 is passed as 1604.
  constexpr double kScale = 1 << kShift;
  constexpr int kRings = 6;
  // Discs are painted from large and dark to small and bright, each covering part of the last.
  // With radius 29 the last one has radius 8.3, sits 6.0 pixels up and left, and has value 230.
  // The radius shrinks faster than the centre shifts, so the ball's outline stays that of ring 0.
  for (int ring = 0; ring < kRings; ++ring) {
    const double inset = 0.25 * radius * ring / kRings;
    const cv::Point at(cvRound((centre.x - inset) * kScale), cvRound((centre.y - inset) * kScale));
    const double ringRadius = radius * (1.0 - ring / (kRings + 1.0));
    cv::circle(canvas, at, cvRound(ringRadius * kScale), bgrFromHsv(kBallHue, kBallSaturation, 140 + ring * 18),
               cv::FILLED, cv::LINE_AA, kShift);
  }
  const cv::Point at(cvRound(centre.x * kScale), cvRound(centre.y * kScale));
  cv::circle(mask, at, cvRound(radius * kScale), cv::Scalar(255), cv::FILLED, cv::LINE_8, kShift);
}

cv::Point truncatedCentroid(const cv::Mat &mask) {
  const cv::Moments m = cv::moments(mask, false);
  // An empty mask has zero area, so this also prevents a division by zero below.
  if (m.m00 <= 0.0) return {-1, -1};
  return {static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00)};
}

Lens makeLens(cv::Size size) {
  const double focal = 0.9 * size.width;
  Lens lens;
  // Pixel centres lie on whole coordinates, so the middle of a 640x480 picture is (319.5, 239.5);
  // the focal length there is 576.
  lens.cameraMatrix =
      (cv::Mat_<double>(3, 3) << focal, 0, 0.5 * (size.width - 1), 0, focal, 0.5 * (size.height - 1), 0, 0, 1);
  lens.distCoeffs = (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.0008, -0.0006, 0.0);
  return lens;
}

SceneRenderer::SceneRenderer(cv::Size size)
    : m_size(size), m_margin(size.width / 4, size.height / 4), m_lens(makeLens(size)) {
  const cv::Size canvas(size.width + 2 * m_margin.x, size.height + 2 * m_margin.y);
  m_floor = makeFloor(canvas, std::max(16, canvas.width / 10));
  makeDistortionMaps(size, m_margin, m_lens, m_mapX, m_mapY);
}

void SceneRenderer::render(double phase, cv::Mat &frame, cv::Point &centre) const {
  const double angle = 2.0 * CV_PI * phase;
  // The vertical sine runs at twice the rate, which makes the figure-eight. At phase 0.25 and
  // 640x480 the ball is at its right end, canvas (672, 360), which is (512, 240) without the
  // margin.
  const cv::Point2d ballAt(m_margin.x + 0.5 * m_size.width + 0.30 * m_size.width * std::sin(angle),
                           m_margin.y + 0.5 * m_size.height + 0.26 * m_size.height * std::sin(2.0 * angle));
  // The floor is reused by later renders, so the ball must go onto a deep copy; a plain cv::Mat
  // copy would share its pixels.
  cv::Mat canvas = m_floor.clone();
  cv::Mat canvasMask = cv::Mat::zeros(m_floor.size(), CV_8U);
  drawBall(canvas, canvasMask, ballAt, std::max(6, m_size.width / 22));

  cv::remap(canvas, frame, m_mapX, m_mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat mask;
  cv::remap(canvasMask, mask, m_mapX, m_mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
  centre = truncatedCentroid(mask);
}

}  // namespace camarm::demo
