// SPDX-License-Identifier: Apache-2.0
// The outside world of a vision tool, passed in from main so that tests run the tools on recorded
// frames and scripted keys.
#ifndef CAMARM_VISION_TOOL_ENVIRONMENT_HPP
#define CAMARM_VISION_TOOL_ENVIRONMENT_HPP

#include <functional>
#include <memory>
#include <ostream>

#include "camarm/vision/display.hpp"
#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

struct ToolEnvironment {
  std::ostream &out;  // log lines
  std::ostream &err;  // command-line errors
  // `log` takes the source's own lines (a refused frame).
  std::function<std::unique_ptr<FrameSource>(const FrameSourceRequest &, Resolution, std::ostream &log)> openSource;
  std::function<bool()> displayAvailable;
  std::function<std::unique_ptr<Display>()> makeDisplay;
  std::function<double()> nowMs;
  // HueTrail -n: the display of a run without windows.
  std::function<std::unique_ptr<Display>()> makeHeadless = makeHeadlessDisplay;
};

// Standard output and error, real cameras and files, HighGUI (or no windows), the steady clock.
ToolEnvironment systemEnvironment();

inline constexpr char kNoDisplayLine[] =
    "[ERROR] No display available: DISPLAY is not set or its X server does not accept connections";

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOL_ENVIRONMENT_HPP
