// SPDX-License-Identifier: Apache-2.0
// A stereo rig of two webcam-like cameras with a known relative pose, and two scenes seen through it: a
// chessboard in a sequence of poses (what a stereo calibration collects) and textured boards at known
// depths in front of a wall (what the block matcher is tuned on).
#ifndef CAMARM_VISION_DEMO_STEREO_SCENE_HPP
#define CAMARM_VISION_DEMO_STEREO_SCENE_HPP

#include <vector>

#include <opencv2/core.hpp>

#include "chessboard_scene.hpp"
#include "demo_scene.hpp"

namespace camarm::demo {

// Lengths are in chessboard squares. The right camera's frame is reached from the left one's by
// x_right = rotation * x_left + translation (the convention of cv::stereoCalibrate).
struct StereoRigTruth {
  cv::Size size;
  Lens left, right;
  cv::Matx33d rotation;
  cv::Vec3d translation;
  double baseline() const { return cv::norm(translation); }
};

// The demo's rig for pictures of `size`: the demo lens on the left, a slightly longer lens with its own
// distortion on the right, 3 squares apart, the right camera turned by about a degree.
StereoRigTruth makeStereoRig(cv::Size size);

// The normalised, undistorted viewing ray of every sample of a picture through one lens, `samples` x
// `samples` per pixel, pixel after pixel, row by row.
class LensRays {
 public:
  LensRays(const Lens &lens, cv::Size size, int samples);
  const cv::Point2f *data() const { return m_vRays.data(); }
  int samples() const { return m_iSamples; }

 private:
  int m_iSamples;
  std::vector<cv::Point2f> m_vRays;
};

class StereoChessboardRenderer {
 public:
  explicit StereoChessboardRenderer(cv::Size size, cv::Size innerCorners = cv::Size(9, 6));

  const StereoRigTruth &rig() const { return m_rig; }

  // Pose `index` (in the left camera's frame) of an endless, deterministic sequence: positions and tilts
  // spread evenly, the whole sheet always inside both pictures.
  BoardPose pose(int index) const;

  // Both pictures of pose `index`, 8-bit BGR.
  void render(int index, cv::Mat &left, cv::Mat &right) const;

 private:
  bool insideBoth(const BoardPose &pose) const;
  void renderOne(const BoardPose &pose, const LensRays &rays, int seed, cv::Mat &frame) const;

  cv::Size m_size, m_corners;
  StereoRigTruth m_rig;
  LensRays m_leftRays, m_rightRays;
};

// One textured board of the depth scene, square to the left camera.
struct DepthObject {
  cv::Point3d centre;  // in the left camera's frame
  double halfWidth = 0.0, halfHeight = 0.0;
};

class StereoDepthRenderer {
 public:
  explicit StereoDepthRenderer(cv::Size size);

  const StereoRigTruth &rig() const { return m_rig; }
  // The boards, nearest first; behind them all a wall at wallDepth().
  const std::vector<DepthObject> &objects() const { return m_vObjects; }
  static double wallDepth() { return 80.0; }

  void render(cv::Mat &left, cv::Mat &right) const;

 private:
  void renderOne(const LensRays &rays, const cv::Matx33d &toLeft, const cv::Vec3d &origin, int seed,
                 cv::Mat &frame) const;
  float shade(const cv::Vec3d &origin, const cv::Vec3d &direction) const;

  cv::Size m_size;
  StereoRigTruth m_rig;
  std::vector<DepthObject> m_vObjects;
  LensRays m_leftRays, m_rightRays;
};

// The two pictures of a pair side by side in one frame, left half first, as a USB stereo camera
// delivers them.
cv::Mat sideBySide(const cv::Mat &left, const cv::Mat &right);

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_STEREO_SCENE_HPP
