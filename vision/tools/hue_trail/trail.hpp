// SPDX-License-Identifier: Apache-2.0
// The tracking tool's centre of the masked pixels and the red path it leaves over the picture.
#ifndef CAMARM_VISION_TOOLS_HUE_TRAIL_TRAIL_HPP
#define CAMARM_VISION_TOOLS_HUE_TRAIL_TRAIL_HPP

#include <optional>

#include <opencv2/core.hpp>

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision {

// What one mask shows of the object: its area (the zeroth moment m00, 255 per set pixel) and, when the
// area is strictly greater than the minimum and not 0, the centroid of all set pixels with coordinates
// truncated toward zero.
struct Sighting {
  double area = 0.0;
  std::optional<cv::Point> centre;
};

Sighting sightObject(const cv::Mat &mask, int minArea);
// The same from moments the pipeline has already taken.
Sighting sightObject(const MaskMoments &moments, int minArea);
std::optional<cv::Point> findCentre(const cv::Mat &mask, int minArea);

// Red segments (BGR 0,0,255, thickness 2, 8-connected) joining accepted centres, in an image of the
// frame size that only ever gains segments while the frame size stays the same.
class Trail {
 public:
  // A new, empty trail of `size` without a previous centre.
  void reset(cv::Size size);
  // Starts a new trail when `size` differs from the trail's (also when there is none yet).
  void fitTo(cv::Size size);
  // Takes the centre of `mask` and joins it to the previous accepted centre.
  Sighting extend(const cv::Mat &mask, int minArea);
  Sighting extend(const MaskMoments &moments, int minArea);
  // Adds the trail to `frame` per channel, saturating at 255.
  void overlay(cv::Mat &frame) const;

  const cv::Mat &image() const { return m_image; }
  cv::Point previousCentre() const { return m_previous; }

 private:
  cv::Mat m_image;
  cv::Point m_previous{-1, -1};
};

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HUE_TRAIL_TRAIL_HPP
