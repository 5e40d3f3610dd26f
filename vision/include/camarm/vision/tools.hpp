// The two vision tools from command line to exit status, with the outside world passed in so that
// tests run them on recorded frames and scripted keys.
#ifndef CAMARM_VISION_TOOLS_HPP
#define CAMARM_VISION_TOOLS_HPP

#include <functional>
#include <memory>
#include <ostream>

#include "camarm/vision/display.hpp"
#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

struct ToolEnvironment {
  std::ostream &out;  // log lines
  std::ostream &err;  // command-line errors
  std::function<std::unique_ptr<FrameSource>(const SourceSpec &, int resolution)> openSource;
  std::function<bool()> displayAvailable;
  std::function<std::unique_ptr<Display>()> makeDisplay;
  std::function<double()> nowMs;
};

// Standard output and error, real cameras and files, HighGUI, the steady clock.
ToolEnvironment systemEnvironment();

inline constexpr char kNoDisplayLine[] =
    "[ERROR] No display available: DISPLAY is not set or its X server does not accept connections";

int runHsvTune(int argc, char **argv, ToolEnvironment &env);
int runHueTrail(int argc, char **argv, ToolEnvironment &env);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HPP
