// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/parameter_files.hpp"

#include <camarm/param_file.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/calib3d.hpp>

namespace camarm::vision {
namespace {

using Status = camarm::FileResult::Status;

// Reads and writes the camera and colour parameter files through the camarm file functions, and
// turns a failure into an error line plus a reason line on the caller's stream. Camera values pass
// two gates in a fixed order: shape and element type first, then finite values and positive focal
// lengths, because the second gate reads elements that only a 3x3 matrix has. A separate check
// holds intrinsics against a picture size by sending its centre and corners through the lens
// model. The readers fill locals and assign the caller's variables last, so a failed read leaves
// those unchanged.
bool usableCameraMatrix(const cv::Mat &m) {
  return m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

// Accepts a row or a column of coefficients: 1x5 and 5x1 both pass, while 2x2 is refused although
// its total is 4.
bool usableDistortion(const cv::Mat &d) {
  if (d.empty()) return true;  // no distortion
  if (d.channels() != 1 || (d.rows != 1 && d.cols != 1)) return false;
  const size_t n = d.total();
  return n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
}

// Empty counts as numeric because absent distortion is legal; an empty camera matrix still fails
// the 3x3 test.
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
  // Call this only after usableIntrinsics() has failed: the last line blames the distortion
  // without testing it. If both matrices are unusable, only the camera matrix is named.
  if (!usableCameraMatrix(cameraMatrix) || !numericDepth(cameraMatrix))
    return "camera_matrix: " + shapeOf(cameraMatrix);
  return "distortion_coefficients: " + shapeOf(distCoeffs);
}

void printReason(std::ostream &out, const std::string &reason) {
  out << "[ERROR] Reason: " << reason << std::endl;
}

// Heads the report both when the file reader refuses the content and when the checks here do, so
// the two look alike in the log.
constexpr char kUnusableIntrinsics[] =
    "[ERROR] No usable camera_matrix (3x3) and distortion_coefficients (none, 4, 5, 8, 12 or 14) in the camera "
    "parameter file: ";

// %g keeps six significant digits, so 1234.5678 becomes 1234.57, and even a long exponent fits the
// 32 characters.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string pointText(cv::Point2d point) {
  return "(" + number(point.x) + ", " + number(point.y) + ")";
}

// Converting to double lets one loop serve both float types. The iterator reads one double per
// element, so the matrix has to be single-channel.
bool allFinite(const cv::Mat &m) {
  cv::Mat values;
  m.convertTo(values, CV_64F);
  for (auto it = values.begin<double>(); it != values.end<double>(); ++it)
    if (!std::isfinite(*it)) return false;
  return true;
}

// Where undistortion takes each of `pixels` from in the delivered picture: the lens model applied to the
// pixel's ray. Not finite where the model has no answer.
std::vector<cv::Point2d> sourcesOf(const std::vector<cv::Point2d> &pixels, const cv::Mat &cameraMatrix,
                                   const cv::Mat &distCoeffs) {
  cv::Mat k;
  cameraMatrix.convertTo(k, CV_64F);
  const double fx = k.at<double>(0, 0), fy = k.at<double>(1, 1), cx = k.at<double>(0, 2), cy = k.at<double>(1, 2);
  const double skew = k.at<double>(0, 1);
  std::vector<cv::Point3d> rays;
  for (const cv::Point2d &p : pixels) {
    // Inverts u = fx*x + skew*y + cx and v = fy*y + cy, so y must be known before x. With fx = fy
    // = 500, cx = 320, cy = 240 and no skew, pixel (820, 490) gives the ray (1, 0.5, 1).
    const double y = (p.y - cy) / fy;
    rays.emplace_back((p.x - cx - skew * y) / fx, y, 1.0);
  }
  std::vector<cv::Point2d> sources;
  try {
    // Zero rotation and translation leave the rays in place, so only the distortion and the camera
    // matrix act on them.
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, distCoeffs, sources);
  } catch (const cv::Exception &) {
    // One NaN point per pixel keeps the indices valid for the caller, and within() then rejects
    // each of them.
    sources.assign(pixels.size(), cv::Point2d(NAN, NAN));
  }
  return sources;
}

bool within(cv::Point2d p, double left, double top, double right, double bottom) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

}  // namespace

// Needs a pair that usableIntrinsics() accepted, since elements are read without a size check. An
// empty string means no problem.
std::string intrinsicsValueProblem(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  if (!allFinite(cameraMatrix)) return "camera_matrix: a value is not a finite number";
  if (!distCoeffs.empty() && !allFinite(distCoeffs)) return "distortion_coefficients: a value is not a finite number";
  cv::Mat k;
  cameraMatrix.convertTo(k, CV_64F);
  // fx and fy are divisors in sourcesOf(), so zero must not get through.
  if (!(k.at<double>(0, 0) > 0.0) || !(k.at<double>(1, 1) > 0.0))
    return "camera_matrix: the focal lengths fx " + number(k.at<double>(0, 0)) + " and fy " +
           number(k.at<double>(1, 1)) + " must be above 0";
  return {};
}

std::string intrinsicsFitProblem(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Size picture) {
  const double w = picture.width, h = picture.height;
  cv::Mat k;
  cameraMatrix.convertTo(k, CV_64F);
  const cv::Point2d principal(k.at<double>(0, 2), k.at<double>(1, 2));
  if (!within(principal, 0.0, 0.0, w, h))
    return "camera_matrix: the principal point " + pointText(principal) + " is outside the picture";
  // Coordinates name pixel centres: a 640x480 picture runs from (0, 0) to (639, 479) with its
  // middle at (319.5, 239.5). The middle must stay at index 0, as it has a stricter test than the
  // corners.
  const std::vector<cv::Point2d> pixels{{(w - 1) / 2, (h - 1) / 2}, {0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  const std::vector<cv::Point2d> sources = sourcesOf(pixels, cameraMatrix, distCoeffs);
  // Pixels reach half a unit beyond their centres, so for a width of 640 x may lie between -0.5
  // and 639.5.
  if (!within(sources[0], -0.5, -0.5, w - 0.5, h - 0.5))
    return "distortion_coefficients: the picture's centre would come from " + pointText(sources[0]) +
           ", outside the picture";
  for (size_t i = 1; i < sources.size(); ++i) {
    // Corners may come from outside the picture, so they get a whole picture of slack on each
    // side: for 640x480, x from -640 to 1280 and y from -480 to 960.
    if (!within(sources[i], -w, -h, 2 * w, 2 * h))
      return "distortion_coefficients: the picture's corner " + pointText(pixels[i]) + " would come from " +
             pointText(sources[i]) + ", far outside the picture";
  }
  return {};
}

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
  if (const std::string problem = intrinsicsValueProblem(read.cameraMatrix, read.distortionCoefficients);
      !problem.empty()) {
    out << kUnusableIntrinsics << path << " !" << std::endl;
    printReason(out, problem);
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
  // Any other failure, unusable content included, is reported under the parse headline; the reason
  // line tells the cases apart.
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
