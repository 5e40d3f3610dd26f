// SPDX-License-Identifier: Apache-2.0
// What a camera mounted on joints 1 (pan) and 2 (tilt) of the arm sees: the demo's ball running its
// figure-eight in front of a textured wall, through the demo lens.
//
// Geometry: the camera turns about its own centre; the wall is the plane one unit ahead of it at pan and
// tilt 0. Positive pan turns the view to the right (the picture's +x), positive tilt turns it up (the
// picture's -y), so an object right of the picture's centre is brought to it by a positive pan. The
// ball's path on the wall: x = 0.20 sin(2 pi t / 10 s), y = 0.10 sin(4 pi t / 10 s), radius 0.04.
#ifndef CAMARM_VISION_DEMO_ARM_CAMERA_SCENE_HPP
#define CAMARM_VISION_DEMO_ARM_CAMERA_SCENE_HPP

#include <optional>

#include <opencv2/core.hpp>

#include "demo_scene.hpp"

namespace camarm::demo {

class ArmCameraScene {
 public:
  explicit ArmCameraScene(cv::Size size);

  const Lens &lens() const { return m_lens; }
  cv::Size size() const { return m_size; }

  // The picture at pan and tilt (degrees) and `seconds` into the ball's run; with `ballShown` false the
  // wall alone. `centre` receives the ball's centroid in the delivered picture, truncated toward zero,
  // or (-1, -1) when none of it is in view.
  void render(double panDegrees, double tiltDegrees, double seconds, bool ballShown, cv::Mat &frame,
              cv::Point &centre) const;
  // Where the ball's centre is in the ideal (undistorted) picture, for the geometry's own Jacobian.
  cv::Point2d ballInIdealPicture(double panDegrees, double tiltDegrees, double seconds) const;

 private:
  cv::Matx33d rotation(double panDegrees, double tiltDegrees) const;

  cv::Size m_size;
  cv::Point m_margin;
  Lens m_lens;
  double m_dFocal;
  cv::Matx33d m_canvasCamera;  // the lens's camera matrix on the canvas, which has the margin around it
  cv::Matx33d m_wallPixels;    // wall plane coordinates to texture pixels
  cv::Mat m_wall;
  cv::Mat m_mapX, m_mapY;
};

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_ARM_CAMERA_SCENE_HPP
