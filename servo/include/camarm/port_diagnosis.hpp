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
  PermissionDenied,  // the user may not open it; the reason names the group that owns the device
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

}  // namespace camarm

#endif  // CAMARM_PORT_DIAGNOSIS_HPP
