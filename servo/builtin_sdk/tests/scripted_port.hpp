// SPDX-License-Identifier: Apache-2.0
// A port whose line plays back a script of bytes, for what a real line cannot be made to do on cue:
// every input of the fuzzer, or a line that never falls silent. Anything written to it is taken and
// dropped.
#ifndef CAMARM_BUILTIN_SDK_TESTS_SCRIPTED_PORT_HPP
#define CAMARM_BUILTIN_SDK_TESTS_SCRIPTED_PORT_HPP

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camarm/builtin_sdk/port_handler.hpp"

namespace camarm::builtin_sdk {

class ScriptedPort : public PortHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // The script once, at most `chunk` bytes a read; the deadline passes when it is used up, so that a
  // transaction takes no clock time and ends the same on every run.
  ScriptedPort(const uint8_t *script, size_t size, size_t chunk)
      : m_pScript(script), m_uSize(size), m_uChunk(std::max<size_t>(chunk, 1)) {}

  // The script over and over, every read filled: no read ever comes back empty. The deadline is the
  // clock's, `replyTimeoutMs` after each setPacketTimeout(length). The line falls silent after
  // `silentAfter`, so that a handler that ignores its deadline fails its test instead of hanging it.
  ScriptedPort(const uint8_t *script, size_t size, double replyTimeoutMs, std::chrono::milliseconds silentAfter)
      : m_pScript(script),
        m_uSize(size),
        m_uChunk(static_cast<size_t>(-1)),
        m_bEndless(true),
        m_dReplyTimeoutMs(replyTimeoutMs),
        m_silentFrom(Clock::now() + silentAfter) {}

  bool openPort() override { return true; }
  void closePort() override {}
  void clearPort() override {}
  void setPortName(const char *) override {}
  char *getPortName() override { return m_vName; }
  bool setBaudRate(const int) override { return true; }
  int getBaudRate() override { return 1000000; }
  int getBytesAvailable() override { return static_cast<int>(std::min<size_t>(remaining(), 0x7FFFFFFF)); }
  int readPort(uint8_t *packet, int length) override {
    size_t n = std::min({remaining(), m_uChunk, static_cast<size_t>(std::max(length, 0))});
    for (size_t i = 0; i < n; ++i) packet[i] = m_pScript[m_uAt++ % m_uSize];
    return static_cast<int>(n);
  }
  int writePort(uint8_t *, int length) override { return length; }
  void setPacketTimeout(uint16_t) override { setPacketTimeout(m_dReplyTimeoutMs); }
  void setPacketTimeout(double msec) override {
    m_deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(msec));
  }
  bool isPacketTimeout() override { return m_bEndless ? Clock::now() >= m_deadline : m_uAt >= m_uSize; }

 private:
  size_t remaining() const {
    if (m_uSize == 0) return 0;
    if (!m_bEndless) return m_uSize - m_uAt;
    return Clock::now() < m_silentFrom ? static_cast<size_t>(-1) : 0;
  }

  const uint8_t *m_pScript;
  size_t m_uSize;
  size_t m_uChunk;
  bool m_bEndless = false;
  double m_dReplyTimeoutMs = 0.0;
  Clock::time_point m_silentFrom{};
  Clock::time_point m_deadline{};
  size_t m_uAt = 0;
  char m_vName[8] = "script";
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_TESTS_SCRIPTED_PORT_HPP
