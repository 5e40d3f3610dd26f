// SPDX-License-Identifier: Apache-2.0
#include "arm_camera_scene.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "scene_parts.hpp"

namespace camarm::demo {

namespace {

// Simulates a camera turning about its own centre before a textured plane with a ball on it. The
// constructor builds what depends only on the picture size: lens, wall texture and distortion
// maps. A render then projects the wall onto an undistorted canvas with a margin, draws the ball
// there, and bends canvas and ball mask through the same maps, so the centroid belongs to the
// delivered picture.
constexpr double kPeriodSeconds = 10.0;
constexpr double kBallRadius = 0.04;  // wall units

cv::Point3d ballOnWall(double seconds) {
  const double angle = 2.0 * CV_PI * seconds / kPeriodSeconds;
  return {0.20 * std::sin(angle), 0.10 * std::sin(2.0 * angle), 1.0};
}

double radians(double degrees) {
  return degrees * CV_PI / 180.0;
}

}  // namespace

ArmCameraScene::ArmCameraScene(cv::Size size)
    : m_size(size),
      m_margin(size.width / 4, size.height / 4),
      m_lens(makeLens(size)),
      m_dFocal(m_lens.cameraMatrix.at<double>(0, 0)) {
  m_canvasCamera = cv::Matx33d(m_dFocal, 0, m_lens.cameraMatrix.at<double>(0, 2) + m_margin.x, 0, m_dFocal,
                               m_lens.cameraMatrix.at<double>(1, 2) + m_margin.y, 0, 0, 1);
  // Wide enough for the view at 25 degrees of pan or tilt either way.
  const cv::Size wall(4 * size.width, 3 * size.width);
  m_wallPixels = cv::Matx33d(m_dFocal, 0, wall.width / 2.0, 0, m_dFocal, wall.height / 2.0, 0, 0, 1);
  m_wall = makeFloor(wall, std::max(16, size.width / 8));
  makeDistortionMaps(size, m_margin, m_lens, m_mapX, m_mapY);
}

// Camera to wall directions.
cv::Matx33d ArmCameraScene::rotation(double panDegrees, double tiltDegrees) const {
  const double p = radians(panDegrees), t = radians(tiltDegrees);
  const cv::Matx33d pan(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
  const cv::Matx33d tilt(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t));
  // Tilt acts first, in the camera's own frame, and pan then turns the result about the vertical
  // axis; swapping the factors would roll the view.
  return pan * tilt;
}

cv::Point2d ArmCameraScene::ballInIdealPicture(double panDegrees, double tiltDegrees, double seconds) const {
  const cv::Point3d ball = ballOnWall(seconds);
  // The transpose of a rotation is its inverse, so this takes wall directions back into the
  // camera. The division below has meaning only at positive depth, which render checks before
  // drawing.
  const cv::Vec3d seen = m_canvasCamera * (rotation(panDegrees, tiltDegrees).t() * cv::Vec3d(ball.x, ball.y, ball.z));
  return {seen[0] / seen[2] - m_margin.x, seen[1] / seen[2] - m_margin.y};
}

void ArmCameraScene::render(double panDegrees, double tiltDegrees, double seconds, bool ballShown, cv::Mat &frame,
                            cv::Point &centre) const {
  const cv::Size canvasSize(m_size.width + 2 * m_margin.x, m_size.height + 2 * m_margin.y);
  // Read right to left: canvas pixel to viewing ray, ray to wall direction, direction to texture
  // pixel. It runs from destination to source, hence WARP_INVERSE_MAP.
  const cv::Matx33d toWall = m_wallPixels * rotation(panDegrees, tiltDegrees) * m_canvasCamera.inv();
  cv::Mat canvas;
  cv::warpPerspective(m_wall, canvas, cv::Mat(toWall), canvasSize, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REPLICATE);
  cv::Mat canvasMask = cv::Mat::zeros(canvasSize, CV_8U);
  if (ballShown) {
    const cv::Point2d at = ballInIdealPicture(panDegrees, tiltDegrees, seconds);
    const cv::Point3d ball = ballOnWall(seconds);
    const double depth = (rotation(panDegrees, tiltDegrees).t() * cv::Vec3d(ball.x, ball.y, ball.z))[2];
    if (depth > 0) {
      // At width 640 the focal length is 576, so at depth 1 the radius is 576 * 0.04 = 23.04,
      // drawn as 23 pixels.
      drawBall(canvas, canvasMask, at + cv::Point2d(m_margin), std::max(3, cvRound(m_dFocal * kBallRadius / depth)));
    }
  }
  cv::remap(canvas, frame, m_mapX, m_mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat mask;
  // Nearest-neighbour sampling keeps the mask at 0 or 255, and the zero border keeps places beyond
  // the canvas from counting as ball.
  cv::remap(canvasMask, mask, m_mapX, m_mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
  centre = truncatedCentroid(mask);
}

}  // namespace camarm::demo
