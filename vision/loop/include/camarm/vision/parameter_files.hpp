// SPDX-License-Identifier: Apache-2.0
// The vision tools' readers and writer of the camera intrinsics and colour threshold files, over the
// parameter-file readers and writers of camarm/param_file.hpp. Each prints the tool's own line on
// failure, then the reason on a line of its own ("[ERROR] Reason: ..."), and returns false.
#ifndef CAMARM_VISION_PARAMETER_FILES_HPP
#define CAMARM_VISION_PARAMETER_FILES_HPP

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision {

// The robot's own intrinsics file or a ROS camera calibration file. True only when the file parses and
// holds a 3x3 camera matrix and distortion coefficients that cv::undistort accepts (none, or 4, 5, 8, 12
// or 14 of them) with values that can describe a camera (intrinsicsValueProblem); otherwise the
// matrices are left as they were. A file that opens but holds no usable intrinsics cannot undistort, so
// it counts as not loaded.
bool readCameraParameters(const std::string &path, cv::Mat &cameraMatrix, cv::Mat &distCoeffs, std::ostream &out);

// Fills the thresholds from the top-level integer nodes lowH .. highV (an absent node gives 0). On
// failure (the file does not open or does not parse) they are left untouched.
bool readColorParameters(const std::string &path, HsvThresholds &thresholds, std::ostream &out);

// Writes the thresholds as integer nodes lowH .. highV; the old file stays complete until the new one is
// complete on disk.
bool writeColorParameters(const std::string &path, const HsvThresholds &thresholds, std::ostream &out);

// Whether cv::undistort would accept this pair.
bool usableIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs);

// Why a pair that cv::undistort accepts cannot describe a camera whatever its picture size, or "": a
// value that is not finite, a focal length (fx, fy) not above 0.
std::string intrinsicsValueProblem(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs);

// Why the pair cannot describe a camera that delivers pictures of `picture`, or "": the principal point
// lies outside the picture, or undistortion would take the picture's centre from no pixel of it, or a
// corner from farther beyond the picture than its own width or height (what no lens does).
std::string intrinsicsFitProblem(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Size picture);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_PARAMETER_FILES_HPP
