// SPDX-License-Identifier: Apache-2.0
// The commands of ServoTool, one row each in the command table: its name, its arguments, its line in
// the help and its handler. Each handler opens the line, does its work through the servo SDK, prints
// its result on `out` and every failure, in words, on `err`, and returns the exit status.
#ifndef CAMARM_SERVO_TOOL_COMMANDS_HPP
#define CAMARM_SERVO_TOOL_COMMANDS_HPP

#include <functional>
#include <ostream>
#include <vector>

#include "command_line.hpp"

namespace camarm::servo_tool {

enum ExitStatus {
  kDone = 0,
  kFailed = 1,  // the servo did not answer, refused, or failed the check afterwards; scan: none answered
  kUsage = 2,
  kNoDevice = 3  // the device is refused (missing, forbidden, busy, no terminal), does not open or take the rate
};

// What a command's arguments are; the command line checks each (command_line.cpp).
enum class Argument {
  Id,       // ID: 0 to 252
  Address,  // ADDRESS: a register address of the protocol
  Size,     // SIZE: 1, 2 or 4 bytes, the range from ADDRESS within the protocol's addresses
  Value,    // VALUE: what fits in SIZE bytes
  NewId,    // NEW_ID: 0 to 252
  Rate,     // RATE: a baud rate the servos have
  Ids,      // ID...: one or more IDs, the rest of the line
};

class Session;  // one run of a command on an open line (commands.cpp)

struct Command {
  const char *name;
  std::vector<Argument> arguments;
  const char *help;  // its lines in the help text, '\n' between them
  int (Session::*handler)();
  bool needsProtocol2 = false;    // protocol 1.0 has no instruction for it
  bool runsUntilStopped = false;  // Ctrl-C ends the command, not the program
};

const std::vector<Command> &commandTable();

// `stopRequested` ends a command that runs until stopped; `outIsTerminal`: `out` goes to a terminal
// (monitor then rewrites one line).
int runCommand(const CommandLine &line, std::ostream &out, std::ostream &err,
               const std::function<bool()> &stopRequested, bool outIsTerminal);

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_COMMANDS_HPP
