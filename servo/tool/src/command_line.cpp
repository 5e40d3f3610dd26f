// SPDX-License-Identifier: Apache-2.0
#include "command_line.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace camarm::servo_tool {
namespace {

constexpr long kMaxId = 252;

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool parseNumber(const std::string &text, unsigned long long maximum, unsigned long long &value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char *end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  return errno == 0 && *end == '\0' && value <= maximum;
}

struct CommandShape {
  size_t arguments;  // exact count; monitor takes this many or more
  const char *synopsis;
};

const std::map<std::string, CommandShape> &commands() {
  static const std::map<std::string, CommandShape> kCommands = {
      {"scan", {0, "scan"}},
      {"ping", {1, "ping ID"}},
      {"read", {3, "read ID ADDRESS SIZE"}},
      {"write", {4, "write ID ADDRESS SIZE VALUE"}},
      {"set-id", {2, "set-id ID NEW_ID"}},
      {"set-baud", {2, "set-baud ID RATE"}},
      {"reboot", {1, "reboot ID"}},
      {"monitor", {1, "monitor ID..."}},
  };
  return kCommands;
}

bool parseId(const std::string &text, const char *what, uint8_t &id, std::string &error) {
  unsigned long long value = 0;
  if (!parseNumber(text, kMaxId, value)) {
    error = std::string(what) + " must be a number from 0 to 252, not '" + text + "'";
    return false;
  }
  id = static_cast<uint8_t>(value);
  return true;
}

bool parseBaudRate(const std::string &text, int &rate, std::string &error) {
  unsigned long long value = 0;
  if (!parseNumber(text, 100000000, value) || value == 0) {
    error = "the baud rate must be a number of bits per second, not '" + text + "'";
    return false;
  }
  rate = static_cast<int>(value);
  return true;
}

std::string servoRatesText() {
  return "9600, 57600, 115200 or 1000000";
}

// The command's arguments, after every option has been taken out.
bool parseArguments(const std::vector<std::string> &words, CommandLine &line, std::string &error) {
  const std::string &name = line.command;
  if (name == "scan") return true;
  if (name == "monitor") {
    for (const std::string &word : words) {
      uint8_t id = 0;
      if (!parseId(word, "ID", id, error)) return false;
      line.ids.push_back(id);
    }
    return true;
  }
  if (!parseId(words[0], "ID", line.id, error)) return false;
  if (name == "set-id") return parseId(words[1], "NEW_ID", line.newId, error);
  if (name == "set-baud") {
    if (!parseBaudRate(words[1], line.newBaudRate, error)) return false;
    if (servoBaudIndex(line.newBaudRate) < 0) {
      error = "the servos have no rate " + words[1] + " bit/s; they take " + servoRatesText();
      return false;
    }
    return true;
  }
  if (name == "reboot") {
    if (line.protocol != 2.0f) {
      error = "reboot needs protocol 2.0: protocol 1.0 has no reboot instruction";
      return false;
    }
    return true;
  }
  if (name != "read" && name != "write") return true;  // ping
  const unsigned long long lastAddress = line.protocol == 2.0f ? 0xFFFF : 0xFF;
  unsigned long long number = 0;
  if (!parseNumber(words[1], lastAddress, number)) {
    error = "ADDRESS must be a number from 0 to " + std::to_string(lastAddress) + ", not '" + words[1] + "'";
    return false;
  }
  line.address = static_cast<uint16_t>(number);
  if (!parseNumber(words[2], 4, number) || number == 0 || number == 3) {
    error = "SIZE must be 1, 2 or 4 bytes, not '" + words[2] + "'";
    return false;
  }
  line.size = static_cast<uint16_t>(number);
  if (static_cast<unsigned long long>(line.address) + line.size - 1 > lastAddress) {
    error = "the register range ends beyond address " + std::to_string(lastAddress);
    return false;
  }
  if (name == "write") {
    const unsigned long long largest = line.size == 4 ? 0xFFFFFFFFull : (1ull << (8 * line.size)) - 1;
    if (!parseNumber(words[3], largest, number)) {
      error = "VALUE must be a number from 0 to " + std::to_string(largest) + " for " + words[2] + " byte(s), not '" +
              words[3] + "'";
      return false;
    }
    line.value = static_cast<uint32_t>(number);
  }
  return true;
}

}  // namespace

int servoBaudIndex(int baudRate) {
  for (size_t i = 0; i < sizeof kServoBaudRates / sizeof kServoBaudRates[0]; ++i) {
    if (kServoBaudRates[i] == baudRate) return static_cast<int>(i);
  }
  return -1;
}

bool parseCommandLine(const std::vector<std::string> &args, CommandLine &line, std::string &error) {
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      return true;
    }
    // -d DEV, -dDEV, --device DEV, --device=DEV and the same for -b and -p.
    static const std::map<std::string, char> kLong = {{"--device", 'd'}, {"--baud", 'b'}, {"--protocol", 'p'}};
    char option = 0;
    std::string value;
    bool hasValue = false;
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      const auto known = kLong.find(arg.substr(0, equals));
      if (known == kLong.end()) {
        error = "unknown option '" + arg + "'";
        return false;
      }
      option = known->second;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        hasValue = true;
      }
    } else {
      option = arg[1];
      if (option != 'd' && option != 'b' && option != 'p') {
        error = "unknown option '" + arg + "'";
        return false;
      }
      if (arg.size() > 2) {
        value = arg.substr(2);
        hasValue = true;
      }
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        error = "option '" + arg + "' needs a value";
        return false;
      }
      value = args[++i];
    }
    if (option == 'd') {
      if (value.empty()) {
        error = "the device name is empty";
        return false;
      }
      line.device = value;
    } else if (option == 'b') {
      if (!parseBaudRate(value, line.baudRate, error)) return false;
      line.baudRateGiven = true;
    } else {
      if (value != "1.0" && value != "2.0" && value != "1" && value != "2") {
        error = "the protocol must be 1.0 or 2.0, not '" + value + "'";
        return false;
      }
      line.protocol = value[0] == '1' ? 1.0f : 2.0f;
      line.protocolGiven = true;
    }
  }
  if (words.empty()) {
    error = "no command given";
    return false;
  }
  line.command = words[0];
  words.erase(words.begin());
  const auto shape = commands().find(line.command);
  if (shape == commands().end()) {
    error = "unknown command '" + line.command + "'";
    return false;
  }
  const bool countOk =
      line.command == "monitor" ? words.size() >= shape->second.arguments : words.size() == shape->second.arguments;
  if (!countOk) {
    error = std::string("usage: ServoTool [options] ") + shape->second.synopsis;
    return false;
  }
  return parseArguments(words, line, error);
}

std::string usageText() {
  return "Usage: ServoTool [options] COMMAND [ARGUMENTS]\n"
         "Finds, inspects and configures the servos on a serial line.\n"
         "\n"
         "Commands:\n"
         "  scan                         find every servo: both protocols, the servos' four baud rates\n"
         "                               (-p or -b limit the search); one line per servo found\n"
         "  ping ID                      whether ID answers, with its model number and firmware\n"
         "  read ID ADDRESS SIZE         a register of SIZE 1, 2 or 4 bytes, in decimal\n"
         "  write ID ADDRESS SIZE VALUE  write a register (VALUE decimal, or hexadecimal with 0x)\n"
         "  set-id ID NEW_ID             give the servo a new ID (torque must be off)\n"
         "  set-baud ID RATE             move the servo to RATE bit/s: 9600, 57600, 115200 or 1000000\n"
         "                               (torque must be off)\n"
         "  reboot ID                    restart the servo (protocol 2.0)\n"
         "  monitor ID...                present position of each ID, refreshed until Ctrl-C\n"
         "\n"
         "Options (before or after the command):\n"
         "  -d DEVICE   serial device (default /dev/ttyUSB0)\n"
         "  -b RATE     baud rate in bit/s (default 1000000)\n"
         "  -p 1.0|2.0  protocol version (default 2.0)\n"
         "  -h          this help\n"
         "\n"
         "IDs are 0 to 252. Exit status: 0 done (scan: a servo answered), 1 the servo did not answer or\n"
         "refused (scan: none answered), 2 usage error, 3 the device does not open.\n";
}

}  // namespace camarm::servo_tool
