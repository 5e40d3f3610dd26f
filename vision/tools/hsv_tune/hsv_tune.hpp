// SPDX-License-Identifier: Apache-2.0
// HsvTune from command line to exit status: the six HSV thresholds tuned on the live picture with track
// bars, a click or a colour file, and saved for HueTrail.
#ifndef CAMARM_VISION_TOOLS_HSV_TUNE_HSV_TUNE_HPP
#define CAMARM_VISION_TOOLS_HSV_TUNE_HSV_TUNE_HPP

#include <string>

#include <opencv2/core.hpp>

#include "camarm/vision/mask_pipeline.hpp"
#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::vision {

struct HsvTuneSettings {
  CommonSettings common;
  std::string outputPath = "./data/color_params.xml";  // -o: where 's' saves
  std::string startPath;                               // -c: start the bars from this file
  bool maskedWindow = false;                           // -m: a "Masked" window with the picture's colours
};

inline constexpr char kHsvTuneOptions[] = ":i:f:o:s:r:d:c:wmh";

ParseOutcome parseHsvTuneOptions(int argc, char **argv, HsvTuneSettings &settings);
std::string hsvTuneUsage();

// The exit status. An exception that escapes the run ends it with an [ERROR] line and status 1.
int runHsvTune(int argc, char **argv, ToolEnvironment &env);

// The click-to-pick: the bars around one pixel's HSV, hue +-10, saturation and value +-60, each clamped
// to its range; with `hueWrap`, a hue range that crosses 0 wraps (lowH above highH) instead.
inline constexpr int kPickHueMargin = 10;
inline constexpr int kPickSaturationMargin = 60;
inline constexpr int kPickValueMargin = 60;
HsvThresholds thresholdsAround(cv::Vec3b hsv, bool hueWrap);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HSV_TUNE_HSV_TUNE_HPP
