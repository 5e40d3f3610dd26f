// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/parameter_files.hpp"

#include <camarm/param_file.hpp>

namespace camarm::vision {
namespace {

using Status = camarm::FileResult::Status;

bool usableCameraMatrix(const cv::Mat &m) {
  return m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

bool usableDistortion(const cv::Mat &d) {
  if (d.empty()) return true;  // no distortion
  if (d.channels() != 1 || (d.rows != 1 && d.cols != 1)) return false;
  const size_t n = d.total();
  return n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

bool numericDepth(const cv::Mat &m) {
  return m.empty() || m.depth() == CV_32F || m.depth() == CV_64F;
}

std::string shapeOf(const cv::Mat &m) {
  if (m.empty()) return "absent or empty";
  return std::to_string(m.rows) + "x" + std::to_string(m.cols) + ", " + std::to_string(m.channels()) + " channel(s), " +
         (numericDepth(m) ? "floating-point" : "not floating-point");
}

// Why cv::undistort would refuse the pair, for the reason line.
std::string intrinsicsProblem(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  if (!usableCameraMatrix(cameraMatrix) || !numericDepth(cameraMatrix))
    return "camera_matrix: " + shapeOf(cameraMatrix);
  return "distortion_coefficients: " + shapeOf(distCoeffs);
}

void printReason(std::ostream &out, const std::string &reason) {
  out << "[ERROR] Reason: " << reason << std::endl;
}

constexpr char kUnusableIntrinsics[] =
    "[ERROR] No usable camera_matrix (3x3) and distortion_coefficients (none, 4, 5, 8, 12 or 14) in the camera "
    "parameter file: ";

}  // namespace

bool usableIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  return usableCameraMatrix(cameraMatrix) && usableDistortion(distCoeffs) && numericDepth(cameraMatrix) &&
         numericDepth(distCoeffs);
}

bool readCameraParameters(const std::string &path, cv::Mat &cameraMatrix, cv::Mat &distCoeffs, std::ostream &out) {
  camarm::CameraIntrinsics read;
  const camarm::FileResult result = camarm::readCameraIntrinsicsOrRosCalibration(path, read);
  switch (result.status) {
    case Status::Done:
      break;
    case Status::CannotOpen:
      out << "[ERROR] Could not open the camera parameter file storage: " << path << " !" << std::endl;
      printReason(out, result.reason);
      return false;
    case Status::CannotParse:
      out << "[ERROR] Could not parse the camera parameter file: " << path << " !" << std::endl;
      printReason(out, result.reason);
      return false;
    case Status::UnusableContent:
      out << kUnusableIntrinsics << path << " !" << std::endl;
      printReason(out, result.reason);
      return false;
  }
  if (!usableIntrinsics(read.cameraMatrix, read.distortionCoefficients)) {
    out << kUnusableIntrinsics << path << " !" << std::endl;
    printReason(out, intrinsicsProblem(read.cameraMatrix, read.distortionCoefficients));
    return false;
  }
  cameraMatrix = read.cameraMatrix;
  distCoeffs = read.distortionCoefficients;
  return true;
}

bool readColorParameters(const std::string &path, HsvThresholds &thresholds, std::ostream &out) {
  HsvThresholds read;
  const camarm::FileResult result = camarm::readColorThresholds(path, read);
  if (result.status == Status::CannotOpen) {
    out << "[ERROR] Could not open the color paramter file storage: " << path << " !" << std::endl;
    printReason(out, result.reason);
    return false;
  }
  if (!result.done()) {
    out << "[ERROR] Could not parse the color parameter file: " << path << " !" << std::endl;
    printReason(out, result.reason);
    return false;
  }
  thresholds = read;
  return true;
}

bool writeColorParameters(const std::string &path, const HsvThresholds &t, std::ostream &out) {
  const camarm::FileResult result = camarm::writeColorThresholds(path, t);
  if (result.done()) return true;
  out << "[ERROR] Could not open the file storage: " << path << " !" << std::endl;
  printReason(out, result.reason);
  return false;
}

}  // namespace camarm::vision
