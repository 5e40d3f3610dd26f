// The Linux serial port of the built-in SDK layer: raw, non-blocking, with a packet deadline that the
// packet handlers wait on with poll() instead of spinning.
#ifndef CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_H_
#define CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_H_

#include <string>

#include "camarm/builtin_sdk/port_handler.hpp"
#include "line_port.h"

namespace camarm::builtin_sdk {

class PortHandlerLinux : public PortHandler, public LinePort {
 public:
  explicit PortHandlerLinux(const char *port_name);
  ~PortHandlerLinux() override;
  PortHandlerLinux(const PortHandlerLinux &) = delete;
  PortHandlerLinux &operator=(const PortHandlerLinux &) = delete;

  bool openPort() override;
  void closePort() override;
  void clearPort() override;
  void setPortName(const char *port_name) override;
  char *getPortName() override;
  bool setBaudRate(const int baudrate) override;
  int getBaudRate() override;
  int getBytesAvailable() override;
  int readPort(uint8_t *packet, int length) override;
  int writePort(uint8_t *packet, int length) override;
  void setPacketTimeout(uint16_t packet_length) override;
  void setPacketTimeout(double msec) override;
  bool isPacketTimeout() override;

  Wait waitForBytes() override;
  bool drainUntilSilent(double silence_ms, double limit_ms) override;
  double byteTimeMs() const override { return tx_time_per_byte_ms_; }
  LineState &lineState() override { return line_; }

  double packetTimeoutMs() const { return packet_timeout_ms_; }
  // Whether the driver granted low-latency mode on the last open (a pty or a plain UART refuses it).
  bool lowLatency() const { return low_latency_; }
  int fd() const { return fd_; }

 private:
  bool openDevice();
  bool configure(int baudrate);
  void requestLowLatency();
  double remainingMs() const;

  std::string port_name_;
  std::string opened_name_;
  int fd_ = -1;
  int baudrate_ = DEFAULTBAUDRATE_;
  double tx_time_per_byte_ms_ = 10000.0 / DEFAULTBAUDRATE_;
  double packet_start_ms_ = 0.0;
  double packet_timeout_ms_ = 0.0;
  bool low_latency_ = false;
  LineState line_;
};

// Baud rates set through the classic termios speed constants (the SDK's table); others go through
// termios2 custom rates.
bool isStandardBaudRate(int baudrate);

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_H_
