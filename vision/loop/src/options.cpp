// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/options.hpp"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "camarm/version.hpp"
#include "camarm/vision/getopt_loop.hpp"

namespace camarm::vision {
namespace {

std::string formatLine(const char *format, int value) {
  char line[64];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

// getopt reports an unknown option character through optopt, as a plain char: bytes above 127 come
// back negative here, so they are taken as unsigned before isprint and the hexadecimal code.
std::string unknownOptionLine(int optionCharacter) {
  const int code = static_cast<unsigned char>(optionCharacter);
  if (std::isprint(code)) return formatLine("Unknown option `-%c'.\n", code);
  return formatLine("Unknown option character `\\x%x'.\n", code);
}

// getopt_long reports an unknown long option with optopt 0; the word itself says more.
std::string unknownLongOptionLine(const char *word) {
  const std::string name(word);
  return "Unknown option `" + name.substr(0, name.find('=')) + "'.\n";
}

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, kVersionOption}, {nullptr, 0, nullptr, 0}};

}  // namespace

void restartOptionParsing() {
  optind = 0;  // glibc: a full restart, also of its internal state
}

int nextOption(int argc, char **argv, const char *optionString) {
  return getopt_long(argc, argv, optionString, kLongOptions, nullptr);
}

ParseOutcome stopWith(int status, std::string errorText, std::string outputText) {
  ParseOutcome outcome;
  outcome.exitStatus = status;
  outcome.errorText = std::move(errorText);
  outcome.outputText = std::move(outputText);
  return outcome;
}

std::optional<ParseOutcome> stopAt(int letter, char **argv, int errorStatus, const char *program,
                                   const std::string &usage) {
  if (letter == ':') return stopWith(errorStatus, formatLine("Option -%c requires an argument.\n", optopt));
  // An unknown long option, or --version with an argument.
  if (letter == '?' && (optopt == 0 || optopt == kVersionOption))
    return stopWith(errorStatus, unknownLongOptionLine(argv[optind - 1]));
  if (letter == '?') return stopWith(errorStatus, unknownOptionLine(optopt));
  if (letter == 'h') return stopWith(0, {}, usage);
  if (letter == kVersionOption) return stopWith(0, {}, std::string(program) + " " + camarm::kVersion + "\n");
  return std::nullopt;
}

namespace {

bool applyCommonOption(int letter, const char *argument, CommonSettings &settings) {
  switch (letter) {
    case 'i':
      settings.intrinsicsPath = argument;
      return true;
    case 'f':
      settings.frameRate = parseRateArgument(argument);
      return true;
    case 's':
      settings.elementSize = parseIntArgument(argument);
      return true;
    case 'r':
      settings.resolution = parseResolutionArgument(argument);
      return true;
    case 'd':
      settings.source = argument;
      return true;
    case 'w':
      settings.hueWrap = true;
      return true;
    default:
      return false;
  }
}

// The element must be at least one pixel wide; text that is not a number gives 0, so one test rejects
// both. Done after the whole line is parsed because the last -s counts.
bool elementSizeValid(const CommonSettings &settings) {
  return settings.elementSize >= 1 && settings.elementSize <= kMaxElementSize;
}

std::string elementSizeError(const std::string &text) {
  return "Invalid structuring-element size `" + text + "' for -s: it must be a whole number from 1 to " +
         std::to_string(kMaxElementSize) + ".\n";
}

constexpr char kCommonUsage[] =
    "  -i FILE    camera intrinsics file (default ./data/camera_calibration_params.xml)\n"
    "  -f RATE    frame rate in frames per second (default 30; 0 or below: one frame per key press)\n"
    "  -s SIZE    side of the elliptic structuring element in pixels, 1 to 51 (default 5)\n"
    "  -r PIXELS  resolution requested from the camera: N for N x N, or WIDTHxHEIGHT (default 800)\n"
    "  -d SOURCE  camera index (2), device (/dev/video2), video file, image sequence (frames/%04d.png)\n"
    "             or still image; a file source starts again at its end (default camera 0)\n"
    "  -w         hue wrap-around: with lowH above highH, hue >= lowH or hue <= highH passes\n"
    "  -h, --help print this help and exit\n"
    "Frames larger than 8192 pixels a side or 8192x4320 pixels in all are refused.\n";

// strtol's reading of `text` (it saturates at LONG_MIN and LONG_MAX), saturated again to int; `end`
// gets the first character after the number.
int saturatedInt(const char *text, char **end) {
  const long value = std::strtol(text, end, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// atoi and atof skip leading white space; so does the test of whether a text is all number.
const char *skipBlanks(const char *text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The end of a whole number (a sign, then digits) at `text`, or null when none starts there.
const char *wholeNumberEnd(const char *text) {
  if (*text == '+' || *text == '-') ++text;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return nullptr;
  while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
  return text;
}

bool isWholeNumber(const char *text) {
  const char *end = wholeNumberEnd(skipBlanks(text));
  return end != nullptr && *end == '\0';
}

bool isNumber(const char *text) {
  const char *start = skipBlanks(text);
  char *end = nullptr;
  (void)std::strtod(start, &end);
  return end != start && *end == '\0';
}

bool isResolution(const char *text) {
  const char *end = wholeNumberEnd(skipBlanks(text));
  // As parseResolutionArgument reads it: a height starts with a digit.
  if (end != nullptr && (*end == 'x' || *end == 'X'))
    end = std::isdigit(static_cast<unsigned char>(end[1])) ? wholeNumberEnd(end + 1) : nullptr;
  return end != nullptr && *end == '\0';
}

std::string notANumberLine(char letter, const char *text, const std::string &what, const std::string &taken) {
  return std::string("Warning: `") + text + "' for -" + letter + " is not " + what + "; it counts as " + taken + ".\n";
}

bool isExistingFile(const std::string &word) {
  struct stat info {};
  return ::stat(word.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The warning for the argument of a number option, empty for any other letter.
std::string numberWarning(int letter, const char *argument, const char *wholeNumberLetters) {
  if (letter == 'f') return rateWarning('f', argument);
  if (letter == 'r') return resolutionWarning('r', argument);
  const bool wholeNumber = letter == 's' || (letter > 0 && letter < 128 && std::strchr(wholeNumberLetters, letter));
  return wholeNumber ? wholeNumberWarning(static_cast<char>(letter), argument) : std::string();
}

}  // namespace

std::string wholeNumberWarning(char letter, const char *text) {
  if (isWholeNumber(text)) return {};
  return notANumberLine(letter, text, "a whole number", std::to_string(parseIntArgument(text)));
}

std::string rateWarning(char letter, const char *text) {
  if (isNumber(text)) return {};
  char value[48];
  std::snprintf(value, sizeof value, "%g", static_cast<double>(parseRateArgument(text)));
  return notANumberLine(letter, text, "a number", value);
}

std::string resolutionWarning(char letter, const char *text) {
  if (isResolution(text)) return {};
  const Resolution taken = parseResolutionArgument(text);
  return notANumberLine(letter, text, "a resolution (N or WIDTHxHEIGHT)",
                        std::to_string(taken.width) + "x" + std::to_string(taken.height));
}

std::string ignoredWordWarning(const std::string &word) {
  std::string line = "Warning: `" + word + "' is no option and is ignored";
  if (isExistingFile(word)) line += "; did you mean -d " + word + "?";
  return line + "\n";
}

int parseIntArgument(const char *text) {
  return saturatedInt(text, nullptr);
}

float parseRateArgument(const char *text) {
  const double value = std::strtod(text, nullptr);  // saturates at plus or minus HUGE_VAL
  // A finite double beyond the float range has no float value; infinity has.
  if (std::fabs(value) > FLT_MAX) return std::signbit(value) ? -INFINITY : INFINITY;
  return static_cast<float>(value);
}

Resolution parseResolutionArgument(const char *text) {
  char *end = nullptr;
  const int first = saturatedInt(text, &end);
  if (end != text && (*end == 'x' || *end == 'X') && std::isdigit(static_cast<unsigned char>(end[1])))
    return Resolution{first, saturatedInt(end + 1, nullptr)};
  return Resolution{first, first};
}

ParseOutcome parseCommonOptions(int argc, char **argv, CommonSettings &common, const ToolOptions &tool) {
  restartOptionParsing();
  std::string lastElementSizeText, warnings;
  int letter = 0;
  while ((letter = nextOption(argc, argv, tool.optionString)) != -1) {
    if (std::optional<ParseOutcome> stop = stopAt(letter, argv, 1, tool.program, tool.usage)) return *stop;
    if (letter == 's') lastElementSizeText = optarg;
    if (optarg != nullptr) warnings += numberWarning(letter, optarg, tool.wholeNumberLetters);
    if (applyCommonOption(letter, optarg, common)) continue;
    tool.applyOwn(letter, optarg);
  }
  if (!elementSizeValid(common)) return stopWith(1, elementSizeError(lastElementSizeText));
  for (int word = optind; word < argc; ++word) warnings += ignoredWordWarning(argv[word]);
  ParseOutcome outcome;
  outcome.run = true;
  outcome.errorText = std::move(warnings);
  return outcome;
}

std::string commonOptionsUsage() {
  return kCommonUsage;
}

bool parseWholeIn(const char *text, long low, long high, int &value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parsePositiveNumber(const char *text, double &value) {
  char *end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed) || !(parsed > 0.0)) return false;
  value = parsed;
  return true;
}

bool parseCountPair(const std::string &text, int low, int high, cv::Size &size) {
  const std::string::size_type x = text.find('x');
  if (x == std::string::npos) return false;
  int cols = 0, rows = 0;
  if (!parseWholeIn(text.substr(0, x).c_str(), low, high, cols) ||
      !parseWholeIn(text.substr(x + 1).c_str(), low, high, rows))
    return false;
  size = cv::Size(cols, rows);
  return true;
}

std::string invalidArgument(const std::string &what, const char *text, char letter, const std::string &rule) {
  return "Invalid " + what + " `" + text + "' for -" + letter + ": " + rule + ".\n";
}

}  // namespace camarm::vision
