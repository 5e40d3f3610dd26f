// SPDX-License-Identifier: Apache-2.0
// A port whose line is a script: each write takes the next scripted reply onto the line (and a copy of
// itself first, when it echoes as a half-duplex adapter does). The deadline has passed once the line is
// empty, so that a call ends the same on every run and takes no clock time; a flooding line never runs
// dry and its deadline has always passed.
#ifndef CAMARM_SDK_STANDIN_TESTS_LINE_PORT_HPP
#define CAMARM_SDK_STANDIN_TESTS_LINE_PORT_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "dynamixel_sdk/port_handler.h"

namespace camarm::sdk_standin_test {

using Bytes = std::vector<uint8_t>;

class LinePort : public dynamixel::PortHandler {
 public:
  // What the line answers to each write in turn; nothing once the script is used up.
  void script(std::vector<Bytes> replies) { m_vReplies = std::deque<Bytes>(replies.begin(), replies.end()); }
  // Bytes on the line now, ahead of any reply (a reply that came late).
  void put(const Bytes &bytes) { m_line.insert(m_line.end(), bytes.begin(), bytes.end()); }
  void setEcho(bool on) { m_bEcho = on; }
  void setFlood(bool on) { m_bFlood = on; }

  const Bytes &written() const { return m_vWritten; }
  size_t bytesRead() const { return m_uRead; }
  size_t bytesLeft() const { return m_line.size(); }

  bool openPort() override { return true; }
  void closePort() override {}
  void clearPort() override { m_line.clear(); }
  void setPortName(const char *) override {}
  char *getPortName() override { return m_vName; }
  bool setBaudRate(const int) override { return true; }
  int getBaudRate() override { return 1000000; }
  int getBytesAvailable() override { return static_cast<int>(m_line.size()); }

  int readPort(uint8_t *packet, int length) override {
    int count = 0;
    for (; count < length && (m_bFlood || !m_line.empty()); ++count) {
      // Flood noise has no FF, so it never forms a header.
      packet[count] = m_bFlood ? static_cast<uint8_t>(m_uRead % 0x7F) : m_line.front();
      if (!m_bFlood) m_line.pop_front();
      ++m_uRead;
    }
    return count;
  }

  int writePort(uint8_t *packet, int length) override {
    m_vWritten.insert(m_vWritten.end(), packet, packet + length);
    if (m_bEcho) m_line.insert(m_line.end(), packet, packet + length);
    if (!m_vReplies.empty()) {
      put(m_vReplies.front());
      m_vReplies.pop_front();
    }
    return length;
  }

  void setPacketTimeout(uint16_t) override {}
  void setPacketTimeout(double) override {}
  bool isPacketTimeout() override { return m_bFlood || m_line.empty(); }

 private:
  std::deque<Bytes> m_vReplies;
  std::deque<uint8_t> m_line;
  Bytes m_vWritten;
  bool m_bEcho = false;
  bool m_bFlood = false;
  size_t m_uRead = 0;
  char m_vName[8] = "line";
};

}  // namespace camarm::sdk_standin_test

#endif  // CAMARM_SDK_STANDIN_TESTS_LINE_PORT_HPP
