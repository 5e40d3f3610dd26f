// SPDX-License-Identifier: Apache-2.0
// ServoSim: a simulated servo chain on a pseudo-terminal. Prints the device path on the first line of
// standard output, then answers as the servos until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "camarm/servo_cli/numbers.hpp"
#include "camarm/servo_cli/option_reader.hpp"
#include "camarm/sim/joint_state_file.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/version.hpp"

namespace {

using camarm::servo_cli::parseNumber;

// Above any value of an 8-bit char, so the id of the option with no short letter cannot collide
// with the letters that serve as ids for the others.
constexpr int kVersionOption = 256;

// One parsed -f value. It is kept until main has built the simulator, since setFault needs a
// running chain to act on.
struct FaultOption {
  uint8_t id;
  camarm::sim::Fault fault;
  int delayMs;
};

// The initial values are what a run without options uses. parseOptions overwrites them in place,
// so the last of a repeated option wins, except that faults add up.
struct Options {
  float protocol = 2.0f;
  std::vector<uint8_t> ids = {1, 2, 3};
  int baudrate = 0;
  uint16_t step = 0;
  bool echo = false;
  bool lineSpeed = false;
  bool motion = false;
  std::string jointStateFile;
  bool verbose = false;
  std::vector<FaultOption> faults;
};

// The stream is the caller's choice: standard output for requested help, standard error after a
// mistake. Defaults and limits are typed out in the text, so a change to Options, parseFault or
// takeValue has to be repeated here.
void printUsage(std::ostream &out) {
  out << "Usage: ServoSim [-p 1.0|2.0] [-i ID,ID,...] [-b BAUD] [-s STEP] [-e] [-l] [-m] [-j FILE] [-v]\n"
         "                [--fault ID:KIND[:MS]]...\n"
         "Simulates a chain of servos on a pseudo-terminal. The first line of output is the device to\n"
         "open; the program runs until SIGINT or SIGTERM.\n"
         "\n"
         "Options:\n"
         "  -p, --protocol V   protocol version 1.0 or 2.0 (default 2.0)\n"
         "  -i, --ids LIST     servo IDs, comma separated, 0..252 (default 1,2,3)\n"
         "  -b, --baud RATE    answer only while the client's port is set to RATE (default: any)\n"
         "  -s, --step N       present position moves by at most N toward the goal per read\n"
         "                     (default 0: at once)\n"
         "  -e, --echo         every byte sent comes back first, as through a half-duplex adapter\n"
         "  -l, --line-speed   every byte takes its time at the client's baud rate (10 bits a byte),\n"
         "                     as on a real bus (default: bytes take no time)\n"
         "  -m, --motion       goals are reached at the moving speed (register 32; 0: the fastest,\n"
         "                     about 0.11 s per 60 degrees) as time passes, with present position,\n"
         "                     present speed and moving following (default: as -s says)\n"
         "  -j, --joint-state FILE  keep in FILE the present position of every servo, one line\n"
         "                     \"ID POSITION\" each by ascending ID, renewed every few milliseconds\n"
         "                     with -m and after every instruction (replaced whole, never half-written)\n"
         "  -v, --verbose      log every packet both ways, decoded, on standard error\n"
         "  -f, --fault ID:KIND[:MS]  misbehave on every reply of ID; KIND is none, noreply, crc,\n"
         "                     otherid, stray, error, long, delay (MS milliseconds, default 2) or\n"
         "                     flood (endless noise on the line after the first instruction to ID)\n"
         "  -h, --help         this text\n"
         "      --version      the program's name and version\n";
}

// Clears first, so the list replaces the default IDs instead of extending them. Order and repeats
// are kept as typed, and a trailing comma adds nothing: "3,1," gives 3 and 1. Empty text yields no
// items and is refused. On failure ids may hold the items before the bad one, which does no harm
// as parseOptions then gives up.
bool parseIds(const std::string &text, std::vector<uint8_t> &ids) {
  ids.clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    uint8_t id = 0;
    if (!camarm::servo_cli::parseServoId(item, id)) return false;
    ids.push_back(id);
  }
  return !ids.empty();
}

// Splits at the first two colons: "5:delay:20" becomes "5", "delay" and "20". A missing part stays
// an empty string. The last part runs to the end of the line, so further colons reach parseNumber
// instead of being dropped.
bool parseFault(const std::string &text, FaultOption &option) {
  std::stringstream parts(text);
  std::string id, kind, ms;
  std::getline(parts, id, ':');
  std::getline(parts, kind, ':');
  std::getline(parts, ms);
  if (!camarm::servo_cli::parseServoId(id, option.id) || !camarm::sim::faultFromName(kind, option.fault)) return false;
  // Stands for "5:delay" and "5:delay:" alike, because both leave ms empty. It is set for every
  // kind, not just delay.
  option.delayMs = 2;
  if (!ms.empty()) {
    unsigned long long number = 0;
    if (!parseNumber(ms, 60000, number)) return false;
    option.delayMs = static_cast<int>(number);
  }
  return true;
}

// What a value of the option must be, for the message that refuses one.
std::string wanted(int option) {
  switch (option) {
    case 'p':
      return "the protocol version 1.0 or 2.0";
    case 'i':
      return "servo IDs from 0 to 252, comma separated";
    case 'b':
      return "a number of bits per second";
    case 's':
      return "a number from 0 to 1023";
    case 'j':
      return "a file name";
    // Reached for -f, the one option with a value that has no case of its own, here and in
    // takeValue. A new option with a value needs a case in both.
    default:
      return "ID:KIND[:MS] with a KIND of none, noreply, crc, otherid, stray, error, long, delay or flood";
  }
}

bool takeValue(int option, const std::string &value, Options &options) {
  unsigned long long number = 0;
  switch (option) {
    case 'p':
      return camarm::servo_cli::parseProtocol(value, options.protocol);
    case 'i':
      return parseIds(value, options.ids);
    case 'b':
      return camarm::servo_cli::parseBaudRate(value, options.baudrate);
    case 's':
      if (!parseNumber(value, 1023, number)) return false;
      options.step = static_cast<uint16_t>(number);
      return true;
    case 'j':
      options.jointStateFile = value;
      // An empty name is refused because main reads an empty jointStateFile as "no file wanted".
      return !value.empty();
    default: {
      FaultOption fault{};
      if (!parseFault(value, fault)) return false;
      // Appended only once fully parsed. Repeated -f options pile up, and main applies them in the
      // order given.
      options.faults.push_back(fault);
      return true;
    }
  }
}

enum class Parsed { Run, Help, Version, Error };

// On an error, `error` says what is wrong.
Parsed parseOptions(int argc, char **argv, Options &options, std::string &error) {
  const std::vector<camarm::servo_cli::KnownOption> kOptions = {
      {'p', "protocol", true}, {'i', "ids", true},     {'b', "baud", true},        {'s', "step", true},
      {'f', "fault", true},    {'h', "help", false},   {'e', "echo", false},       {'l', "line-speed", false},
      {'v', "verbose", false}, {'m', "motion", false}, {'j', "joint-state", true}, {kVersionOption, "version", false}};
  camarm::servo_cli::OptionReader reader(argc, argv, kOptions, camarm::servo_cli::OptionReader::Shortcuts::Allowed);
  camarm::servo_cli::OptionItem item;
  // The program takes no words; one is told only when the options are right.
  bool strayGiven = false;
  // The separate flag is needed because the stray word may itself be empty, as with a quoted ""
  // argument.
  std::string stray;
  while (reader.next(item)) {
    if (item.kind == camarm::servo_cli::OptionItem::Kind::Error) {
      error = item.text;
      return Parsed::Error;
    }
    if (item.kind == camarm::servo_cli::OptionItem::Kind::Word) {
      if (!strayGiven) stray = item.text;
      strayGiven = true;
      continue;
    }
    // Help and version end the reading at once: a bad value after -h goes unnoticed, while one
    // before it is reported instead. A stray word before -h does not prevent the help.
    if (item.id == 'h') return Parsed::Help;
    if (item.id == kVersionOption) return Parsed::Version;
    if (item.id == 'e') {
      options.echo = true;
    } else if (item.id == 'l') {
      options.lineSpeed = true;
    } else if (item.id == 'm') {
      options.motion = true;
    } else if (item.id == 'v') {
      options.verbose = true;
    } else if (!takeValue(item.id, item.text, options)) {
      // For a step of 2000 the message ends in "needs a number from 0 to 1023, not '2000'".
      error = "option " + item.spelled + " needs " + wanted(item.id) + ", not '" + item.text + "'";
      return Parsed::Error;
    }
  }
  if (strayGiven) {
    error = "unexpected argument '" + stray + "'";
    return Parsed::Error;
  }
  return Parsed::Run;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  std::string error;
  switch (parseOptions(argc, argv, options, error)) {
    case Parsed::Help:
      printUsage(std::cout);
      return 0;
    case Parsed::Version:
      std::cout << "ServoSim " << camarm::kVersion << std::endl;
      return 0;
    case Parsed::Error:
      // Errors go to standard error, since a caller takes the first line of standard output as the
      // device path. Exit status 2 means a bad command line, 1 a failed pseudo-terminal.
      std::cerr << "ServoSim: " << error << "\n";
      printUsage(std::cerr);
      return 2;
    case Parsed::Run:
      break;
  }
  // Blocked before the answering thread starts, so only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits the mask of its creator. A signal that comes during the setup below
  // stays pending until sigwait collects it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The constructor already starts the answering thread, so the settings below reach a running
  // chain, through setters that take its mutex.
  camarm::sim::ServoChainSim sim(options.protocol, options.ids);
  if (!sim.ok()) {
    std::cerr << "ServoSim: cannot open a pseudo-terminal\n";
    return 1;
  }
  if (options.verbose) {
    // Only the answering thread writes here.
    sim.setPacketLog([](const std::string &line) { std::cerr << line << std::endl; });
  }
  sim.setEcho(options.echo);
  sim.setLineSpeed(options.lineSpeed);
  sim.setMotionStep(options.step);
  sim.setTimedMotion(options.motion);
  if (!options.jointStateFile.empty()) {
    std::vector<uint8_t> ids = options.ids;
    std::sort(ids.begin(), ids.end());
    // Written once up front, so the file exists with a position for each ID before the device path
    // is printed.
    camarm::sim::writeJointStateFile(options.jointStateFile, ids, std::vector<uint16_t>(ids.size(), 512));
    // Runs on the answering thread, after the simulator has released its mutex: a slow write
    // delays replies but does not block the setters. Path and IDs are captured by value because
    // the local ids is gone by the time later calls come. With -m the thread wakes at least about
    // every 5 ms to call this.
    sim.setJointStateListener([path = options.jointStateFile, ids](const std::vector<uint16_t> &positions) {
      camarm::sim::writeJointStateFile(path, ids, positions);
    });
  }
  sim.setBaudRate(options.baudrate);
  for (const FaultOption &fault : options.faults) sim.setFault(fault.id, fault.fault, fault.delayMs);

  // Printed last, so a client that opens the device on reading this line meets a fully configured
  // chain. The flush matters when the output is a pipe, where the line would otherwise sit in the
  // buffer while main waits.
  std::cout << sim.devicePath() << std::endl;
  int received = 0;
  // Either signal ends the program alike, with status 0. Returning destroys sim, which stops and
  // joins the answering thread before closing the pseudo-terminal.
  sigwait(&stopSignals, &received);
  return 0;
}
