// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/calibration_text.hpp"

#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "camarm/vision/calibration.hpp"

namespace camarm::vision {

std::string frames(long count) {
  // Only exactly 1 takes the singular, so zero reads "0 frames".
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

std::string boardName(cv::Size innerCorners) {
  return std::to_string(innerCorners.width) + "x" + std::to_string(innerCorners.height);
}

std::string numberText(double value, const char *format) {
  char text[48];
  // Output beyond 47 characters is cut off, still terminated; `format` must consume exactly one
  // double.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string pixels(double value) {
  return numberText(value, "%.3f") + " px";
}

// Elements are read as double without conversion, so `m` must be single-channel CV_64F. An empty
// matrix gives "[]", and a 2x2 identity "[1, 0; 0, 1]".
std::string matrixText(const cv::Mat &m) {
  std::string text = "[";
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.cols; ++c) {
      if (c > 0) text += ", ";
      text += numberText(m.at<double>(r, c), "%.6g");
    }
    if (r + 1 < m.rows) text += "; ";
  }
  return text + "]";
}

std::string tooFewViewsLine(size_t taken) {
  // The minimum comes from the constant calibrate() checks, so message and check stay in step.
  return "[ERROR] Not enough usable views: " + std::to_string(taken) + " taken, at least " +
         std::to_string(kMinCalibrationViews) + " needed";
}

std::string boardSizeRule() {
  return "it must be COLSxROWS inner corners, each from " + std::to_string(kMinBoardCorners) + " to " +
         std::to_string(kMaxBoardCorners);
}

std::string viewCountRule(int mostViews) {
  return "it must be a whole number from " + std::to_string(kMinCalibrationViews) + " to " + std::to_string(mostViews);
}

void drawStatus(cv::Mat &picture, const std::string &text, int line) {
  const cv::Point at(8, 22 + 24 * line);
  // The thick black strokes must come first; drawn second, they would cover the thin white ones.
  cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
  cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

}  // namespace camarm::vision
