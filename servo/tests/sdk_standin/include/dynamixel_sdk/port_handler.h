// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's serial port class.
#ifndef DXL_STANDIN_PORT_HANDLER_H_
#define DXL_STANDIN_PORT_HANDLER_H_

#include <stdint.h>

namespace dynamixel {

class PortHandler {
 public:
  static const int DEFAULT_BAUDRATE_ = 57600;

  // A new heap object for the device; the caller owns it.
  static PortHandler *getPortHandler(const char *port_name);

  bool is_using_;

  virtual ~PortHandler() {}

  virtual bool openPort() = 0;
  virtual void closePort() = 0;
  virtual void clearPort() = 0;

  virtual void setPortName(const char *port_name) = 0;
  virtual char *getPortName() = 0;

  virtual bool setBaudRate(const int baudrate) = 0;
  virtual int getBaudRate() = 0;

  virtual int getBytesAvailable() = 0;
  virtual int readPort(uint8_t *packet, int length) = 0;
  virtual int writePort(uint8_t *packet, int length) = 0;

  virtual void setPacketTimeout(uint16_t packet_length) = 0;
  virtual void setPacketTimeout(double msec) = 0;
  virtual bool isPacketTimeout() = 0;

 protected:
  PortHandler() : is_using_(false) {}
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_PORT_HANDLER_H_
