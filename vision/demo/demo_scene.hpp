// SPDX-License-Identifier: Apache-2.0
// The synthetic scene of the demo clip: a green ball running a closed figure-eight over a textured,
// almost colourless floor, seen through a lens with barrel distortion. Used by the clip generator and
// by the pipeline benchmark, which needs realistic frames and intrinsics.
#ifndef CAMARM_VISION_DEMO_DEMO_SCENE_HPP
#define CAMARM_VISION_DEMO_DEMO_SCENE_HPP

#include <opencv2/core.hpp>

namespace camarm::demo {

// HSV bounds (OpenCV's 8-bit hue) that pass the ball and nothing of the floor, in file order.
struct BallThresholds {
  int lowH = 50, highH = 70, lowS = 120, highS = 255, lowV = 70, highV = 255;
};

// A webcam-like lens for a picture of `size`: focal length 0.9 of the width, principal point at the
// centre, moderate barrel distortion (five coefficients k1 k2 p1 p2 k3).
struct Lens {
  cv::Mat cameraMatrix;  // 3x3, CV_64F
  cv::Mat distCoeffs;    // 1x5, CV_64F
};
Lens makeLens(cv::Size size);

class SceneRenderer {
 public:
  // Builds the floor and the lens maps for pictures of `size` (a second or so at full HD).
  explicit SceneRenderer(cv::Size size);

  const Lens &lens() const { return m_lens; }
  cv::Size size() const { return m_size; }

  // The picture the lens delivers with the ball at phase t in [0, 1) of its loop (phase 1 is phase 0
  // again), 8-bit BGR. `centre` receives the centroid of the ball's pixels in that picture, truncated
  // toward zero: what a tracker working on the delivered picture should find.
  void render(double phase, cv::Mat &frame, cv::Point &centre) const;

 private:
  cv::Size m_size;
  cv::Point m_margin;  // the floor is rendered larger: the distorted view reaches beyond the picture
  Lens m_lens;
  cv::Mat m_floor;
  cv::Mat m_mapX, m_mapY;
};

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_DEMO_SCENE_HPP
