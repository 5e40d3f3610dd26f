// SPDX-License-Identifier: Apache-2.0
// The command line of ServoTool: options (before or after the command), the command and its
// arguments, all checked before any device is touched. The commands and their arguments are the rows
// of the command table (commands.hpp).
#ifndef CAMARM_SERVO_TOOL_COMMAND_LINE_HPP
#define CAMARM_SERVO_TOOL_COMMAND_LINE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace camarm::servo_tool {

struct Command;

// The servos' baud rates, by the index their baud-rate register holds.
constexpr int kServoBaudRates[] = {9600, 57600, 115200, 1000000};
// Index of `baudRate` in kServoBaudRates, or -1.
int servoBaudIndex(int baudRate);

struct CommandLine {
  std::string device = "/dev/ttyUSB0";
  int baudRate = 1000000;
  bool baudRateGiven = false;
  float protocol = 2.0f;
  bool protocolGiven = false;
  bool help = false;
  bool version = false;

  const Command *command = nullptr;  // a row of the command table
  uint8_t id = 0;
  uint16_t address = 0;
  uint16_t size = 0;
  uint32_t value = 0;
  uint8_t newId = 0;
  int newBaudRate = 0;
  std::vector<uint8_t> ids;  // monitor
};

// False on a usage error, with `error` saying what is wrong. argv as main() has it.
bool parseCommandLine(int argc, char **argv, CommandLine &line, std::string &error);

std::string usageText();

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_COMMAND_LINE_HPP
