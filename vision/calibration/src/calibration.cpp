// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace camarm::vision {
namespace {

// Share of the picture's diagonal the corners must move, on average, for a new view.
constexpr double kMinMove = 0.04;

double meanDistance(const std::vector<cv::Point2f> &a, const std::vector<cv::Point2f> &b, bool reversed) {
  double sum = 0.0;
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) sum += cv::norm(a[i] - b[reversed ? n - 1 - i : i]);
  return sum / static_cast<double>(n);
}

// The smallest distance between neighbouring corners of the grid.
double cornerSpacing(const std::vector<cv::Point2f> &corners, cv::Size innerCorners) {
  double spacing = HUGE_VAL;
  for (int r = 0; r < innerCorners.height; ++r) {
    for (int c = 0; c < innerCorners.width; ++c) {
      const cv::Point2f &p = corners[static_cast<size_t>(r) * innerCorners.width + c];
      if (c + 1 < innerCorners.width)
        spacing = std::min(spacing, cv::norm(p - corners[static_cast<size_t>(r) * innerCorners.width + c + 1]));
      if (r + 1 < innerCorners.height)
        spacing = std::min(spacing, cv::norm(p - corners[(static_cast<size_t>(r) + 1) * innerCorners.width + c]));
    }
  }
  return spacing;
}

bool allFinite(const cv::Mat &m) {
  return cv::checkRange(m);
}

}  // namespace

std::vector<cv::Point3f> boardPoints(const Chessboard &board) {
  std::vector<cv::Point3f> points;
  points.reserve(static_cast<size_t>(board.innerCorners.area()));
  for (int r = 0; r < board.innerCorners.height; ++r)
    for (int c = 0; c < board.innerCorners.width; ++c)
      points.emplace_back(static_cast<float>(c * board.squareSize), static_cast<float>(r * board.squareSize), 0.0f);
  return points;
}

bool findBoard(const cv::Mat &grey, cv::Size innerCorners, std::vector<cv::Point2f> &corners) {
  // The detector's own quick test (CALIB_CB_FAST_CHECK) lets textured scenes such as a tiled floor
  // through to its full search, half a second a frame at 640x480; this test rejects them in a few
  // milliseconds and passes the boards.
  if (!cv::checkChessboard(grey, innerCorners)) return false;
  const int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
  return cv::findChessboardCorners(grey, innerCorners, corners, flags) &&
         corners.size() == static_cast<size_t>(innerCorners.area());
}

void refineCorners(const cv::Mat &grey, cv::Size innerCorners, std::vector<cv::Point2f> &corners) {
  // A window reaching a neighbouring corner would pull both towards each other.
  const int half = std::clamp(static_cast<int>(0.4 * cornerSpacing(corners, innerCorners)), 2, 11);
  cv::cornerSubPix(grey, corners, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 40, 0.001));
}

std::optional<size_t> similarView(const std::vector<View> &views, const std::vector<cv::Point2f> &corners,
                                  cv::Size picture) {
  const double limit = kMinMove * std::hypot(picture.width, picture.height);
  for (size_t i = 0; i < views.size(); ++i) {
    const std::vector<cv::Point2f> &taken = views[i].corners;
    if (taken.size() != corners.size()) continue;
    // The detector may number a board seen upside down from the other end.
    const double moved = std::min(meanDistance(taken, corners, false), meanDistance(taken, corners, true));
    if (moved < limit) return i;
  }
  return std::nullopt;
}

bool calibrate(const std::vector<View> &views, const Chessboard &board, cv::Size picture, Calibration &result,
               std::string &error) {
  if (views.size() < static_cast<size_t>(kMinCalibrationViews)) {
    error = "fewer than " + std::to_string(kMinCalibrationViews) + " views";
    return false;
  }
  const std::vector<std::vector<cv::Point3f>> objectPoints(views.size(), boardPoints(board));
  std::vector<std::vector<cv::Point2f>> imagePoints;
  imagePoints.reserve(views.size());
  for (const View &view : views) imagePoints.push_back(view.corners);

  Calibration solved;
  cv::Mat deviationsIntrinsics, deviationsExtrinsics, perView;
  try {
    solved.rms = cv::calibrateCamera(objectPoints, imagePoints, picture, solved.cameraMatrix, solved.distCoeffs,
                                     solved.rvecs, solved.tvecs, deviationsIntrinsics, deviationsExtrinsics, perView);
  } catch (const cv::Exception &e) {
    // Degenerate views (all in one plane through the camera, say) make the solver give up.
    error = e.err;
    return false;
  }
  if (!std::isfinite(solved.rms) || !allFinite(solved.cameraMatrix) || !allFinite(solved.distCoeffs)) {
    error = "no finite solution";
    return false;
  }
  solved.cameraMatrix.convertTo(solved.cameraMatrix, CV_64F);
  solved.distCoeffs = solved.distCoeffs.reshape(1, 1);
  solved.distCoeffs.convertTo(solved.distCoeffs, CV_64F);
  cv::Mat errors;
  perView.reshape(1, 1).convertTo(errors, CV_64F);
  solved.viewErrors.assign(errors.begin<double>(), errors.end<double>());
  result = std::move(solved);
  return true;
}

std::vector<size_t> worstViews(const std::vector<double> &viewErrors, size_t count) {
  std::vector<size_t> order(viewErrors.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return viewErrors[a] > viewErrors[b]; });
  order.resize(std::min(count, order.size()));
  return order;
}

cv::Mat boardToCamera(const Calibration &result, size_t view) {
  cv::Mat rotation;
  cv::Rodrigues(result.rvecs[view], rotation);
  cv::Mat transform = cv::Mat::eye(4, 4, CV_64F);
  rotation.convertTo(transform(cv::Rect(0, 0, 3, 3)), CV_64F);
  result.tvecs[view].reshape(1, 3).convertTo(transform(cv::Rect(3, 0, 1, 3)), CV_64F);
  return transform;
}

}  // namespace camarm::vision
