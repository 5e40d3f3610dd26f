// SPDX-License-Identifier: Apache-2.0
// The mask pipeline written the plain way, as the OpenCV calls it stands for: what the exactness tests
// compare the pipeline with, byte for byte, and what the benchmark times it against. Every image is
// allocated anew and every structuring element built afresh.
#ifndef CAMARM_VISION_PIPELINE_TESTS_LITERAL_PIPELINE_HPP
#define CAMARM_VISION_PIPELINE_TESTS_LITERAL_PIPELINE_HPP

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision::testing {

// cvtColor to HSV and inRange; with `hueWrap` and crossed hue bounds, the bands above lowH and below
// highH joined.
inline cv::Mat literalThreshold(const cv::Mat &frame, const HsvThresholds &t, bool hueWrap) {
  cv::Mat hsv, mask;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV, 0);
  if (hueWrap && t.lowH > t.highH) {
    cv::Mat low, high;
    cv::inRange(hsv, cv::Scalar(t.lowH, t.lowS, t.lowV, 0), cv::Scalar(179, t.highS, t.highV, 0), high);
    cv::inRange(hsv, cv::Scalar(0, t.lowS, t.lowV, 0), cv::Scalar(t.highH, t.highS, t.highV, 0), low);
    return high | low;
  }
  cv::inRange(hsv, cv::Scalar(t.lowH, t.lowS, t.lowV, 0), cv::Scalar(t.highH, t.highS, t.highV, 0), mask);
  return mask;
}

// One erosion or dilation of `src` into `dst` (which may be `src`) with `element`, anchored at its
// centre, the border counting as set for an erosion and as clear for a dilation.
inline void literalStep(const cv::Mat &src, cv::Mat &dst, const cv::Mat &element, bool erode) {
  if (erode)
    cv::erode(src, dst, element, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  else
    cv::dilate(src, dst, element, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

// The clean-up in place: erode, dilate, dilate, erode with the elliptic element of `elementSize`.
inline void literalClean(cv::Mat &mask, int elementSize) {
  for (const bool erode : {true, false, false, true}) {
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {elementSize, elementSize}, {-1, -1});
    literalStep(mask, mask, element, erode);
  }
}

// The whole pipeline on `frame`: when `cameraMatrix` is not empty, a deep copy undistorted back into it
// with cv::undistort (no new camera matrix); then the threshold and the clean-up into `mask`.
inline void literalPipeline(cv::Mat &frame, const HsvThresholds &t, bool hueWrap, int elementSize,
                            const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Mat &mask) {
  if (!cameraMatrix.empty()) {
    const cv::Mat copy = frame.clone();
    cv::undistort(copy, frame, cameraMatrix, distCoeffs, cv::noArray());
  }
  mask = literalThreshold(frame, t, hueWrap);
  literalClean(mask, elementSize);
}

}  // namespace camarm::vision::testing

#endif  // CAMARM_VISION_PIPELINE_TESTS_LITERAL_PIPELINE_HPP
