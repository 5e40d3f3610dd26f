// SPDX-License-Identifier: Apache-2.0
// A printed chessboard seen through the demo lens (demo_scene.hpp) from a sequence of varied poses: the
// frames a camera calibration would collect, with the true intrinsics known.
#ifndef CAMARM_VISION_DEMO_CHESSBOARD_SCENE_HPP
#define CAMARM_VISION_DEMO_CHESSBOARD_SCENE_HPP

#include <vector>

#include <opencv2/core.hpp>

#include "demo_scene.hpp"

namespace camarm::demo {

// Where the board is: board coordinates are in squares, the first inner corner at the origin, x along
// the corner columns, y along the rows, z = 0 on the board; `rvec` and `tvec` take them into the camera.
struct BoardPose {
  cv::Vec3d rvec;
  cv::Vec3d tvec;
};

class ChessboardRenderer {
 public:
  // `innerCorners`: columns x rows of inner corners (a board of (cols+1) x (rows+1) squares).
  ChessboardRenderer(cv::Size size, cv::Size innerCorners = cv::Size(9, 6));

  const Lens &lens() const { return m_lens; }
  cv::Size size() const { return m_size; }

  // Pose `index` of an endless, deterministic sequence: positions all over the picture, tilts up to 40
  // degrees about both board axes, rolls up to 30 degrees, the whole board (with its white margin)
  // always inside the picture. Consecutive poses differ widely, and any run of them is spread evenly.
  BoardPose pose(int index) const;

  // The 8-bit BGR picture of pose `index`: the board rendered with 4x4 (2x2 above one megapixel)
  // samples per pixel through the lens, over a plain wall, with a little sensor noise.
  void render(int index, cv::Mat &frame) const;

  // Where the lens puts the inner corners of pose `index`, row by row.
  std::vector<cv::Point2f> corners(int index) const;

 private:
  bool insidePicture(const BoardPose &pose) const;
  float shade(cv::Point3d board, cv::Point2f ray) const;

  cv::Size m_size;
  cv::Size m_corners;
  Lens m_lens;
  int m_iSamples;                    // per pixel side
  std::vector<cv::Point2f> m_vRays;  // normalised, undistorted viewing ray of every sample
};

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_CHESSBOARD_SCENE_HPP
