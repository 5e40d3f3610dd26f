// SPDX-License-Identifier: Apache-2.0
#include "robot_board_pose.hpp"

#include <iostream>

#include <camarm/robot_transforms.hpp>

namespace camarm::demo {

cv::Mat robotBoardPose() {
  // Columns: the board's x, y and z axes in the robot's frame; z points down into the table, so that
  // the rotation is proper with x and y swapped.
  return (cv::Mat_<double>(4, 4) << 0, 1, 0, 0.30,  //
          1, 0, 0, -0.10,                           //
          0, 0, -1, 0,                              //
          0, 0, 0, 1);
}

bool writeRobotBoardFile(const std::string &path) {
  const camarm::FileResult result = camarm::writeRobotBoardTransform(path, robotBoardPose());
  if (result.done()) return true;
  std::cerr << "make_demo_clip: cannot write " << path << ": " << result.reason << "\n";
  return false;
}

}  // namespace camarm::demo
