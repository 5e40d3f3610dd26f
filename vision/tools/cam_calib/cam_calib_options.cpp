// SPDX-License-Identifier: Apache-2.0
#include "cam_calib.hpp"

#include <unistd.h>

#include <optional>

#include "camarm/vision/calibration_text.hpp"
#include "camarm/vision/getopt_loop.hpp"

namespace camarm::vision {
namespace {

// The settings of one option letter; the error text when its argument is not acceptable.
std::string apply(int letter, const char *argument, CamCalibSettings &settings) {
  // Only the letters that take an argument may read `argument`; -n has none. A refused argument
  // ends the parsing, so settings filled up to that point are not used.
  switch (letter) {
    case 'd':
      settings.source = argument;
      break;
    case 'o':
      settings.outputPath = argument;
      break;
    case 't':
      settings.transformPath = argument;
      break;
    case 'T':
      settings.robotCameraPath = argument;
      break;
    case 'b':
      settings.robotBoardPath = argument;
      break;
    case 'n':
      settings.headless = true;
      break;
    case 'p':
      if (!parseCountPair(argument, kMinBoardCorners, kMaxBoardCorners, settings.innerCorners))
        return invalidArgument("chessboard size", argument, 'p', boardSizeRule());
      break;
    case 'q':
      if (!parsePositiveNumber(argument, settings.squareSize))
        return invalidArgument("square size", argument, 'q', "it must be a number above 0");
      break;
    case 'k':
      // The lower bound matters to the interactive mode as well: reaching this count starts a
      // calibration without a further check of the minimum.
      if (!parseWholeIn(argument, kMinCalibrationViews, kMaxCalibrationViews, settings.views))
        return invalidArgument("view count", argument, 'k', viewCountRule(kMaxCalibrationViews));
      break;
    case 'r':
      // Has no error path here; parseCamCalibOptions collects the warning about a doubtful size
      // separately.
      settings.resolution = parseResolutionArgument(argument);
      break;
    // stopAt sees each letter first; one that passes it without a case here changes nothing.
    default:
      break;
  }
  return {};
}

// A later save would replace an earlier one; -T and -b make sense only together.
std::optional<std::string> conflict(const CamCalibSettings &settings) {
  // The paths are compared as typed. With `-o a.xml -t a.xml` the text reads: Options -o and -t
  // name the same file `a.xml'.
  const auto same = [](const char *first, const char *second, const std::string &path) {
    return std::string("Options -") + first + " and -" + second + " name the same file `" + path + "'.\n";
  };
  // The default output path takes part too, so -t with that same path is refused even when -o is
  // not given.
  if (settings.transformPath == settings.outputPath) return same("o", "t", settings.outputPath);
  // Differing emptiness means that exactly one of the two was given; the text then names the one
  // that is missing.
  if (settings.robotCameraPath.empty() != settings.robotBoardPath.empty())
    return std::string(settings.robotCameraPath.empty() ? "Option -b needs -T" : "Option -T needs -b") +
           " (the robot/camera transform is made from the robot/board transform).\n";
  // From here on both -T and -b are set. An omitted -t is an empty path and cannot equal either of
  // them, so the tests below need no extra check for it.
  if (settings.robotCameraPath.empty()) return std::nullopt;
  if (settings.robotCameraPath == settings.outputPath) return same("o", "T", settings.outputPath);
  if (settings.robotCameraPath == settings.transformPath) return same("t", "T", settings.transformPath);
  // The board's file is read before and must survive the saves.
  if (settings.robotBoardPath == settings.outputPath) return same("o", "b", settings.outputPath);
  if (settings.robotBoardPath == settings.transformPath) return same("t", "b", settings.transformPath);
  // Saving over the -b file would leave a robot/camera transform where the next run expects the
  // robot/board one.
  if (settings.robotCameraPath == settings.robotBoardPath) return same("T", "b", settings.robotBoardPath);
  return std::nullopt;
}

}  // namespace

// The limits and defaults stand here as plain text, so they must be changed together with
// kMaxCalibrationViews, the minimum view count, the initial values in CamCalibSettings and the
// letters in kCamCalibOptions.
std::string camCalibUsage() {
  return "Usage: CamCalib [options]\n"
         "Calibrate a camera from views of a printed chessboard and save its intrinsics (camera matrix\n"
         "and distortion coefficients) in the file HsvTune and HueTrail load.\n"
         "\n"
         "Options:\n"
         "  -d SOURCE  camera index (2), device (/dev/video2), video file, image sequence (frames/%04d.png)\n"
         "             or still image (default camera 0)\n"
         "  -r SIZE    resolution requested from the camera: N for NxN, or WIDTHxHEIGHT (default 800);\n"
         "             calibrate at the resolution the other tools will use\n"
         "  -p CxR     inner corners of the chessboard, columns x rows (default 9x6)\n"
         "  -q SIZE    side of one square, in the unit wanted for the board's translations (default 1)\n"
         "  -k N       views to collect, 3 to 50 (default 15)\n"
         "  -o FILE    camera intrinsics file to write (default ./data/camera_calibration_params.xml)\n"
         "  -t FILE    also write the camera/chessboard calibration file of the last view\n"
         "  -T FILE    also write the robot/camera transform file, from the last view and -b\n"
         "  -b FILE    the robot/board transform file: where the board of the last view lies in the\n"
         "             robot's frame, in the unit of -q (needed by -T, and only by it)\n"
         "  -n         headless: no window; views are taken from the frames where the board is found and\n"
         "             has moved since the views before, until N views or the end of a file source\n"
         "  -h, --help print this help and exit\n"
         "\n"
         "Keys (in \"Original\"): SPACE take a view, ENTER calibrate and save, ESC quit.\n"
         "\n"
         "Exit status: 0 intrinsics saved, 1 command-line error or no display, 2 not enough usable views,\n"
         "3 a file could not be written or the -b file not used, 255 the source does not open (or an\n"
         "unexpected failure).\n";
}

// Applies the options in the order given, so the last of a repeated letter wins, and stops at the
// first error. After an error `settings` may be partly filled and must not be used.
ParseOutcome parseCamCalibOptions(int argc, char **argv, CamCalibSettings &settings) {
  // getopt keeps its position in global variables; without a restart, a second parse in the same
  // process would go on where the first one ended.
  restartOptionParsing();
  std::string warnings;  // -r keeps the reading the other tools give it
  int letter = 0;
  while ((letter = nextOption(argc, argv, kCamCalibOptions)) != -1) {
    if (std::optional<ParseOutcome> stop = stopAt(letter, argv, kCalibOptionError, "CamCalib", camCalibUsage()))
      return *stop;
    std::string error = apply(letter, optarg, settings);
    if (!error.empty()) return stopWith(kCalibOptionError, std::move(error));
    // optarg still belongs to this letter, because nextOption has not been called again.
    if (letter == 'r') warnings += resolutionWarning('r', optarg);
  }
  // After the loop optind is the index of the first argument that is not an option; this tool
  // takes none.
  if (optind < argc) return stopWith(kCalibOptionError, std::string("Unexpected argument `") + argv[optind] + "'.\n");
  // Checked once all letters are read, so the result does not depend on the order in which the
  // options were given.
  if (std::optional<std::string> error = conflict(settings)) return stopWith(kCalibOptionError, std::move(*error));
  ParseOutcome outcome;
  outcome.run = true;
  // errorText can be filled although `run` is true: it then carries warnings, not a reason to
  // stop.
  outcome.errorText = std::move(warnings);
  return outcome;
}

}  // namespace camarm::vision
