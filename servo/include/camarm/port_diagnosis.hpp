// SPDX-License-Identifier: Apache-2.0
// Why a serial device does not open. The SDK's openPort() answers only true or false; this probes the
// device the way the serial layer opens it and names the first obstacle in words a user can act on.
#ifndef CAMARM_PORT_DIAGNOSIS_HPP
#define CAMARM_PORT_DIAGNOSIS_HPP

#include <string>

namespace camarm {

enum class PortOpenProblem {
  None,              // the device opens (the failure came from somewhere else, e.g. the baud rate)
  DoesNotExist,      // no such path
  PermissionDenied,  // the user may not open it; for a serial port of a serial group the reason names the group
  Busy,              // another process holds it (its exclusive lock, or the kernel's exclusive mode)
  NotASerialDevice,  // it opens but is not a terminal device
  Other              // any other error; the reason carries the system's text
};

struct PortOpenDiagnosis {
  PortOpenProblem problem = PortOpenProblem::None;
  std::string reason;  // one line that starts with the device path; empty for None
};

// Opens the device for a moment (read/write, non-blocking, without becoming its controlling terminal)
// and tries its exclusive advisory lock, releasing both at once. Call it after an open failed: opening a
// serial device can toggle its modem lines.
PortOpenDiagnosis diagnosePortOpen(const std::string &device);

// Linux device numbers. A virtual terminal or console (major 4, minors 0 to 63: /dev/tty0 to
// /dev/tty63; major 5, minors 0 and 1: /dev/tty and /dev/console) is someone's screen and keyboard,
// never a servo line.
bool isConsoleDeviceNumber(unsigned major, unsigned minor);
// The serial ports' own numbers: 8250 UARTs (major 4 from minor 64), USB serial (188), USB modems
// (166) and the low-density serial ports of boards (204).
bool isSerialPortDeviceNumber(unsigned major, unsigned minor);
// Whether `device` (after its links) is a console or virtual terminal: by its device number, or by
// the name /dev/console, /dev/tty or /dev/ttyN where a container gives those names other numbers.
bool isConsoleDevice(const std::string &device);
// Whether joining `group` is the way to a serial port: the groups distributions give them to
// (dialout, uucp, serial). Never one that grants more (root, tty, disk, kmem, ...).
bool grantsSerialPorts(const std::string &group);

}  // namespace camarm

#endif  // CAMARM_PORT_DIAGNOSIS_HPP
