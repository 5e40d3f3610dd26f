// SPDX-License-Identifier: Apache-2.0
// Command-line settings of the vision tools and their parsing with POSIX getopt.
#ifndef CAMARM_VISION_OPTIONS_HPP
#define CAMARM_VISION_OPTIONS_HPP

#include <string>

#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

// The largest structuring element -s accepts. The four morphology steps cost about the square of the
// size per pixel: at 51 they take some 90 ms on an 800x800 frame, at 2000 over a minute.
inline constexpr int kMaxElementSize = 51;

// Settings both tools share, with their compiled-in defaults.
struct CommonSettings {
  std::string intrinsicsPath = "./data/camera_calibration_params.xml";  // -i
  float frameRate = 30.0f;                                              // -f
  int elementSize = 5;                                                  // -s
  Resolution resolution;                                                // -r
  std::string source;                                                   // -d: empty means camera index 0 through V4L2
  bool hueWrap = false;                                                 // -w
};

struct HsvTuneSettings {
  CommonSettings common;
  std::string outputPath = "./data/color_params.xml";  // -o: where 's' saves
  std::string startPath;                               // -c: start the bars from this file
  bool maskedWindow = false;                           // -m: a "Masked" window with the picture's colours
};

struct HueTrailSettings {
  CommonSettings common;
  std::string colorPath = "./data/color_params.xml";  // -c
  int minArea = 1000;                                 // -a
  bool headless = false;                              // -n: no windows, no display needed
  std::string trackPath;                              // -o: one CSV line per frame
  bool markCentre = false;                            // -m: mark the current centre
};

// What main does after parsing: run with the settings, or end at once with `exitStatus` after writing
// `errorText` to standard error and `usageText` to standard output (either may be empty).
struct ParseOutcome {
  bool run = false;
  int exitStatus = 0;
  std::string errorText;
  std::string usageText;
};

inline constexpr char kHsvTuneOptions[] = ":i:f:o:s:r:d:c:wmh";
inline constexpr char kHueTrailOptions[] = ":c:f:s:a:i:r:d:o:wmnh";

// Numbers read as atoi and atof read them (leading blanks, a sign, digits up to the first other
// character; 0 for text that is no number), except that values beyond the type's range saturate
// instead of being undefined.
int parseIntArgument(const char *text);
float parseRateArgument(const char *text);
// "N" is N x N; "WxH" (or "WXH") is W x H.
Resolution parseResolutionArgument(const char *text);

// Both parse the whole command line with getopt_long (restarting it first, so they may be called more
// than once in a process); the only long option is --help, the same as -h. glibc may reorder argv.
ParseOutcome parseHsvTuneOptions(int argc, char **argv, HsvTuneSettings &settings);
ParseOutcome parseHueTrailOptions(int argc, char **argv, HueTrailSettings &settings);

std::string hsvTuneUsage();
std::string hueTrailUsage();

}  // namespace camarm::vision

#endif  // CAMARM_VISION_OPTIONS_HPP
