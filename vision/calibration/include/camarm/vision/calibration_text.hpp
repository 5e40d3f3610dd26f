// SPDX-License-Identifier: Apache-2.0
// The texts the calibration tools share: the counts and values of their report lines, and the status
// lines drawn over their preview windows.
#ifndef CAMARM_VISION_CALIBRATION_TEXT_HPP
#define CAMARM_VISION_CALIBRATION_TEXT_HPP

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::vision {

// "1 frame", "5 frames".
std::string frames(long count);
// "9x6".
std::string boardName(cv::Size innerCorners);
// `value` through a printf format.
std::string numberText(double value, const char *format);
// "0.123 px".
std::string pixels(double value);
// "[a, b, c; d, e, f]" of a CV_64F matrix, each value with 6 significant digits.
std::string matrixText(const cv::Mat &m);
// The error line of a run that ended with fewer than kMinCalibrationViews views.
std::string tooFewViewsLine(size_t taken);

// What the calibration tools' -p (inner corners) and -k (views, at most `mostViews`) take, for the error
// text of a value they refuse.
std::string boardSizeRule();
std::string viewCountRule(int mostViews);

// Status line `line` (from 0) at the top left of a preview picture, white on a black outline.
void drawStatus(cv::Mat &picture, const std::string &text, int line);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_CALIBRATION_TEXT_HPP
