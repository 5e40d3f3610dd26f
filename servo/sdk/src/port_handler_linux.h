// The Linux serial port of the built-in SDK layer: raw, non-blocking, with a packet deadline that the
// packet handlers wait on with poll() instead of spinning.
#ifndef CAMARM_DXL_PORT_HANDLER_LINUX_H_
#define CAMARM_DXL_PORT_HANDLER_LINUX_H_

#include <string>

#include "dynamixel_sdk/port_handler.h"

namespace dynamixel {

class PortHandlerLinux : public PortHandler {
 public:
  // Latency of USB serial adapters that the SDK's packet timeout allows for, once per direction.
  static constexpr double kAdapterLatencyMs = 16.0;

  enum class Wait { Readable, Timeout, Error };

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

  // Sleeps until bytes arrive, the packet deadline passes or the device fails.
  Wait waitForBytes();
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
};

// Baud rates set through the classic termios speed constants (the SDK's table); others go through
// termios2 custom rates.
bool isStandardBaudRate(int baudrate);

}  // namespace dynamixel

#endif  // CAMARM_DXL_PORT_HANDLER_LINUX_H_
