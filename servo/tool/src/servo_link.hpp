// SPDX-License-Identifier: Apache-2.0
// One serial line to a servo chain through the servo SDK's port: the device checked and held, the
// transactions the bench commands need (framed by the project's codec, see framed_line.hpp), and the
// SDK's own words for what went wrong.
#ifndef CAMARM_SERVO_TOOL_SERVO_LINK_HPP
#define CAMARM_SERVO_TOOL_SERVO_LINK_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camarm/servo_sdk.hpp"
#include "camarm/wire/line_settings.hpp"
#include "framed_line.hpp"

namespace camarm::servo_tool {

using SdkPacket = camarm::sdk::PacketHandler;

// The outcome of one transaction: the SDK's result code and the servo's error byte.
struct Outcome {
  int result = camarm::sdk::kCommTxFail;
  uint8_t error = 0;

  bool answered() const { return result == camarm::sdk::kCommSuccess; }
};

class ServoLink {
 public:
  ServoLink() = default;
  ServoLink(const ServoLink &) = delete;
  ServoLink &operator=(const ServoLink &) = delete;
  ~ServoLink();

  // Opens `device` at `baudRate` for protocol 1.0 or 2.0. On failure `problem` says why, in words.
  // A console or virtual terminal is refused before it is opened at all; a device that is missing,
  // forbidden, held by another program or no terminal is refused before the SDK opens it. The link
  // holds the device's advisory lock while it is open, whether the SDK takes one or not. The device's
  // terminal settings as found are put back when the link closes, whichever SDK set the line up.
  bool open(const std::string &device, int baudRate, float protocol, std::string &problem);
  bool setBaudRate(int baudRate);
  void setProtocol(float protocol);
  int baudRate() const { return m_iBaudRate; }
  float protocol() const { return m_fProtocol; }
  bool protocol2() const { return m_fProtocol == 2.0f; }
  const std::string &device() const { return m_sDevice; }

  Outcome ping(uint8_t id, uint16_t &model);
  // SIZE 1, 2 or 4 bytes, little endian.
  Outcome read(uint8_t id, uint16_t address, uint16_t size, uint32_t &value);
  Outcome write(uint8_t id, uint16_t address, uint16_t size, uint32_t value);
  // Protocol 2.0 only.
  Outcome reboot(uint8_t id);

  // The servo did what it was asked: it answered and its error byte refuses nothing (protocol 2.0's
  // hardware-alert bit alone is a warning, not a refusal).
  bool succeeded(const Outcome &outcome) const;
  // The SDK's text for a failed outcome: the result code's or the error byte's.
  std::string describe(const Outcome &outcome) const;
  // Protocol 2.0: the hardware-alert bit is set.
  bool alert(const Outcome &outcome) const;

  FramedLine &line() { return *m_pLine; }

 private:
  bool claimDevice(std::string &problem);
  bool holdLockBesideTheSdk();
  Reply transact(uint8_t id, const std::vector<uint8_t> &body, size_t params);
  void close();

  struct PortDeleter {
    void operator()(SdkPort *port) const;
  };
  std::unique_ptr<SdkPort, PortDeleter> m_pPort;
  std::unique_ptr<FramedLine> m_pLine;
  SdkPacket *m_pPacket = nullptr;  // shared by the SDK, never deleted; only its texts are used
  std::string m_sDevice;
  int m_iBaudRate = 0;
  float m_fProtocol = 2.0f;
  // A descriptor of our own on the device, open from before the SDK's open until after its close: it
  // holds the lock, and the settings go back through it while the device is still open (a serial port
  // keeps them then; a last close may reset them), and the maker's SDK leaves them as it set them.
  int m_iFoundFd = -1;
  camarm::wire::FoundLineSettings m_found;
};

// The USB adapter's latency timer in milliseconds, from sysfs; 0 when the device has none.
int adapterLatencyMs(const std::string &device);

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_SERVO_LINK_HPP
