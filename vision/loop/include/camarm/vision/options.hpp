// SPDX-License-Identifier: Apache-2.0
// The command-line settings HsvTune and HueTrail share, their parsing with POSIX getopt, and the number
// parsing every vision tool uses.
#ifndef CAMARM_VISION_OPTIONS_HPP
#define CAMARM_VISION_OPTIONS_HPP

#include <functional>
#include <string>

#include <opencv2/core.hpp>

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

// What main does after parsing: run with the settings, or end at once with `exitStatus` after writing
// `errorText` to standard error and `outputText` (the help, the version) to standard output (either
// may be empty).
struct ParseOutcome {
  bool run = false;
  int exitStatus = 0;
  std::string errorText;
  std::string outputText;
};

// Numbers read as atoi and atof read them (leading blanks, a sign, digits up to the first other
// character; 0 for text that is no number), except that values beyond the type's range saturate
// instead of being undefined.
int parseIntArgument(const char *text);
float parseRateArgument(const char *text);
// "N" is N x N; "WxH" (or "WXH") is W x H.
Resolution parseResolutionArgument(const char *text);

// How one tool's command line differs from the other's.
struct ToolOptions {
  const char *program;       // the name --version prints
  const char *optionString;  // getopt's, beginning with ':'
  std::string usage;         // what -h and --help print
  // Takes the letters the common table does not know.
  std::function<void(int letter, const char *argument)> applyOwn;
  // The tool's own letters whose argument is a whole number.
  const char *wholeNumberLetters = "";
};

// Parses the whole command line with getopt_long (restarting it first, so it may be called more than
// once in a process): the common letters -i -f -s -r -d -w, the tool's own ones, -h and the long
// options --help and --version. Status 1 for every error; the last -s must name an element from 1 to
// kMaxElementSize. glibc may reorder argv. A run that goes ahead may still carry warning lines in
// errorText: one for each word that is no option (it is ignored) and one for each number option whose
// text is not a number (it keeps the value parseIntArgument and the others give it).
ParseOutcome parseCommonOptions(int argc, char **argv, CommonSettings &common, const ToolOptions &tool);

// The warning line for the argument of -`letter` when it is not written as a whole number, a number or
// a resolution (N or WxH) respectively; empty when it is.
std::string wholeNumberWarning(char letter, const char *text);
std::string rateWarning(char letter, const char *text);
std::string resolutionWarning(char letter, const char *text);

// The warning line for a word of the command line that is no option.
std::string ignoredWordWarning(const std::string &word);

// Strict number parsing for the options of the calibration tools, whose values must be what was meant:
// a whole decimal number in [low, high] and nothing else; a finite number above 0; "COLSxROWS", each in
// [low, high]. And the error text for an argument they refuse.
bool parseWholeIn(const char *text, long low, long high, int &value);
bool parsePositiveNumber(const char *text, double &value);
bool parseCountPair(const std::string &text, int low, int high, cv::Size &size);
std::string invalidArgument(const std::string &what, const char *text, char letter, const std::string &rule);

// The lines of the help for the common letters and -h.
std::string commonOptionsUsage();

}  // namespace camarm::vision

#endif  // CAMARM_VISION_OPTIONS_HPP
