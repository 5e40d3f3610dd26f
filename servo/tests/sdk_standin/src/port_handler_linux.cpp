// SPDX-License-Identifier: Apache-2.0
// The stand-in's serial port, as the maker's Linux port behaves: the device opened raw and non-blocking
// on every rate change, no lock (a second open of the same device succeeds), a file that is no terminal
// accepted as a port, and the one line of its own on standard output when the device does not open.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "camarm/wire/line_speed.hpp"
#include "dynamixel_sdk/port_handler.h"

namespace dynamixel {
namespace {

// The USB adapter's latency that the maker's timeout allows for, twice, plus a margin.
constexpr double kLatencyTimerMs = 16.0;
constexpr double kTimeoutMarginMs = 2.0;

class StandinPortHandler : public PortHandler {
 public:
  explicit StandinPortHandler(const char *port_name) : m_sName(port_name != nullptr ? port_name : "") {}
  ~StandinPortHandler() override { closePort(); }
  StandinPortHandler(const StandinPortHandler &) = delete;
  StandinPortHandler &operator=(const StandinPortHandler &) = delete;

  bool openPort() override { return setBaudRate(DEFAULT_BAUDRATE_); }

  void closePort() override {
    if (m_iFd >= 0) ::close(m_iFd);
    m_iFd = -1;
  }

  void clearPort() override {
    if (m_iFd >= 0) ::tcflush(m_iFd, TCIFLUSH);
  }

  void setPortName(const char *port_name) override { m_sName = port_name != nullptr ? port_name : ""; }
  char *getPortName() override { return &m_sName[0]; }

  bool setBaudRate(const int baudrate) override {
    closePort();
    if (baudrate <= 0) return false;
    m_iBaudrate = baudrate;
    m_dTxTimePerByteMs = 10000.0 / baudrate;
    return setupPort();
  }

  int getBaudRate() override { return m_iBaudrate; }

  int getBytesAvailable() override {
    int count = 0;
    if (m_iFd < 0 || ::ioctl(m_iFd, FIONREAD, &count) != 0) return 0;
    return count;
  }

  int readPort(uint8_t *packet, int length) override {
    return m_iFd < 0 ? -1 : static_cast<int>(::read(m_iFd, packet, static_cast<size_t>(length)));
  }

  int writePort(uint8_t *packet, int length) override {
    return m_iFd < 0 ? -1 : static_cast<int>(::write(m_iFd, packet, static_cast<size_t>(length)));
  }

  void setPacketTimeout(uint16_t packet_length) override {
    setPacketTimeout(m_dTxTimePerByteMs * packet_length + 2 * kLatencyTimerMs + kTimeoutMarginMs);
  }

  void setPacketTimeout(double msec) override {
    m_start = Clock::now();
    m_dTimeoutMs = msec;
  }

  bool isPacketTimeout() override {
    return std::chrono::duration<double, std::milli>(Clock::now() - m_start).count() > m_dTimeoutMs;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Opens the device raw and non-blocking at the current rate. Only a failed open() fails: the line
  // settings of something that is no terminal are left as they are, as the maker's port does.
  bool setupPort() {
    m_iFd = ::open(m_sName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_iFd < 0) {
      std::printf("[PortHandlerLinux::SetupPort] Error opening serial port!\n");
      std::fflush(stdout);
      return false;
    }
    termios settings{};
    if (::tcgetattr(m_iFd, &settings) == 0) {
      ::cfmakeraw(&settings);
      settings.c_cflag |= CLOCAL | CREAD;
      settings.c_cc[VMIN] = 0;
      settings.c_cc[VTIME] = 0;
      ::tcsetattr(m_iFd, TCSANOW, &settings);
      camarm::wire::setLineSpeed(m_iFd, m_iBaudrate);
      ::tcflush(m_iFd, TCIFLUSH);
    }
    return true;
  }

  std::string m_sName;
  int m_iFd = -1;
  int m_iBaudrate = DEFAULT_BAUDRATE_;
  double m_dTxTimePerByteMs = 10000.0 / DEFAULT_BAUDRATE_;
  double m_dTimeoutMs = 0.0;
  Clock::time_point m_start = Clock::now();
};

}  // namespace

PortHandler *PortHandler::getPortHandler(const char *port_name) {
  return new StandinPortHandler(port_name);
}

}  // namespace dynamixel
