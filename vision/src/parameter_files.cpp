/*
 * Reads camera intrinsics and colour thresholds through OpenCV's `FileStorage`, and writes the
 * thresholds back. Both readers fill local variables first and assign the caller's outputs only
 * after everything succeeded, so a failed read leaves the old values intact. Failures to open or
 * parse become an error line on `out` and a false result.
 */
#include "camarm/vision/parameter_files.hpp"

#include <camarm/param_file.hpp>
#include <camarm/param_keys.hpp>

namespace camarm::vision {
namespace {

namespace keys = camarm::param_keys;

bool usableCameraMatrix(const cv::Mat &m) {
  return m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

bool usableDistortion(const cv::Mat &d) {
  if (d.empty()) return true;  // no distortion
  // The coefficients must form a single row or column: 1x5 passes, while 2x2 fails although it
  // also holds four values.
  if (d.channels() != 1 || (d.rows != 1 && d.cols != 1)) return false;
  const size_t n = d.total();
  return n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

bool numericDepth(const cv::Mat &m) {
  // Empty passes so that absent distortion is accepted; an empty camera matrix is already refused
  // by the 3x3 check.
  return m.empty() || m.depth() == CV_32F || m.depth() == CV_64F;
}

}  // namespace

bool usableIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  return usableCameraMatrix(cameraMatrix) && usableDistortion(distCoeffs) && numericDepth(cameraMatrix) &&
         numericDepth(distCoeffs);
}

bool readCameraParameters(std::string path, cv::Mat &cameraMatrix, cv::Mat &distCoeffs, std::ostream &out) {
  cv::Mat matrix, coefficients;
  try {
    // Opening belongs inside the `try` because the constructor already parses the document and can
    // throw.
    cv::FileStorage storage(path, cv::FileStorage::READ, "");
    if (!storage.isOpened()) {
      out << "[ERROR] Could not open the camera parameter file storage: " << path << " !" << std::endl;
      return false;
    }
    // A missing key yields an empty matrix instead of an exception. The check below then rejects a
    // missing camera matrix but takes missing coefficients as no distortion.
    storage[keys::kCameraMatrix] >> matrix;
    storage[keys::kDistortionCoefficients] >> coefficients;
  } catch (const cv::Exception &) {
    // A malformed document is a broken file, not a reason to abort the tool.
    out << "[ERROR] Could not parse the camera parameter file: " << path << " !" << std::endl;
    return false;
  }
  if (!usableIntrinsics(matrix, coefficients)) {
    out << "[ERROR] No usable camera_matrix (3x3) and distortion_coefficients (none, 4, 5, 8, 12 or 14) in "
           "the camera parameter file: "
        << path << " !" << std::endl;
    return false;
  }
  cameraMatrix = matrix;
  distCoeffs = coefficients;
  return true;
}

bool readColorParameters(std::string path, int &lowH, int &highH, int &lowS, int &highS, int &lowV, int &highV,
                         std::ostream &out) {
  HsvThresholds read;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ, "");
    if (!storage.isOpened()) {
      out << "[ERROR] Could not open the color paramter file storage: " << path << " !" << std::endl;
      return false;
    }
    // The last argument is the value for a missing key, so a file without one of the bounds still
    // loads, with 0 in its place. Ranges are not checked here; a caller that needs them must
    // clamp.
    cv::read(storage[keys::kLowH], read.lowH, 0);
    cv::read(storage[keys::kHighH], read.highH, 0);
    cv::read(storage[keys::kLowS], read.lowS, 0);
    cv::read(storage[keys::kHighS], read.highS, 0);
    cv::read(storage[keys::kLowV], read.lowV, 0);
    cv::read(storage[keys::kHighV], read.highV, 0);
  } catch (const cv::Exception &) {
    out << "[ERROR] Could not parse the color parameter file: " << path << " !" << std::endl;
    return false;
  }
  lowH = read.lowH;
  highH = read.highH;
  lowS = read.lowS;
  highS = read.highS;
  lowV = read.lowV;
  highV = read.highV;
  return true;
}

bool writeColorParameters(std::string path, int lowH, int highH, int lowS, int highS, int lowV, int highV,
                          std::ostream &out) {
  const bool saved = camarm::saveParameterFile(path, [&](cv::FileStorage &storage) {
    // `FileStorage` expects names and values in turn, so each key must directly precede its value.
    // The keys are the ones `readColorParameters` looks up, which lets a saved file be loaded
    // again.
    storage << keys::kLowH << lowH << keys::kHighH << highH << keys::kLowS << lowS << keys::kHighS << highS
            << keys::kLowV << lowV << keys::kHighV << highV;
  });
  if (!saved) out << "[ERROR] Could not open the file storage: " << path << " !" << std::endl;
  return saved;
}

}  // namespace camarm::vision
