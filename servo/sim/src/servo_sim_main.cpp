// SPDX-License-Identifier: Apache-2.0
// ServoSim: a simulated servo chain on a pseudo-terminal. Prints the device path on the first line of
// standard output, then answers as the servos until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "camarm/sim/servo_chain_sim.hpp"

namespace {

struct FaultOption {
  uint8_t id;
  camarm::sim::Fault fault;
  int delayMs;
};

struct Options {
  float protocol = 2.0f;
  std::vector<uint8_t> ids = {1, 2, 3};
  int baudrate = 0;
  uint16_t step = 0;
  bool echo = false;
  bool verbose = false;
  std::vector<FaultOption> faults;
};

void printUsage(std::ostream &out) {
  out << "Usage: ServoSim [-p 1.0|2.0] [-i ID,ID,...] [-b BAUD] [-s STEP] [-e] [-v] [--fault ID:KIND[:MS]]...\n"
         "Simulates a chain of servos on a pseudo-terminal. The first line of output is the device to\n"
         "open; the program runs until SIGINT or SIGTERM.\n"
         "  -p, --protocol V   protocol version 1.0 or 2.0 (default 2.0)\n"
         "  -i, --ids LIST     servo IDs, comma separated, 0..252 (default 1,2,3)\n"
         "  -b, --baud RATE    answer only while the client's port is set to RATE (default: any)\n"
         "  -s, --step N       present position moves by at most N toward the goal per read\n"
         "                     (default 0: at once)\n"
         "  -e, --echo         every byte sent comes back first, as through a half-duplex adapter\n"
         "  -v, --verbose      log every packet both ways, decoded, on standard error\n"
         "  -f, --fault ID:KIND[:MS]  misbehave on every reply of ID; KIND is none, noreply, crc,\n"
         "                     otherid, stray, error, long, delay (MS milliseconds, default 2) or\n"
         "                     flood (endless noise on the line after the first instruction to ID)\n"
         "  -h, --help         this text\n";
}

bool parseNumber(const std::string &text, long minimum, long maximum, long &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= minimum && value <= maximum;
}

bool parseIds(const std::string &text, std::vector<uint8_t> &ids) {
  ids.clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    long id = 0;
    if (!parseNumber(item, 0, 252, id)) return false;
    ids.push_back(static_cast<uint8_t>(id));
  }
  return !ids.empty();
}

bool parseFault(const std::string &text, FaultOption &option) {
  std::stringstream parts(text);
  std::string id, kind, ms;
  std::getline(parts, id, ':');
  std::getline(parts, kind, ':');
  std::getline(parts, ms);
  long number = 0;
  if (!parseNumber(id, 0, 252, number) || !camarm::sim::faultFromName(kind, option.fault)) return false;
  option.id = static_cast<uint8_t>(number);
  option.delayMs = 2;
  if (!ms.empty()) {
    if (!parseNumber(ms, 0, 60000, number)) return false;
    option.delayMs = static_cast<int>(number);
  }
  return true;
}

// 0: run, 1: usage error, 2: help printed.
int parseOptions(int argc, char **argv, Options &options) {
  static const option kLong[] = {{"protocol", required_argument, nullptr, 'p'},
                                 {"ids", required_argument, nullptr, 'i'},
                                 {"baud", required_argument, nullptr, 'b'},
                                 {"step", required_argument, nullptr, 's'},
                                 {"fault", required_argument, nullptr, 'f'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"echo", no_argument, nullptr, 'e'},
                                 {"verbose", no_argument, nullptr, 'v'},
                                 {nullptr, 0, nullptr, 0}};
  int c = 0;
  long number = 0;
  while ((c = getopt_long(argc, argv, "p:i:b:s:f:hev", kLong, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'p':
        if (arg != "1.0" && arg != "2.0" && arg != "1" && arg != "2") return 1;
        options.protocol = arg[0] == '1' ? 1.0f : 2.0f;
        break;
      case 'i':
        if (!parseIds(arg, options.ids)) return 1;
        break;
      case 'b':
        if (!parseNumber(arg, 1, 100000000, number)) return 1;
        options.baudrate = static_cast<int>(number);
        break;
      case 's':
        if (!parseNumber(arg, 0, 1023, number)) return 1;
        options.step = static_cast<uint16_t>(number);
        break;
      case 'f': {
        FaultOption fault{};
        if (!parseFault(arg, fault)) return 1;
        options.faults.push_back(fault);
        break;
      }
      case 'e':
        options.echo = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'h':
        return 2;
      default:
        return 1;
    }
  }
  return optind == argc ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed == 2) {
    printUsage(std::cout);
    return 0;
  }
  if (parsed != 0) {
    printUsage(std::cerr);
    return 2;
  }
  // Blocked before the answering thread starts, so only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
  sim.setMotionStep(options.step);
  sim.setBaudRate(options.baudrate);
  for (const FaultOption &fault : options.faults) sim.setFault(fault.id, fault.fault, fault.delayMs);

  std::cout << sim.devicePath() << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
