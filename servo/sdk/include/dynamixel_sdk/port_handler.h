// Serial port interface of the servo SDK subset this project implements. It mirrors the servo maker's
// SDK class of the same name, so code written against it also builds with the maker's SDK installed.
#ifndef CAMARM_DYNAMIXEL_SDK_PORT_HANDLER_H_
#define CAMARM_DYNAMIXEL_SDK_PORT_HANDLER_H_

#include <cstdint>

namespace dynamixel {

// One serial device. Abstract; getPortHandler() returns the Linux implementation.
class PortHandler {
 public:
  static const int DEFAULTBAUDRATE_ = 57600;

  // A new heap object for the device; the caller owns it and deletes it (which closes the port).
  static PortHandler *getPortHandler(const char *port_name);

  bool is_using_ = false;  // set by a packet handler while a transaction runs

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
};

}  // namespace dynamixel

#endif  // CAMARM_DYNAMIXEL_SDK_PORT_HANDLER_H_
