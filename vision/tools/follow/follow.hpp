// SPDX-License-Identifier: Apache-2.0
// Follow from command line to exit status: the coloured object kept at a set point of the picture by
// turning joints 1 (pan) and 2 (tilt) of the arm that carries the camera, through ServoBus.
#ifndef CAMARM_TOOLS_FOLLOW_FOLLOW_HPP
#define CAMARM_TOOLS_FOLLOW_FOLLOW_HPP

#include <optional>
#include <string>

#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::follow {

struct FollowOptions {
  camarm::vision::CommonSettings common;
  std::string colorPath = "./data/color_params.xml";      // -c
  std::string settingsPath = "./data/follow_params.xml";  // -p
  int minArea = 1000;                                     // -a
  bool headless = false;                                  // -n
  std::string csvPath;                                    // -o
  std::optional<cv::Point2d> setPoint;                    // -t X,Y; the centre of the picture when empty
  std::string device = "/dev/ttyUSB0";                    // -D
  float protocol = 2.0f;                                  // -P
  int baudRate = 1000000;                                 // -B
  bool learn = false;                                     // --learn
  std::optional<double> gain, deadBand, maxStep;          // --gain, --dead-band, --max-step
  int lostFrames = 5;                                     // --lost
};

camarm::vision::ParseOutcome parseFollowOptions(int argc, char **argv, FollowOptions &options);
std::string followUsage();

// The exit status. An exception that escapes the run ends it with an [ERROR] line and status 255.
int runFollow(int argc, char **argv, camarm::vision::ToolEnvironment &env);

}  // namespace camarm::follow

#endif  // CAMARM_TOOLS_FOLLOW_FOLLOW_HPP
