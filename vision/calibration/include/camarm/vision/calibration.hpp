// SPDX-License-Identifier: Apache-2.0
// Chessboard calibration of a camera: finding the board in a frame, choosing views that add something,
// and solving for the intrinsics.
#ifndef CAMARM_VISION_CALIBRATION_HPP
#define CAMARM_VISION_CALIBRATION_HPP

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace camarm::vision {

// Fewer views do not pin down the four intrinsics and five distortion coefficients.
inline constexpr int kMinCalibrationViews = 3;

// The inner corners a board may have each way: the detector needs more than two.
inline constexpr int kMinBoardCorners = 3;
inline constexpr int kMaxBoardCorners = 50;

struct Chessboard {
  cv::Size innerCorners{9, 6};  // columns x rows of inner corners
  double squareSize = 1.0;      // in the unit of the translations
};

// The board's inner corners in its own plane (z = 0), row by row, the first corner at the origin.
std::vector<cv::Point3f> boardPoints(const Chessboard &board);

// Finds all inner corners in an 8-bit grey picture (whole-pixel accuracy; a quick test rejects pictures
// without a board early). Row by row, as boardPoints.
bool findBoard(const cv::Mat &grey, cv::Size innerCorners, std::vector<cv::Point2f> &corners);

// Moves found corners to sub-pixel accuracy, with a search window that never reaches a neighbour.
void refineCorners(const cv::Mat &grey, cv::Size innerCorners, std::vector<cv::Point2f> &corners);

struct View {
  std::vector<cv::Point2f> corners;  // sub-pixel
  long frame = 0;                    // index of the frame it came from
};

// Index of a taken view whose corners lie, on average, within 4% of the picture's diagonal of
// `corners` (the board barely moved); none when every view differs enough.
std::optional<size_t> similarView(const std::vector<View> &views, const std::vector<cv::Point2f> &corners,
                                  cv::Size picture);

struct Calibration {
  double rms = 0.0;                   // reprojection error over all corners, pixels
  cv::Mat cameraMatrix;               // 3x3 CV_64F
  cv::Mat distCoeffs;                 // 1x5 CV_64F: k1 k2 p1 p2 k3
  std::vector<double> viewErrors;     // RMS reprojection error of each view, pixels
  std::vector<cv::Mat> rvecs, tvecs;  // board pose of each view
};

// At least kMinCalibrationViews views of one picture size. False with `error` set when the solver fails
// or gives no finite result.
bool calibrate(const std::vector<View> &views, const Chessboard &board, cv::Size picture, Calibration &result,
               std::string &error);

// Indices of the `count` views with the largest errors, the worst first.
std::vector<size_t> worstViews(const std::vector<double> &viewErrors, size_t count);

// The 4x4 transform (CV_64F) that takes board points of `view` into the camera's frame.
cv::Mat boardToCamera(const Calibration &result, size_t view);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_CALIBRATION_HPP
