// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>
#include <cstring>
#include <vector>

#include "follow.hpp"

namespace camarm::follow {

namespace {

using camarm::vision::ParseOutcome;

// Turns the command line into FollowOptions in two passes. The first takes the long options out of
// the words and stores their values; the second hands the words that are left to
// parseCommonOptions, with a callback for the tool's own letters. The callback has no return value
// to fail with, so it leaves its complaint in a string that is merged into the outcome after the
// parse. An error in the first pass returns before the second starts.
struct LongOption {
  const char *name;
  bool takesValue;
};

// The names stand without their dashes, which takeLongOptions puts in front. The table only
// decides what is matched and whether a value follows; a new entry with a value also needs its own
// assignment line there.
constexpr LongOption kOwnLongOptions[] = {
    {"learn", false}, {"gain", true}, {"dead-band", true}, {"max-step", true}, {"lost", true}};

// The whole text has to be the number: strtod leaves end at the first character it did not use, so
// "0.3" passes, "0.3x" stops at the x and fails, and an empty text fails because end never moved.
// The value is written even on failure.
bool parseDouble(const char *text, double &value) {
  char *end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Takes "--name", "--name=VALUE" or "--name VALUE"; the other words stay for getopt. False with the
// error line when a value is missing or is no number.
bool takeLongOptions(std::vector<char *> &words, FollowOptions &options, std::string &error) {
  std::vector<char *> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string word = words[i];
    const LongOption *matched = nullptr;
    std::string value;
    for (const LongOption &option : kOwnLongOptions) {
      const std::string name = std::string("--") + option.name;
      // The form with "=" counts only for options that take a value, so "--learn=1" matches
      // nothing and is left for getopt.
      if (word == name || (option.takesValue && word.rfind(name + "=", 0) == 0)) matched = &option;
    }
    if (matched == nullptr) {
      // Kept in the order given, so that the argument of a letter option still follows its letter.
      kept.push_back(words[i]);
      continue;
    }
    const std::string name = std::string("--") + matched->name;
    if (!matched->takesValue) {
      // The table has one option without a value, so no name is checked here; a second one would
      // need a check.
      options.learn = true;
      continue;
    }
    // Longer than the name means the "=" form: for "--gain=0.3" the name has 6 characters and the
    // value starts at index 7. "--gain=" gives an empty value, which parseDouble refuses.
    if (word.size() > name.size()) {
      value = word.substr(name.size() + 1);
    } else if (i + 1 < words.size()) {
      // Advancing i uses the next word up, so it is neither matched as an option nor kept. It is
      // taken whatever it looks like: "--gain --learn" fails as a bad number.
      value = words[++i];
    } else {
      error = "Option " + name + " needs a value.\n";
      return false;
    }
    double number = 0;
    if (!parseDouble(value.c_str(), number) || number < 0) {
      error = "Option " + name;
      error += " needs a number of 0 or more, not `" + value + "'.\n";
      return false;
    }
    if (name == "--gain") options.gain = number;
    if (name == "--dead-band") options.deadBand = number;
    if (name == "--max-step") options.maxStep = number;
    // The fraction is dropped: 5.9 becomes 5 frames.
    if (name == "--lost") options.lostFrames = static_cast<int>(number);
  }
  // Replaced only on success; after an error the words are as they were, though options matched
  // before the bad one are already stored.
  words = kept;
  return true;
}

// The first number must end exactly at the comma and the second at the end of the text: "160,120"
// passes, "160" and "160," fail. The point may be half written on failure, so it is to be used
// only after true.
bool parsePoint(const char *text, cv::Point2d &point) {
  char *end = nullptr;
  point.x = std::strtod(text, &end);
  if (end == text || *end != ',') return false;
  const char *second = end + 1;
  point.y = std::strtod(second, &end);
  return end != second && *end == '\0';
}

}  // namespace

// The options shared with the other tools come between this tool's own and the keys. The defaults
// are plain text here and have to be changed together with the values they describe.
std::string followUsage() {
  return std::string(
             "Usage: Follow [options]\n"
             "Keep the object that the colour thresholds select at a set point of the picture by turning\n"
             "joints 1 (pan) and 2 (tilt) of the arm that carries the camera. Torque is left as it is.\n"
             "\n"
             "Options:\n"
             "  -c FILE    colour threshold file to load (default ./data/color_params.xml)\n"
             "  -a AREA    minimum mask area (zeroth moment, 255 per pixel) for a centre (default 1000)\n"
             "  -t X,Y     the set point in pixels (default: the centre of the picture)\n"
             "  -o FILE    write one CSV line per frame: frame,t_ms,found,x,y,error_x,error_y and the\n"
             "             three joint angles read back in degrees\n"
             "  -n         no windows and no display: run until the source ends or SIGINT/SIGTERM\n"
             "  -p FILE    follow settings file: jacobian, gain, dead_band, max_step\n"
             "             (default ./data/follow_params.xml)\n"
             "  -D DEVICE  the servos' serial port (default /dev/ttyUSB0)\n"
             "  -P VERSION protocol version 1.0 or 2.0 (default 2.0)\n"
             "  -B BAUD    line speed in bits per second (default 1000000)\n"
             "  --learn    measure the image Jacobian (joint 1, then 2, turned by 4 degrees and back),\n"
             "             keep it in the settings file and end\n"
             "  --gain G   share of the error corrected per frame (default 0.3, or the settings file's)\n"
             "  --dead-band PIXELS  no step for an error this small (default 2)\n"
             "  --max-step DEGREES  largest step of a joint per frame (default 2)\n"
             "  --lost FRAMES  hold the arm when the object is unseen for more frames (default 5)\n") +
         camarm::vision::commonOptionsUsage() +
         "\n"
         "Keys (in a window): u toggle undistortion, ESC quit. ESC, a closed window, SIGINT and\n"
         "SIGTERM stop the arm where it is (the present positions become the goals) and end with 0.\n";
}

ParseOutcome parseFollowOptions(int argc, char **argv, FollowOptions &options) {
  std::vector<char *> words(argv, argv + argc);
  std::string error;
  if (!takeLongOptions(words, options, error)) {
    ParseOutcome outcome;
    outcome.exitStatus = 1;
    outcome.errorText = error;
    return outcome;
  }
  // Holds one message: when several of the tool's own options are bad, the last one is reported.
  std::string ownError;
  const camarm::vision::ToolOptions tool{
      "Follow", ":c:f:s:a:i:r:d:o:t:p:D:P:B:wnh", followUsage(),
      [&](int letter, const char *argument) {
        if (letter == 'c') options.colorPath = argument;
        if (letter == 'a') options.minArea = camarm::vision::parseIntArgument(argument);
        if (letter == 'o') options.csvPath = argument;
        if (letter == 'n') options.headless = true;
        if (letter == 'p') options.settingsPath = argument;
        if (letter == 'D') options.device = argument;
        if (letter == 'B') options.baudRate = camarm::vision::parseIntArgument(argument);
        if (letter == 'P') {
          // Compared as text, so just these two spellings of each version are accepted; "2.00" is
          // refused.
          if (std::strcmp(argument, "1.0") == 0 || std::strcmp(argument, "1") == 0) {
            options.protocol = 1.0f;
          } else if (std::strcmp(argument, "2.0") == 0 || std::strcmp(argument, "2") == 0) {
            options.protocol = 2.0f;
          } else {
            ownError = std::string("Option -P needs the protocol version 1.0 or 2.0, not `") + argument + "'.\n";
          }
        }
        if (letter == 't') {
          cv::Point2d point;
          if (parsePoint(argument, point)) {
            // Set only from a point that parsed, so without a good -t it keeps the value it came
            // with.
            options.setPoint = point;
          } else {
            ownError = std::string("Option -t needs X,Y, not `") + argument + "'.\n";
          }
        }
      },
      "aB"};
  // Counted before the null pointer is added: argv ends with a null that argc does not include,
  // and the rebuilt list keeps that form.
  const int count = static_cast<int>(words.size());
  words.push_back(nullptr);
  ParseOutcome outcome = camarm::vision::parseCommonOptions(count, words.data(), options.common, tool);
  // A parse that already decided not to run keeps its own status and text; the tool's own error
  // only turns a run that would have started into status 1.
  if (outcome.run && !ownError.empty()) {
    outcome.run = false;
    outcome.exitStatus = 1;
    outcome.errorText += ownError;
  }
  return outcome;
}

}  // namespace camarm::follow
