// SPDX-License-Identifier: Apache-2.0
#include "camarm/port_diagnosis.hpp"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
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
  // The name is copied into the returned string before the buffer it points into goes away. A zero
  // return with found still null means that the gid has no entry.
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

// A serial port by its number, or one with a dynamic major that sysfs shows as a tty of a device
// (virtual terminals, consoles and pseudo-terminals have no device behind them).
bool isSerialPortNode(const struct stat &info) {
  if (!S_ISCHR(info.st_mode)) return false;
  const unsigned maj = major(info.st_rdev);
  const unsigned min = minor(info.st_rdev);
  if (isConsoleDeviceNumber(maj, min)) return false;
  if (isSerialPortDeviceNumber(maj, min)) return true;
  const std::string node = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min);
  char subsystem[PATH_MAX];
  if (realpath((node + "/subsystem").c_str(), subsystem) == nullptr) return false;
  const std::string classPath = subsystem;
  struct stat device {};
  // The size check keeps size() - 4 from wrapping round on a short path. "/sys/class/tty" passes,
  // and the node must then still have a device entry.
  return classPath.size() >= 4 && classPath.compare(classPath.size() - 4, 4, "/tty") == 0 &&
         stat((node + "/device").c_str(), &device) == 0;
}

// Group advice only where joining the group is the right way in: anything else (the root group of a
// kernel log, the disk group of a drive) would hand the user far more than a serial port.
std::string permissionDenied(const std::string &device) {
  struct stat info {};
  if (stat(device.c_str(), &info) != 0 || !isSerialPortNode(info)) return device + ": permission denied";
  const std::string group = groupName(info.st_gid);
  if (!grantsSerialPorts(group)) {
    return device + ": permission denied; install a udev rule that grants access (docs/servo-hardware.md)";
  }
  return device + ": permission denied; join the group '" + group + "' that owns it (sudo usermod -aG " + group +
         " $USER, then log in again) or install a udev rule that grants access";
}

// The process holding a whole-file lock on the device, from /proc/locks (major:minor:inode of the node).
std::string lockHolder(const struct stat &info) {
  char node[64];
  // st_dev is the file system the node lies on, not the terminal's own number in st_rdev. Major
  // and minor are hexadecimal and the inode decimal, as in /proc/locks: file system 0:24 with
  // inode 7 gives "00:18:7".
  std::snprintf(node, sizeof node, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, pid, where;
    // The kind is read on its own first because a waiter's line has "->" in that place, which
    // would shift the later fields by one.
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

bool isConsoleDeviceNumber(unsigned major, unsigned minor) {
  return (major == 4 && minor <= 63) || (major == 5 && minor <= 1);
}

// Major 4 is shared with the consoles: 4:63 is a console and 4:64 a serial port. The other three
// majors count with any minor.
bool isSerialPortDeviceNumber(unsigned major, unsigned minor) {
  return (major == 4 && minor >= 64 && minor <= 255) || major == 188 || major == 166 || major == 204;
}

bool isConsoleDevice(const std::string &device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return false;
  const std::string path = resolved;
  if (path == "/dev/console" || path == "/dev/tty") return true;
  const std::string prefix = "/dev/tty";
  // Only digits may follow the prefix: "/dev/tty3" matches, while "/dev/ttyUSB0" fails at the U
  // and goes on to the number check below.
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
    return true;
  }
  struct stat info {};
  return stat(resolved, &info) == 0 && S_ISCHR(info.st_mode) &&
         isConsoleDeviceNumber(major(info.st_rdev), minor(info.st_rdev));
}

bool grantsSerialPorts(const std::string &group) {
  return group == "dialout" || group == "uucp" || group == "serial";
}

// Goes through the steps of an exclusive open and reports the first obstacle: look up the name,
// open it, ask whether it is a terminal, take the lock. A device that passes them all is closed
// again and the untouched result is returned, so the caller gets no descriptor and no lock.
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
  // Opening a directory for writing fails with EISDIR, which would end below as Other.
  if (S_ISDIR(info.st_mode)) {
    return problem(PortOpenProblem::NotASerialDevice, device + " is not a serial device (a directory)");
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
  // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the stat and group lookups in permissionDenied can change errno.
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
    // EWOULDBLOCK means that another open of the device holds the lock. That can be one in this
    // same process, since flock conflicts between separate opens. The info from stat above leads
    // lockHolder to the pid.
    result = errno == EWOULDBLOCK ? problem(PortOpenProblem::Busy, busy(device, lockHolder(info)))
                                  : problem(PortOpenProblem::Other, device + ": " + std::strerror(errno));
  }
  ::close(fd);  // also drops the lock
  return result;
}

}  // namespace camarm
