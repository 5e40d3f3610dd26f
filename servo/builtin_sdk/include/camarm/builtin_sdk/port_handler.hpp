// SPDX-License-Identifier: Apache-2.0
// Serial port interface of the built-in servo SDK layer: the maker's PortHandler, member for member, and
// one member of the layer's own (linePort()).
#ifndef CAMARM_BUILTIN_SDK_PORT_HANDLER_HPP
#define CAMARM_BUILTIN_SDK_PORT_HANDLER_HPP

#include <cstdint>

namespace camarm::builtin_sdk {

class LinePort;

// One serial device. Abstract; getPortHandler() returns the Linux implementation.
class PortHandler {
 public:
  static constexpr int DEFAULT_BAUDRATE_ = 57600;  // constexpr: usable by reference without a definition elsewhere

  // A new heap object for the device; the caller owns it and deletes it (which closes the port).
  static PortHandler *getPortHandler(const char *portName);

  bool is_using_ = false;  // set by a packet handler while a transaction runs

  virtual ~PortHandler() {}

  // openPort() opens at the current rate (57600 at first). The device is held exclusively (an advisory
  // lock): it does not open while another port holds it.
  virtual bool openPort() = 0;
  virtual void closePort() = 0;
  virtual void clearPort() = 0;

  virtual void setPortName(const char *portName) = 0;
  virtual char *getPortName() = 0;

  // Opens the device if needed and sets the rate.
  virtual bool setBaudRate(const int baudrate) = 0;
  virtual int getBaudRate() = 0;

  virtual int getBytesAvailable() = 0;
  virtual int readPort(uint8_t *packet, int length) = 0;
  virtual int writePort(uint8_t *packet, int length) = 0;

  virtual void setPacketTimeout(uint16_t packetLength) = 0;
  virtual void setPacketTimeout(double msec) = 0;
  virtual bool isPacketTimeout() = 0;

  // The layer's packet handlers wait on the port's line (poll() with the packet deadline, draining a
  // busy line, the line's memory between calls) when the port has one, as the layer's own port does. A
  // port of the user's returns null and is read with short sleeps between reads.
  virtual LinePort *linePort() { return nullptr; }
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_PORT_HANDLER_HPP
