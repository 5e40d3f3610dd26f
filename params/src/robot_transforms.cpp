// SPDX-License-Identifier: Apache-2.0
#include "camarm/robot_transforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "document_input.hpp"
#include "param_keys.hpp"

namespace camarm {
namespace {

// The key goes into the result twice, as its own field and as the prefix of the reason, as in
// "robotCamTransform: missing or empty".
FileResult unusable(const char *key, const std::string &reason) {
  FileResult result;
  result.status = FileResult::Status::UnusableContent;
  result.key = key;
  result.reason = result.key + ": " + reason;
  return result;
}

// Unlike std::to_string, which would print 1e-9 as 0.000000, %g keeps small deviations readable.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The caller's matrix is assigned only after opening, parsing and the rigidity check have all
// succeeded, so a failure leaves it as it was.
FileResult readTransform(const std::string &path, const char *key, cv::Mat &transform) {
  detail::OpenedDocument document;
  FileResult opened = detail::openDocument(path, document, detail::smallDocumentLimits());
  if (!opened.done()) return opened;
  cv::Mat read;
  // A missing key leaves the matrix empty instead of failing the parse; the rigidity check then
  // reports it.
  FileResult parsed =
      detail::parseDocument(document, path, [&](const cv::FileStorage &storage) { cv::read(storage[key], read); });
  if (!parsed.done()) return parsed;
  const std::string problem = rigidTransformProblem(read);
  if (!problem.empty()) return unusable(key, problem);
  transform = read;
  return {};
}

}  // namespace

// Returns an empty string for a usable transform, otherwise the first problem found. Shape and
// type come first because the fixed-size copy below relies on them.
std::string rigidTransformProblem(const cv::Mat &transform) {
  if (transform.empty()) return "missing or empty";
  if (transform.rows != 4 || transform.cols != 4 || transform.dims != 2)
    return "a " + std::to_string(transform.rows) + "x" + std::to_string(transform.cols) +
           " matrix, not the 4x4 of a transform";
  if (transform.type() != CV_64F) return "not a matrix of doubles (dt: d)";
  // Must precede the comparisons below: they are false for NaN, so a NaN rotation would pass them.
  if (!cv::checkRange(transform)) return "holds a value that is not finite";
  const cv::Matx44d m(transform);
  if (m(3, 0) != 0.0 || m(3, 1) != 0.0 || m(3, 2) != 0.0 || m(3, 3) != 1.0) return "the last row is not 0 0 0 1";
  const cv::Matx33d rotation(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2));
  // Holds the dot products of the columns. A rotation scaled by 1.01 gives 1.0201 on the diagonal,
  // so worst becomes 0.0201.
  const cv::Matx33d gram = rotation.t() * rotation;
  double worst = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(gram(r, c) - (r == c ? 1.0 : 0.0)));
  if (worst > kRigidTolerance)
    return "the rotation is not orthonormal (R^T R is off the identity by " + number(worst) + ", more than " +
           number(kRigidTolerance) + ")";
  // diag(1, 1, -1) passes the orthonormality test, and only its determinant of -1 gives it away.
  if (cv::determinant(rotation) < 0.0) return "the rotation mirrors (its determinant is negative)";
  return {};
}

FileResult readRobotBoardTransform(const std::string &path, cv::Mat &robotBoardTransform) {
  return readTransform(path, param_keys::kRobotBoardTransform, robotBoardTransform);
}

FileResult readRobotCameraTransform(const std::string &path, cv::Mat &robotCamTransform) {
  return readTransform(path, param_keys::kRobotCamTransform, robotCamTransform);
}

// A refused matrix returns before the save starts, so an existing file stays untouched.
FileResult writeRobotBoardTransform(const std::string &path, const cv::Mat &robotBoardTransform) {
  const std::string problem = rigidTransformProblem(robotBoardTransform);
  if (!problem.empty()) return unusable(param_keys::kRobotBoardTransform, problem);
  return saveParameterFile(
      path, [&](cv::FileStorage &storage) { storage << param_keys::kRobotBoardTransform << robotBoardTransform; });
}

}  // namespace camarm
