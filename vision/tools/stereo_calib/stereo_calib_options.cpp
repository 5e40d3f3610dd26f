// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "camarm/vision/calibration.hpp"
#include "camarm/vision/calibration_text.hpp"
#include "camarm/vision/getopt_loop.hpp"
#include "stereo_calib.hpp"

namespace camarm::vision {
namespace {

// The pair's solver grows with the cube of the views, as the single camera's does.
constexpr int kMaxStereoViews = 50;

// The settings of one option letter; the error text when its argument is not acceptable.
std::string apply(int letter, const char *argument, StereoCalibSettings &settings) {
  // The cases for p, q and k check their argument and return the error text at once. The other
  // cases only store a value, so they have no error path here; rules that span several options are
  // checked after the loop.
  switch (letter) {
    case 'd':
      settings.sources.left = argument;
      break;
    case 'e':
      settings.sources.right = argument;
      break;
    case 'S':
      settings.sources.sideBySide = true;
      break;
    case 'r':
      settings.sources.resolution = parseResolutionArgument(argument);
      break;
    case 'o':
      settings.outputPath = argument;
      break;
    case 'i':
      settings.leftIntrinsicsPath = argument;
      break;
    case 'j':
      settings.rightIntrinsicsPath = argument;
      break;
    case 'n':
      settings.headless = true;
      break;
    case 'p':
      // Both counts must lie within the same limits, which the message prints as 3 to 50. With `-p
      // 2x6` the columns are too few, so the option is refused although 6 is fine.
      if (!parseCountPair(argument, kMinBoardCorners, kMaxBoardCorners, settings.innerCorners))
        return invalidArgument("chessboard size", argument, 'p', boardSizeRule());
      break;
    case 'q':
      if (!parsePositiveNumber(argument, settings.squareSize))
        return invalidArgument("square size", argument, 'q', "it must be a number above 0");
      break;
    case 'k':
      // The maximum goes to the parser and to the rule text alike, so the message states the range
      // that was really applied: `-k 2` is answered with "from 3 to 50".
      if (!parseWholeIn(argument, kMinCalibrationViews, kMaxStereoViews, settings.views))
        return invalidArgument("view count", argument, 'k', viewCountRule(kMaxStereoViews));
      break;
    // A letter without a case changes nothing and reports no error. A letter added to
    // kStereoCalibOptions therefore needs a case here, unless stopAt ends the parsing for it.
    default:
      break;
  }
  return {};
}

// A later save would replace an earlier one.
std::string sameFileProblem(const StereoCalibSettings &settings) {
  // The paths are held by reference, so the table is only usable while `settings` lives. Its order
  // also fixes which letter is named first in the message.
  const struct {
    char letter;
    const std::string &path;
  } files[] = {{'o', settings.outputPath}, {'i', settings.leftIntrinsicsPath}, {'j', settings.rightIntrinsicsPath}};
  // Compares -o with -i, -o with -j and -i with -j, once each. Empty paths are skipped, otherwise
  // leaving out both -i and -j would count as a clash. The default of -o takes part too, so `-j
  // ./data/stereo_params.xml` alone is refused.
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = a + 1; b < 3; ++b)
      if (!files[a].path.empty() && files[a].path == files[b].path)
        return std::string("Options -") + files[a].letter + " and -" + files[b].letter + " name the same file `" +
               files[a].path + "'.\n";
  return {};
}

}  // namespace

// The defaults and the range of -k are written out as literals, so they must be changed together
// with StereoCalibSettings and kMaxStereoViews.
std::string stereoCalibUsage() {
  return "Usage: StereoCalib [options]\n"
         "Calibrate a stereo camera rig from views of a printed chessboard seen by both cameras at once, and\n"
         "save both cameras' intrinsics, the rectification maps and Q in the stereo rig file.\n"
         "\n"
         "Options:\n"
         "  -d SOURCE  the left camera: camera index (2), device (/dev/video2), video file, image sequence\n"
         "             (frames/%04d.png) or still image (default camera 0); with -S, both cameras\n"
         "  -e SOURCE  the right camera, as -d\n"
         "  -S         one side-by-side source in -d: the left picture in the left half of each frame\n"
         "  -r SIZE    resolution requested from each camera (of the whole frame with -S): N for NxN, or\n"
         "             WIDTHxHEIGHT (default 800)\n"
         "  -p CxR     inner corners of the chessboard, columns x rows (default 9x6)\n"
         "  -q SIZE    side of one square, the unit of the baseline and of depths (default 1)\n"
         "  -k N       views to collect, 3 to 50 (default 15)\n"
         "  -o FILE    stereo rig file to write (default ./data/stereo_params.xml)\n"
         "  -i FILE    also write the left camera's intrinsics file\n"
         "  -j FILE    also write the right camera's intrinsics file\n"
         "  -n         headless: no window; views are taken from the pairs where the board is found in both\n"
         "             pictures and has moved since the views before, until N views or the end of a file\n"
         "  -h, --help print this help and exit\n"
         "\n"
         "Keys (in \"Left\" or \"Right\"): SPACE take a view, ENTER calibrate and save, ESC quit.\n"
         "\n"
         "Exit status: 0 stereo rig saved, 1 command-line error or no display, 2 not enough usable views,\n"
         "3 a file could not be written, 255 a source does not open (or an unexpected failure).\n";
}

// Writes into `settings` while it reads, so after a stop they may be half filled; use them only
// when the outcome's `run` is true. A repeated option overwrites its earlier value.
ParseOutcome parseStereoCalibOptions(int argc, char **argv, StereoCalibSettings &settings) {
  // getopt keeps its position in global variables. Without the restart a second parse in the same
  // process, as in the tests, would continue where the first one ended.
  restartOptionParsing();
  int letter = 0;
  while ((letter = nextOption(argc, argv, kStereoCalibOptions)) != -1) {
    if (std::optional<ParseOutcome> stop = stopAt(letter, argv, kStereoOptionError, "StereoCalib", stereoCalibUsage()))
      return *stop;
    // -S and -n take no argument, so their cases in apply must not read `optarg`.
    std::string error = apply(letter, optarg, settings);
    if (!error.empty()) return stopWith(kStereoOptionError, std::move(error));
  }
  // After the loop `optind` points at the first word that is not an option; `-S extra` ends here
  // with `extra`.
  if (optind < argc) return stopWith(kStereoOptionError, std::string("Unexpected argument `") + argv[optind] + "'.\n");
  // These checks wait until the whole command line is read, because -e and -S may come in either
  // order. The second check runs only when the first finds nothing, so one problem is reported at
  // a time.
  std::string problem = pairSourcesProblem(settings.sources);
  if (problem.empty()) problem = sameFileProblem(settings);
  if (!problem.empty()) return stopWith(kStereoOptionError, std::move(problem));
  ParseOutcome outcome;
  outcome.run = true;
  return outcome;
}

}  // namespace camarm::vision
