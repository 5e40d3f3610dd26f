// SPDX-License-Identifier: Apache-2.0
// Drives the three joints once: torque on, three joint angles out, the present angles read back and
// printed, torque off. Works against the servos or against the simulated chain (ServoSim).
//
//   servo_example [-d device] [-b baud rate] [-p protocol version] [--] [angle1 angle2 angle3]
// Put "--" before the angles when one of them is negative.
#include <getopt.h>
#include <camarm/ServoBus.hpp>
#include <camarm/version.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string device = "/dev/ttyUSB0";
  int baudRate = 1000000;
  float protocolVersion = 2.0f;
  std::vector<float> angles{0.5f, -0.25f, 1.0f};
};

void printUsage(std::FILE *to, const char *program) {
  std::fprintf(to,
               "Usage: %s [-d device] [-b baud rate] [-p protocol version] [--] [angle1 angle2 angle3]\n"
               "Moves the three joints of the robot to the given angles.\n"
               "\n"
               "Options:\n"
               "  -d  serial device of the servo chain (default /dev/ttyUSB0)\n"
               "  -b  baud rate (default 1000000)\n"
               "  -p  protocol version, 1.0 or 2.0 (default 2.0)\n"
               "  -h, --help  this help\n"
               "  --version   the program's name and version\n"
               "  angles in radians for the servos with IDs 1, 2 and 3 (default 0.5 -0.25 1.0);\n"
               "  put -- before them when one is negative\n",
               program);
}

constexpr int kVersionOption = 256;

// 0: options parsed; 1: a command-line error (usage printed); 2: help or version asked for.
int parseOptions(int argc, char **argv, Options &options) {
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, kVersionOption}, {nullptr, 0, nullptr, 0}};
  int found = 0;
  while ((found = getopt_long(argc, argv, "d:b:p:h", kLong, nullptr)) != -1) {
    switch (found) {
      case 'd':
        options.device = optarg;
        break;
      case 'b':
        options.baudRate = std::atoi(optarg);
        break;
      case 'p':
        options.protocolVersion = static_cast<float>(std::atof(optarg));
        break;
      case 'h':
        printUsage(stdout, argv[0]);
        return 2;
      case kVersionOption:
        std::printf("servo_example %s\n", camarm::kVersion);
        return 2;
      default:
        printUsage(stderr, argv[0]);
        return 1;
    }
  }
  const int rest = argc - optind;
  if (rest == 0) return 0;
  if (rest != 3) {
    printUsage(stderr, argv[0]);
    return 1;
  }
  for (int i = 0; i < 3; ++i) options.angles[i] = static_cast<float>(std::atof(argv[optind + i]));
  return 0;
}

bool closeEnough(const std::vector<float> &reached, const std::vector<float> &target) {
  const float oneStep = 0.0052f;  // one position command, in radians
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (std::fabs(reached[i] - target[i]) > 2.0f * oneStep) return false;
  }
  return true;
}

// Real joints take a while to get there: read until the angles are within two steps of the target, or
// for at most two seconds, and return the last angles read (empty when no read succeeded).
std::vector<float> readWhileMoving(ServoBus &bus, const std::vector<float> &target) {
  std::vector<float> last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    std::vector<float> angles;
    if (bus.readCurrentJointPosition(angles)) {
      last = angles;
      if (closeEnough(last, target)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

// After a failed joint operation: which servo failed and how, one line each.
void printServoFailures(const ServoBus &bus) {
  for (int id = 1; id <= 3; ++id) {
    const ServoBus::ServoResult last = bus.lastResult(id);
    if (last.commResult == 0 && last.error == 0) continue;
    std::cerr << "  servo " << id << ": result " << last.commResult << ", error byte " << static_cast<int>(last.error)
              << ": " << bus.lastResultText(id) << std::endl;
  }
}

int drive(ServoBus &bus, std::vector<float> target) {
  if (!bus.enableTorque(true)) {
    std::cerr << "Could not switch the torque on" << std::endl;
    printServoFailures(bus);
    return 1;
  }
  int status = 0;
  if (!bus.sendTargetJointPosition(target)) {
    std::cerr << "Could not send the joint angles" << std::endl;
    printServoFailures(bus);
    status = 1;
  } else {
    const std::vector<float> reached = readWhileMoving(bus, target);
    if (reached.size() != target.size()) {
      std::cerr << "Could not read the joint angles back" << std::endl;
      printServoFailures(bus);
      status = 1;
    }
    for (std::size_t i = 0; i < reached.size(); ++i) {
      std::printf("joint %zu: target %+.4f rad, present %+.4f rad\n", i + 1, static_cast<double>(target[i]),
                  static_cast<double>(reached[i]));
    }
    std::fflush(stdout);
  }
  if (!bus.enableTorque(false)) {
    std::cerr << "Could not switch the torque off" << std::endl;
    printServoFailures(bus);
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed != 0) return parsed == 2 ? 0 : 1;

  ServoBus bus;
  bus.setDeviceName(options.device);
  bus.setProtocolVersion(options.protocolVersion);
  if (!bus.openPort()) {
    const camarm::PortOpenDiagnosis why = bus.diagnoseOpenFailure();
    if (!why.reason.empty()) std::cerr << why.reason << std::endl;
    return 1;
  }
  int status = 1;
  if (bus.setBaudRate(options.baudRate)) status = drive(bus, options.angles);
  bus.closePort();
  return status;
}
