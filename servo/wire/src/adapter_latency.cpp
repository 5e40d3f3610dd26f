// SPDX-License-Identifier: Apache-2.0
#include "camarm/wire/adapter_latency.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace camarm::wire {
namespace {

// A timer is a small non-negative number of milliseconds; anything else counts as none.
bool readTimer(const std::string &path, int &ms) {
  std::ifstream file(path);
  int value = 0;
  // A rejected value leaves ms untouched, so the caller can go on to its second path as if the
  // file were absent.
  if (!(file >> value) || value < 0 || value > 255) return false;
  ms = value;
  return true;
}

// realpath follows symbolic links, so a udev link to /dev/ttyUSB0 gives "ttyUSB0", the name sysfs
// uses. A path that cannot be resolved gives an empty name, which the caller must not look up.
std::string ttyName(const std::string &device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return "";
  const std::string path = resolved;
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int adapterLatencyTimerMs(const std::string &device, const std::string &sysfs) {
  int ms = 0;
  struct stat node {};
  if (stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
    const std::string link = sysfs + "/dev/char/" + std::to_string(major(node.st_rdev)) + ":" +
                             std::to_string(minor(node.st_rdev)) + "/device/latency_timer";
    // Only a usable timer ends the search here; a missing, unreadable or out-of-range one falls
    // through to the lookup by name.
    if (readTimer(link, ms)) return ms;
  }
  const std::string name = ttyName(device);
  if (!name.empty() && readTimer(sysfs + "/bus/usb-serial/devices/" + name + "/latency_timer", ms)) return ms;
  return 0;
}

}  // namespace camarm::wire
