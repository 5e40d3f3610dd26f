// SPDX-License-Identifier: Apache-2.0
#include "camarm/port_diagnosis.hpp"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace camarm {
namespace {

PortOpenDiagnosis problem(PortOpenProblem kind, const std::string &reason) {
  return {kind, reason};
}

std::string groupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry{};
  group *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

std::string permissionDenied(const std::string &device) {
  struct stat info {};
  if (stat(device.c_str(), &info) != 0) return device + ": permission denied";
  const std::string group = groupName(info.st_gid);
  return device + ": permission denied; join the group '" + group + "' that owns it (sudo usermod -aG " + group +
         " $USER, then log in again) or install a udev rule that grants access";
}

// The process holding a whole-file lock on the device, from /proc/locks (major:minor:inode of the node).
std::string lockHolder(const struct stat &info) {
  char node[64];
  std::snprintf(node, sizeof node, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, pid, where;
    fields >> index >> kind;
    if (kind == "->") continue;  // a waiter, not the holder
    fields >> mode >> access >> pid >> where;
    if (kind != "FLOCK" || where != node) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    std::string holder = "pid " + pid;
    if (!name.empty()) holder += ", " + name;
    return holder;
  }
  return "";
}

std::string busy(const std::string &device, const std::string &holder) {
  return device + " is busy: held by another process" + (holder.empty() ? "" : " (" + holder + ")") +
         "; close the other program first";
}

}  // namespace

PortOpenDiagnosis diagnosePortOpen(const std::string &device) {
  if (device.empty()) return problem(PortOpenProblem::DoesNotExist, "no device name given");
  struct stat info {};
  if (stat(device.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return problem(PortOpenProblem::DoesNotExist,
                     device + " does not exist; is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM* lists them)");
    }
    if (errno == EACCES) return problem(PortOpenProblem::PermissionDenied, device + ": permission denied");
    return problem(PortOpenProblem::Other, device + ": " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    return problem(PortOpenProblem::NotASerialDevice, device + " is not a serial device (a directory)");
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return problem(PortOpenProblem::PermissionDenied, permissionDenied(device));
    if (error == EBUSY) return problem(PortOpenProblem::Busy, busy(device, ""));
    if (error == ENXIO || error == ENODEV) {
      return problem(PortOpenProblem::DoesNotExist, device + ": no device behind the name (unplugged?)");
    }
    return problem(PortOpenProblem::Other, device + ": " + std::strerror(error));
  }
  PortOpenDiagnosis result;
  if (!isatty(fd)) {
    result = problem(PortOpenProblem::NotASerialDevice, device + " is not a serial device");
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? problem(PortOpenProblem::Busy, busy(device, lockHolder(info)))
                                  : problem(PortOpenProblem::Other, device + ": " + std::strerror(errno));
  }
  ::close(fd);  // also drops the lock
  return result;
}

}  // namespace camarm
