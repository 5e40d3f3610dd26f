// SPDX-License-Identifier: Apache-2.0
// Where the demo's calibration chessboard lies in the robot's frame: the pose a user would measure on
// the robot's table and write as its robot/board transform file, for CamCalib -T and -b.
#ifndef CAMARM_VISION_DEMO_ROBOT_BOARD_POSE_HPP
#define CAMARM_VISION_DEMO_ROBOT_BOARD_POSE_HPP

#include <string>

#include <opencv2/core.hpp>

namespace camarm::demo {

// The board flat on the table 0.30 m in front of the robot's base and 0.10 m to its right, its corner
// columns along the robot's y axis and its rows along x (board points in metres, the unit of the demo's
// CamCalib -q 0.025, into the robot's frame: x forward, y left, z up).
cv::Mat robotBoardPose();

// Writes robotBoardPose() to `path` with the file kind's own writer; false, with a line on standard
// error, when it cannot.
bool writeRobotBoardFile(const std::string &path);

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_ROBOT_BOARD_POSE_HPP
