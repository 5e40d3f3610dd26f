// SPDX-License-Identifier: Apache-2.0
#include "command_line.hpp"

#include <algorithm>

#include "camarm/servo_cli/numbers.hpp"
#include "camarm/servo_cli/option_reader.hpp"
#include "commands.hpp"

namespace camarm::servo_tool {
namespace {

using camarm::servo_cli::parseNumber;

// Turns argv into a checked CommandLine and writes the help text. parseCommandLine first reads the
// options through takeOption and collects the other words, then looks the first word up in the
// command table and hands the rest to parseArgument, one table entry at a time. Later checks lean
// on fields filled earlier, so the order of the steps and of a command's arguments matters. The
// first failing step leaves its message in error and ends the parsing.
constexpr int kVersionOption = 256;

// The first field comes back as item.id in takeOption. --version has no short letter, so its id
// 256 lies above what an 8-bit character can hold and cannot clash with one.
const std::vector<camarm::servo_cli::KnownOption> kOptions = {
    {'d', "device", true},
    {'b', "baud", true},
    {'p', "protocol", true},
    {'h', "help", false},
    {kVersionOption, "version", false},
};

const char *argumentName(Argument argument) {
  switch (argument) {
    case Argument::Id:
      return "ID";
    case Argument::Address:
      return "ADDRESS";
    case Argument::Size:
      return "SIZE";
    case Argument::Value:
      return "VALUE";
    case Argument::NewId:
      return "NEW_ID";
    case Argument::Rate:
      return "RATE";
    case Argument::Ids:
      return "ID...";
  }
  return "";
}

std::string synopsis(const Command &command) {
  std::string text = command.name;
  for (Argument argument : command.arguments) text += std::string(" ") + argumentName(argument);
  return text;
}

const Command *findCommand(const std::string &name) {
  for (const Command &command : commandTable()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

bool parseId(const std::string &text, const char *what, uint8_t &id, std::string &error) {
  if (camarm::servo_cli::parseServoId(text, id)) return true;
  error = std::string(what) + " must be a number from 0 to 252, not '" + text + "'";
  return false;
}

bool parseBaudRate(const std::string &text, int &rate, std::string &error) {
  if (camarm::servo_cli::parseBaudRate(text, rate)) return true;
  error = "the baud rate must be a number of bits per second, not '" + text + "'";
  return false;
}

// Written out by hand, so it has to change together with kServoBaudRates.
std::string servoRatesText() {
  return "9600, 57600, 115200 or 1000000";
}

// One argument of the command, in its place: ADDRESS, SIZE and VALUE are checked against what comes
// before them.
bool parseArgument(Argument argument, const std::vector<std::string> &words, size_t at, CommandLine &line,
                   std::string &error) {
  const std::string &word = words[at];
  // The protocol sets the address range: the last address is 65535 in protocol 2.0 and 255 in 1.0.
  // Arguments are parsed after the options, so a -p that follows the command counts here too.
  const unsigned long long lastAddress = line.protocol == 2.0f ? 0xFFFF : 0xFF;
  unsigned long long number = 0;
  switch (argument) {
    case Argument::Id:
      return parseId(word, "ID", line.id, error);
    case Argument::NewId:
      return parseId(word, "NEW_ID", line.newId, error);
    case Argument::Ids:
      // Takes all remaining words, which is why Ids has to be the last argument of a command. A
      // repeated ID is kept, and monitor then shows it twice.
      for (size_t i = at; i < words.size(); ++i) {
        uint8_t id = 0;
        if (!parseId(words[i], "ID", id, error)) return false;
        line.ids.push_back(id);
      }
      return true;
    case Argument::Rate:
      if (!parseBaudRate(word, line.newBaudRate, error)) return false;
      // A well-formed rate that is not in the servos' list is refused here, so setBaud can rely on
      // finding an index.
      if (servoBaudIndex(line.newBaudRate) < 0) {
        error = "the servos have no rate " + word + " bit/s; they take " + servoRatesText();
        return false;
      }
      return true;
    case Argument::Address:
      if (!parseNumber(word, lastAddress, number)) {
        error = "ADDRESS must be a number from 0 to " + std::to_string(lastAddress) + ", not '" + word + "'";
        return false;
      }
      line.address = static_cast<uint16_t>(number);
      return true;
    case Argument::Size:
      if (!parseNumber(word, 4, number) || number == 0 || number == 3) {
        error = "SIZE must be 1, 2 or 4 bytes, not '" + word + "'";
        return false;
      }
      line.size = static_cast<uint16_t>(number);
      // Compares the last byte, not the first: in protocol 1.0, address 254 with SIZE 2 ends at
      // 255 and passes, while address 255 with SIZE 2 ends at 256 and fails.
      if (static_cast<unsigned long long>(line.address) + line.size - 1 > lastAddress) {
        error = "the register range ends beyond address " + std::to_string(lastAddress);
        return false;
      }
      return true;
    case Argument::Value: {
      // SIZE must have been parsed already: 1 byte allows values up to 255, 2 bytes up to 65535
      // and 4 bytes up to 4294967295.
      const unsigned long long largest = line.size == 4 ? 0xFFFFFFFFull : (1ull << (8 * line.size)) - 1;
      if (!parseNumber(word, largest, number)) {
        // SIZE as it was written.
        error = "VALUE must be a number from 0 to " + std::to_string(largest) + " for " + words[at - 1] +
                " byte(s), not '" + word + "'";
        return false;
      }
      line.value = static_cast<uint32_t>(number);
      return true;
    }
  }
  return false;
}

// An option's value, checked as it comes: the first mistake on the line is the one told.
bool takeOption(const camarm::servo_cli::OptionItem &item, CommandLine &line, std::string &error) {
  switch (item.id) {
    case 'd':
      if (item.text.empty()) {
        error = "the device name is empty";
        return false;
      }
      line.device = item.text;
      return true;
    case 'b':
      if (!parseBaudRate(item.text, line.baudRate, error)) return false;
      // Lets scan tell an explicit -b 1000000, which limits the search to that rate, from the same
      // value as default, which does not.
      line.baudRateGiven = true;
      return true;
    case 'p':
      if (!camarm::servo_cli::parseProtocol(item.text, line.protocol)) {
        error = "the protocol must be 1.0 or 2.0, not '" + item.text + "'";
        return false;
      }
      line.protocolGiven = true;
      return true;
    case 'h':
      line.help = true;
      return true;
    default:
      line.version = true;
      return true;
  }
}

}  // namespace

// setBaud writes this index to the servo, so the order of the array matters: 9600 gives 0 and
// 1000000 gives 3.
int servoBaudIndex(int baudRate) {
  for (size_t i = 0; i < sizeof kServoBaudRates / sizeof kServoBaudRates[0]; ++i) {
    if (kServoBaudRates[i] == baudRate) return static_cast<int>(i);
  }
  return -1;
}

bool parseCommandLine(int argc, char **argv, CommandLine &line, std::string &error) {
  camarm::servo_cli::OptionReader reader(argc, argv, kOptions, camarm::servo_cli::OptionReader::Shortcuts::Refused);
  std::vector<std::string> words;
  camarm::servo_cli::OptionItem item;
  while (reader.next(item)) {
    if (item.kind == camarm::servo_cli::OptionItem::Kind::Error) {
      error = item.text;
      return false;
    }
    if (item.kind == camarm::servo_cli::OptionItem::Kind::Word) {
      words.push_back(item.text);
      continue;
    }
    // Options act in the order they stand, so a bad value before --help is an error, while one
    // after it is not looked at.
    if (!takeOption(item, line, error)) return false;
    // Help and version are given whatever else the line holds.
    if (line.help || line.version) return true;
  }
  if (words.empty()) {
    error = "no command given";
    return false;
  }
  line.command = findCommand(words[0]);
  if (line.command == nullptr) {
    error = "unknown command '" + words[0] + "'";
    return false;
  }
  words.erase(words.begin());
  const std::vector<Argument> &arguments = line.command->arguments;
  const bool rest = !arguments.empty() && arguments.back() == Argument::Ids;
  // read has three arguments and takes exactly three words; monitor has only ID... and takes one
  // or more. The check also keeps words[i] in range in the loop below.
  if (rest ? words.size() < arguments.size() : words.size() != arguments.size()) {
    error = "usage: ServoTool [options] " + synopsis(*line.command);
    return false;
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!parseArgument(arguments[i], words, i, line, error)) return false;
  }
  if (line.command->needsProtocol2 && line.protocol != 2.0f) {
    error = std::string(line.command->name) + " needs protocol 2.0: protocol 1.0 has no " + line.command->name +
            " instruction";
    return false;
  }
  return true;
}

std::string usageText() {
  std::string text =
      "Usage: ServoTool [options] COMMAND [ARGUMENTS]\n"
      "Finds, inspects and configures the servos on a serial line.\n"
      "\n"
      "Commands:\n";
  // The longest synopsis sets the column: "write ID ADDRESS SIZE VALUE" has 27 characters, so the
  // help starts after 2 + 27 + 2 = 31.
  size_t width = 0;
  for (const Command &command : commandTable()) width = std::max(width, synopsis(command).size());
  for (const Command &command : commandTable()) {
    const std::string name = synopsis(command);
    std::string help = command.help;
    // Indents continuation lines to the same column, 27 + 4 = 31. The search resumes behind the
    // newline just handled, so no newline is indented twice.
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, width + 4, ' ');
    }
    text.append("  ").append(name).append(width + 2 - name.size(), ' ').append(help).append("\n");
  }
  text +=
      "\n"
      "Options:\n"
      "  -d, --device DEVICE     serial device (default /dev/ttyUSB0)\n"
      "  -b, --baud RATE         baud rate in bit/s (default 1000000)\n"
      "  -p, --protocol 1.0|2.0  protocol version (default 2.0)\n"
      "  -h, --help              this help\n"
      "      --version           the program's name and version\n"
      "\n"
      "Options may stand before or after the command. IDs are 0 to 252. Exit status: 0 done (scan: a\n"
      "servo answered), 1 the servo did not answer or refused (scan: none answered), 2 usage error, 3 the\n"
      "device does not open.\n";
  return text;
}

}  // namespace camarm::servo_tool
