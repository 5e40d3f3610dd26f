// SPDX-License-Identifier: Apache-2.0
// The servos' side of a pseudo-terminal, played by the test: it reads what the port sent and puts
// statuses on the line, all at once, as servos answering back to back do.
#ifndef CAMARM_BUILTIN_SDK_TESTS_PTY_SERVO_LINE_HPP
#define CAMARM_BUILTIN_SDK_TESTS_PTY_SERVO_LINE_HPP

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camarm/builtin_sdk/port_handler.hpp"

namespace camarm::builtin_sdk {

class PtyServoLine {
 public:
  PtyServoLine() : m_iMaster(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (m_iMaster >= 0 && (grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0)) {
      ::close(m_iMaster);
      m_iMaster = -1;
    }
  }
  ~PtyServoLine() {
    if (m_iMaster >= 0) ::close(m_iMaster);
  }
  PtyServoLine(const PtyServoLine &) = delete;
  PtyServoLine &operator=(const PtyServoLine &) = delete;

  bool ok() const { return m_iMaster >= 0; }
  std::string devicePath() const { return ok() ? ptsname(m_iMaster) : ""; }

  // Writes `bytes` and waits until `port` has them all, as a kernel does that delivers them late.
  bool deliver(PortHandler &port, const std::vector<uint8_t> &bytes) {
    if (::write(m_iMaster, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    for (int wait = 0; wait < 2000; ++wait) {
      if (port.getBytesAvailable() >= static_cast<int>(bytes.size())) return true;
      usleep(1000);
    }
    return false;
  }

  // The next `count` bytes the port sent, and whatever else is already there; fewer when the port
  // sent fewer within a generous limit.
  std::vector<uint8_t> sent(size_t count) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[256];
    pollfd pfd{m_iMaster, POLLIN, 0};
    for (;;) {
      const int waitMs = bytes.size() < count ? 2000 : 0;
      if (poll(&pfd, 1, waitMs) <= 0 || !(pfd.revents & POLLIN)) break;
      const ssize_t n = ::read(m_iMaster, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

 private:
  int m_iMaster;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_TESTS_PTY_SERVO_LINE_HPP
