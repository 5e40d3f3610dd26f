// SPDX-License-Identifier: Apache-2.0
// The Linux serial port of the built-in SDK layer: raw, non-blocking, with a packet deadline that the
// packet handlers wait on with poll() instead of spinning.
#ifndef CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_HPP
#define CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_HPP

#include <termios.h>

#include <string>

#include "camarm/builtin_sdk/port_handler.hpp"
#include "camarm/wire/line_settings.hpp"
#include "line_port.hpp"

namespace camarm::builtin_sdk {

class PortHandlerLinux : public PortHandler, public LinePort {
 public:
  explicit PortHandlerLinux(const char *portName);
  ~PortHandlerLinux() override;
  PortHandlerLinux(const PortHandlerLinux &) = delete;
  PortHandlerLinux &operator=(const PortHandlerLinux &) = delete;

  bool openPort() override;
  void closePort() override;
  void clearPort() override;
  void setPortName(const char *portName) override;
  char *getPortName() override;
  bool setBaudRate(const int baudrate) override;
  int getBaudRate() override;
  int getBytesAvailable() override;
  int readPort(uint8_t *packet, int length) override;
  int writePort(uint8_t *packet, int length) override;
  void setPacketTimeout(uint16_t packetLength) override;
  void setPacketTimeout(double msec) override;
  bool isPacketTimeout() override;
  LinePort *linePort() override { return this; }

  Wait waitForBytes() override;
  bool drainUntilSilent(double silenceMs, double limitMs) override;
  double latencyTimerMs() const override { return m_dLatencyTimerMs; }
  LineState &lineState() override { return m_line; }

  double packetTimeoutMs() const { return m_dPacketTimeoutMs; }
  // Whether the driver granted low-latency mode on the last open (a pty or a plain UART refuses it).
  bool lowLatency() const { return m_bLowLatency; }
  int fd() const { return m_iFd; }

 private:
  bool openDevice();
  bool configure(int baudrate);
  void requestLowLatency();
  double remainingMs() const;

  std::string m_sPortName;
  std::string m_sOpenedName;
  int m_iFd = -1;
  int m_iBaudrate = DEFAULT_BAUDRATE_;
  double m_dTxTimePerByteMs = 10000.0 / DEFAULT_BAUDRATE_;
  double m_dPacketStartMs = 0.0;
  double m_dPacketTimeoutMs = 0.0;
  bool m_bLowLatency = false;
  double m_dLatencyTimerMs = 0.0;           // read at every (re)configuration: low-latency mode lowers it
  camarm::wire::FoundLineSettings m_found;  // put back before the device is closed
  LineState m_line;
};

// Baud rates set through the classic termios speed constants (the SDK's table); others go through
// termios2 custom rates.
bool isStandardBaudRate(int baudrate);

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_HPP
