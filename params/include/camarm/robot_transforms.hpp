// SPDX-License-Identifier: Apache-2.0
// The files that hold one rigid transform into the robot's frame, read with a check of that transform:
//
// Robot/board transform file: robotBoardTransform, the pose of a calibration chessboard in the robot's
// frame, as the user measured it. A 4x4 CV_64F rigid transform that takes board points (in the board's
// square units, the first inner corner at the origin, x along the corner columns, y along the rows)
// into the robot's frame.
//
// Robot/camera transform file: robotCamTransform (written by param_file.hpp's writer, which checks
// nothing), a transform that takes points in the camera's frame into the robot's.
//
// Unlike the other kinds these are checked, since a wrong pose would silently move everything the
// robot does with it: the readers refuse, and the board's writer does not write, a matrix that is not
// 4x4 CV_64F, holds a value that is not finite, or is not rigid (last row other than 0 0 0 1, a
// rotation part that is not orthonormal within kRigidTolerance, or one that mirrors). A refusal is
// UnusableContent with the key and the reason; the output is then left as it was.
#ifndef CAMARM_ROBOT_TRANSFORMS_HPP
#define CAMARM_ROBOT_TRANSFORMS_HPP

#include <string>

#include <opencv2/core.hpp>

#include "camarm/param_file.hpp"

namespace camarm {

// Each entry of R^T R may differ from the identity's by this much: a rotation typed by hand with four
// decimals passes, a scaled or sheared one does not.
inline constexpr double kRigidTolerance = 1e-3;

// Why `transform` is not a usable rigid transform; empty when it is.
std::string rigidTransformProblem(const cv::Mat &transform);

FileResult readRobotBoardTransform(const std::string &path, cv::Mat &robotBoardTransform);
FileResult writeRobotBoardTransform(const std::string &path, const cv::Mat &robotBoardTransform);

FileResult readRobotCameraTransform(const std::string &path, cv::Mat &robotCamTransform);

}  // namespace camarm

#endif  // CAMARM_ROBOT_TRANSFORMS_HPP
