// SPDX-License-Identifier: Apache-2.0
// The commands of ServoTool. Each opens the line, does its work through the servo SDK, prints its
// result on `out` and every failure, in words, on `err`, and returns the exit status.
#ifndef CAMARM_SERVO_TOOL_COMMANDS_HPP_
#define CAMARM_SERVO_TOOL_COMMANDS_HPP_

#include <functional>
#include <ostream>

#include "command_line.hpp"

namespace camarm::servo_tool {

enum ExitStatus {
  kDone = 0,
  kFailed = 1,  // the servo did not answer, refused, or failed the check afterwards; scan: none answered
  kUsage = 2,
  kNoDevice = 3  // the device does not open or does not take the rate
};

// `stopRequested` ends monitor (Ctrl-C).
int runCommand(const CommandLine &line, std::ostream &out, std::ostream &err,
               const std::function<bool()> &stopRequested);

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_COMMANDS_HPP_
