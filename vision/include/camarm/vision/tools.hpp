// SPDX-License-Identifier: Apache-2.0
// The two vision tools from command line to exit status, with the outside world passed in so that
// tests run them on recorded frames and scripted keys.
#ifndef CAMARM_VISION_TOOLS_HPP
#define CAMARM_VISION_TOOLS_HPP

#include <functional>
#include <memory>
#include <ostream>

#include "camarm/vision/display.hpp"
#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/mask_pipeline.hpp"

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

// Each returns the tool's exit status. An exception that escapes a run ends it with an [ERROR] line and
// the tool's failure status (1 for HsvTune, 255 for HueTrail).
int runHsvTune(int argc, char **argv, ToolEnvironment &env);
int runHueTrail(int argc, char **argv, ToolEnvironment &env);

// HsvTune's click-to-pick: the bars around one pixel's HSV, hue +-10, saturation and value +-60, each
// clamped to its range; with `hueWrap`, a hue range that crosses 0 wraps (lowH above highH) instead.
inline constexpr int kPickHueMargin = 10;
inline constexpr int kPickSaturationMargin = 60;
inline constexpr int kPickValueMargin = 60;
HsvThresholds thresholdsAround(cv::Vec3b hsv, bool hueWrap);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HPP
