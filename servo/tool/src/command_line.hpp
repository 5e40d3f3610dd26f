// SPDX-License-Identifier: Apache-2.0
// The command line of ServoTool: options (before or after the command), the command and its
// arguments, all checked before any device is touched.
#ifndef CAMARM_SERVO_TOOL_COMMAND_LINE_HPP_
#define CAMARM_SERVO_TOOL_COMMAND_LINE_HPP_

#include <cstdint>
#include <string>
#include <vector>

namespace camarm::servo_tool {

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

  std::string command;  // scan, ping, read, write, set-id, set-baud, reboot, monitor
  uint8_t id = 0;
  uint16_t address = 0;
  uint16_t size = 0;
  uint32_t value = 0;
  uint8_t newId = 0;
  int newBaudRate = 0;
  std::vector<uint8_t> ids;  // monitor
};

// False on a usage error, with `error` saying what is wrong.
bool parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::string &error);

std::string usageText();

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_COMMAND_LINE_HPP_
