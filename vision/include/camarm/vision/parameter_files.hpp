// The vision tools' own readers and writer of the camera intrinsics and colour threshold files. Each
// prints its own log line on failure and returns false.
#ifndef CAMARM_VISION_PARAMETER_FILES_HPP
#define CAMARM_VISION_PARAMETER_FILES_HPP

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision {

// True only when the file parses and holds a 3x3 camera matrix and distortion coefficients that
// cv::undistort accepts (none, or 4, 5, 8, 12 or 14 of them); otherwise the matrices are left as they
// were. A file that opens but holds no usable intrinsics cannot undistort, so it counts as not loaded.
bool readCameraParameters(std::string path, cv::Mat &cameraMatrix, cv::Mat &distCoeffs, std::ostream &out);

// Fills the six values from the top-level integer nodes lowH .. highV (an absent node gives 0). On
// failure (file does not open or does not parse) the values are left untouched.
bool readColorParameters(std::string path, int &lowH, int &highH, int &lowS, int &highS, int &lowV, int &highV,
                         std::ostream &out);

// Writes the six values as integer nodes lowH .. highV; the old file stays complete until the new one is
// complete on disk.
bool writeColorParameters(std::string path, int lowH, int highH, int lowS, int highS, int lowV, int highV,
                          std::ostream &out);

// Whether cv::undistort would accept this pair.
bool usableIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_PARAMETER_FILES_HPP
