// The Linux serial port of the built-in SDK layer: raw, non-blocking, with a packet deadline that the
// packet handlers wait on with poll() instead of spinning.
#ifndef CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_H_
#define CAMARM_BUILTIN_SDK_PORT_HANDLER_LINUX_H_

#include <array>
#include <cstddef>
#include <string>

#include "camarm/builtin_sdk/port_handler.hpp"

namespace camarm::builtin_sdk {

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

  // What the packet handler remembers about the line between calls: the last instruction it sent (to
  // recognise its echo on a half-duplex adapter) and whether a reply may still be on its way (after a
  // timeout), so that the next transmission first waits for the line to fall silent.
  struct LineState {
    bool late_reply_possible = false;
    uint8_t sent_id = 0;
    size_t sent_length = 0;  // body bytes (instruction and parameters); 0: nothing remembered
    std::array<uint8_t, 256> sent_body{};
    // Bytes read along with the last status that belong to the next one (after a group read the
    // statuses of several servos arrive back to back).
    size_t pending_length = 0;
    std::array<uint8_t, 512> pending{};
  };
  LineState &lineState() { return line_; }
  // Reads and drops whatever arrives until the line has been silent for `silence_ms`, for at most
  // `limit_ms`, then flushes the input. False when the line was still busy at the limit.
  bool drainUntilSilent(double silence_ms, double limit_ms);
  // Transfer time of one byte at the current rate, in milliseconds.
  double byteTimeMs() const { return tx_time_per_byte_ms_; }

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
