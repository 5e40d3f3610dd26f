// SPDX-License-Identifier: Apache-2.0
// HueTrail from command line to exit status: the object the colour thresholds select, followed through
// the frames, its path drawn over the picture or written as CSV.
#ifndef CAMARM_VISION_TOOLS_HUE_TRAIL_HUE_TRAIL_HPP
#define CAMARM_VISION_TOOLS_HUE_TRAIL_HUE_TRAIL_HPP

#include <string>

#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::vision {

struct HueTrailSettings {
  CommonSettings common;
  std::string colorPath = "./data/color_params.xml";  // -c
  int minArea = 1000;                                 // -a
  bool headless = false;                              // -n: no windows, no display needed
  std::string trackPath;                              // -o: one CSV line per frame
  bool markCentre = false;                            // -m: mark the current centre
};

inline constexpr char kHueTrailOptions[] = ":c:f:s:a:i:r:d:o:wmnh";

ParseOutcome parseHueTrailOptions(int argc, char **argv, HueTrailSettings &settings);
std::string hueTrailUsage();

// The exit status. An exception that escapes the run ends it with an [ERROR] line and status 255.
int runHueTrail(int argc, char **argv, ToolEnvironment &env);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HUE_TRAIL_HUE_TRAIL_HPP
