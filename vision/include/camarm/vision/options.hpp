// Command-line settings of the vision tools and their parsing with POSIX getopt.
#ifndef CAMARM_VISION_OPTIONS_HPP
#define CAMARM_VISION_OPTIONS_HPP

#include <string>

namespace camarm::vision {

// Settings both tools share, with their compiled-in defaults.
struct CommonSettings {
  std::string intrinsicsPath = "./data/camera_calibration_params.xml";  // -i
  float frameRate = 30.0f;                                              // -f
  int elementSize = 5;                                                  // -s
  int resolution = 800;                                                 // -r
  std::string source;                                                   // -d: empty means camera index 0 through V4L2
  bool hueWrap = false;                                                 // -w
};

struct HsvTuneSettings {
  CommonSettings common;
  std::string outputPath = "./data/color_params.xml";  // -o: where 's' saves
  std::string startPath;                               // -c: start the bars from this file
};

struct HueTrailSettings {
  CommonSettings common;
  std::string colorPath = "./data/color_params.xml";  // -c
  int minArea = 1000;                                 // -a
};

// What main does after parsing: run with the settings, or end at once with `exitStatus` after writing
// `errorText` to standard error and `usageText` to standard output (either may be empty).
struct ParseOutcome {
  bool run = false;
  int exitStatus = 0;
  std::string errorText;
  std::string usageText;
};

inline constexpr char kHsvTuneOptions[] = ":i:f:o:s:r:d:c:wh";
inline constexpr char kHueTrailOptions[] = ":c:f:s:a:i:r:d:wh";

// Both parse the whole command line with getopt (restarting it first, so they may be called more than
// once in a process). glibc's getopt may reorder argv.
ParseOutcome parseHsvTuneOptions(int argc, char **argv, HsvTuneSettings &settings);
ParseOutcome parseHueTrailOptions(int argc, char **argv, HueTrailSettings &settings);

std::string hsvTuneUsage();
std::string hueTrailUsage();

}  // namespace camarm::vision

#endif  // CAMARM_VISION_OPTIONS_HPP
