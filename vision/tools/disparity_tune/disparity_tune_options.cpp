// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstring>
#include <vector>

#include "camarm/vision/getopt_loop.hpp"
#include "disparity_tune.hpp"

namespace camarm::vision {
namespace {

// Turns a command line into DisparityTuneSettings, or into an outcome that stops the run with a
// message and a status. takeOnce() goes first and lifts --once out, because the short option
// string has no letter for it. The words left over go through getopt letter by letter, and apply()
// stores each value. Stray words and the choice of sources are checked last, when the whole line
// has been read.
constexpr char kOnce[] = "--once";

// `argument` is null for -S, whose case does not read it. An option given twice keeps its last
// value, and letters without a case change nothing.
void apply(int letter, const char *argument, DisparityTuneSettings &settings) {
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
    case 'c':
      settings.rigPath = argument;
      break;
    case 'o':
      settings.outputPath = argument;
      break;
    case 'l':
      settings.startPath = argument;
      break;
    default:
      break;
  }
}

// Whether the short option `letter` takes an argument.
bool takesArgument(char letter) {
  // The search starts after the leading colon, which is a flag for getopt and not an option; a
  // letter takes an argument when a colon follows it in the string.
  const char *at = std::strchr(kDisparityTuneOptions + 1, letter);
  return letter != ':' && at != nullptr && at[1] == ':';
}

// The command line without --once and its argument, which go into `oncePath`; the error text when
// --once has no argument. The words that are arguments of short options are left as they are.
std::string takeOnce(int argc, char **argv, std::vector<char *> &rest, std::string &oncePath) {
  rest.assign(argv, argv + 1);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // From "--" on the words are copied unread, so a later --once reaches the parser as a plain
    // word and is refused there.
    if (word == "--") {
      rest.insert(rest.end(), argv + i, argv + argc);
      break;
    }
    if (word == kOnce) {
      if (i + 1 >= argc) return "Option --once requires an argument.\n";
      oncePath = argv[++i];
      continue;
    }
    if (word.rfind(std::string(kOnce) + "=", 0) == 0) {
      oncePath = word.substr(std::strlen(kOnce) + 1);
      if (oncePath.empty()) return "Option --once requires an argument.\n";
      continue;
    }
    rest.push_back(argv[i]);
    // "-c" alone takes the next word whatever it is; "-Sc" too, "-cFILE" does not.
    if (word.size() >= 2 && word[0] == '-' && word[1] != '-' && takesArgument(word.back()) && i + 1 < argc) {
      // The last letter may itself belong to an argument: "-cfile" ends in e, which takes one, but
      // c comes before it and has already claimed "file". The next word is therefore kept as an
      // argument only when no earlier letter takes one.
      bool attached = false;
      for (size_t c = 1; c + 1 < word.size(); ++c) attached = attached || takesArgument(word[c]);
      if (!attached) rest.push_back(argv[++i]);
    }
  }
  // getopt expects a null pointer after the last word, as in a real argv; the caller leaves it out
  // of its count.
  rest.push_back(nullptr);
  return {};
}

}  // namespace

// The help test looks for two spaces, the option and one more space, so a new option needs a line
// in the same layout.
std::string disparityTuneUsage() {
  return "Usage: DisparityTune [options]\n"
         "Tune the eleven settings of the block matcher on the rectified pictures of a stereo rig with track\n"
         "bars, and save them in the disparity parameter file.\n"
         "\n"
         "Options:\n"
         "  -d SOURCE     the left camera: camera index (2), device (/dev/video2), video file, image sequence\n"
         "                (frames/%04d.png) or still image (default camera 0); with -S, both cameras\n"
         "  -e SOURCE     the right camera, as -d\n"
         "  -S            one side-by-side source in -d: the left picture in the left half of each frame\n"
         "  -r SIZE       resolution requested from each camera (of the whole frame with -S): N for NxN, or\n"
         "                WIDTHxHEIGHT (default 800)\n"
         "  -c FILE       stereo rig file (default ./data/stereo_params.xml)\n"
         "  -o FILE       disparity parameter file that s writes (default ./data/disparity_params.xml)\n"
         "  -l FILE       start the bars from this disparity parameter file\n"
         "  --once FILE   no window: write the disparity of the first pair, with the settings of -l, as a\n"
         "                16-bit PNG of the matcher's fixed-point values (16 per pixel; 0 where none)\n"
         "  -h, --help    print this help and exit\n"
         "\n"
         "Keys (in any window): s save, ESC quit. The point under the pointer in \"Disparity\" (or the point\n"
         "clicked last) shows its disparity and depth in the window's status line.\n"
         "\n"
         "Exit status: 0 done, 1 command-line error or no display, 2 the rig or the -l file not loaded,\n"
         "3 the --once picture not written, 255 a source does not open (or an unexpected failure).\n";
}

ParseOutcome parseDisparityTuneOptions(int argc, char **argv, DisparityTuneSettings &settings) {
  std::vector<char *> rest;
  std::string error = takeOnce(argc, argv, rest, settings.oncePath);
  if (!error.empty()) return stopWith(kDisparityOptionError, std::move(error));
  const int count = static_cast<int>(rest.size()) - 1;
  // getopt keeps its place in global variables, so a process that parses several command lines, as
  // the tests do, has to start afresh here.
  restartOptionParsing();
  int letter = 0;
  while ((letter = nextOption(count, rest.data(), kDisparityTuneOptions)) != -1) {
    if (std::optional<ParseOutcome> stop =
            stopAt(letter, rest.data(), kDisparityOptionError, "DisparityTune", disparityTuneUsage()))
      return *stop;
    apply(letter, optarg, settings);
  }
  // optind now stands at the first word that is neither an option nor an option's argument.
  if (optind < count)
    return stopWith(kDisparityOptionError, std::string("Unexpected argument `") + rest[optind] + "'.\n");
  // This waits for the end of the loop because -S, -d and -e may come in any order.
  std::string problem = pairSourcesProblem(settings.sources);
  if (!problem.empty()) return stopWith(kDisparityOptionError, std::move(problem));
  ParseOutcome outcome;
  outcome.run = true;
  return outcome;
}

}  // namespace camarm::vision
