// SPDX-License-Identifier: Apache-2.0
// The pieces the demo scenes are made of: the textured surface, the ball, the lens's distortion maps.
#ifndef CAMARM_VISION_DEMO_SCENE_PARTS_HPP
#define CAMARM_VISION_DEMO_SCENE_PARTS_HPP

#include <opencv2/core.hpp>

#include "demo_scene.hpp"

namespace camarm::demo {

// Maps every pixel of the delivered picture of `size` to its place on an ideal canvas larger by
// `margin` on each side, so that remapping an ideal rendering gives what the lens delivers.
void makeDistortionMaps(cv::Size size, cv::Point margin, const Lens &lens, cv::Mat &mapX, cv::Mat &mapY);
// Boards with grain in a checker of `tile` pixels, almost colourless.
cv::Mat makeFloor(cv::Size size, int tile);
// The shaded ball on `canvas`, its hard-edged disc on `mask`.
void drawBall(cv::Mat &canvas, cv::Mat &mask, cv::Point2d centre, int radius);
// The centroid of the mask's pixels truncated toward zero; (-1, -1) for an empty mask.
cv::Point truncatedCentroid(const cv::Mat &mask);

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_SCENE_PARTS_HPP
