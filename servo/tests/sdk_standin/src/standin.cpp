// SPDX-License-Identifier: Apache-2.0
// The stand-in's behaviour: each call goes to the project's built-in layer. Ports made by this library
// carry a built-in port inside; any other port (a test double) is reached through an adapter.
#include <cstring>
#include <memory>
#include <string>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "dynamixel_sdk/dynamixel_sdk.h"

namespace dynamixel {
namespace {

namespace builtin = camarm::builtin_sdk;

// Puts the SDK's port and packet interfaces in front of the built-in layer, so that code written
// to the SDK runs on the project's own implementation. A port call goes straight to the built-in
// port held inside. A packet call first builds a PortBridge, which finds or makes a built-in view
// of the caller's port, and then hands that view and the unchanged arguments to the built-in
// packet handler. The in-use flag exists on both sides, so the bridge copies it in before the call
// and back out after it. The two factory functions at the end are the way in.
class StandinPort : public PortHandler {
 public:
  // Takes ownership of the built-in port, which is deleted together with this object.
  explicit StandinPort(const char *port_name) : inner_(builtin::PortHandler::getPortHandler(port_name)) {}
  // Lends the built-in port without giving it up: the pointer is good only while this StandinPort
  // lives, and the caller must not delete it.
  builtin::PortHandler *inner() { return inner_.get(); }

  bool openPort() override { return inner_->openPort(); }
  void closePort() override { inner_->closePort(); }
  void clearPort() override { inner_->clearPort(); }
  void setPortName(const char *port_name) override { inner_->setPortName(port_name); }
  char *getPortName() override { return inner_->getPortName(); }
  bool setBaudRate(const int baudrate) override { return inner_->setBaudRate(baudrate); }
  int getBaudRate() override { return inner_->getBaudRate(); }
  int getBytesAvailable() override { return inner_->getBytesAvailable(); }
  int readPort(uint8_t *packet, int length) override { return inner_->readPort(packet, length); }
  int writePort(uint8_t *packet, int length) override { return inner_->writePort(packet, length); }
  // The two setPacketTimeout overloads differ in unit as well as type: a packet length here,
  // milliseconds below. Each must keep its exact parameter type so that it picks the matching
  // overload inside; an int argument would be ambiguous between the two.
  void setPacketTimeout(uint16_t packet_length) override { inner_->setPacketTimeout(packet_length); }
  void setPacketTimeout(double msec) override { inner_->setPacketTimeout(msec); }
  bool isPacketTimeout() override { return inner_->isPacketTimeout(); }

 private:
  std::unique_ptr<builtin::PortHandler> inner_;
};

// A port of this SDK seen as a port of the built-in layer.
class ForeignPort : public builtin::PortHandler {
 public:
  // Borrows the port and does not own it, so the outer port must outlive the adapter. PortBridge
  // ensures this by keeping the adapter for one call only.
  explicit ForeignPort(dynamixel::PortHandler *outer) : outer_(outer) {}
  bool openPort() override { return outer_->openPort(); }
  void closePort() override { outer_->closePort(); }
  void clearPort() override { outer_->clearPort(); }
  void setPortName(const char *port_name) override { outer_->setPortName(port_name); }
  char *getPortName() override { return outer_->getPortName(); }
  bool setBaudRate(const int baudrate) override { return outer_->setBaudRate(baudrate); }
  int getBaudRate() override { return outer_->getBaudRate(); }
  int getBytesAvailable() override { return outer_->getBytesAvailable(); }
  int readPort(uint8_t *packet, int length) override { return outer_->readPort(packet, length); }
  int writePort(uint8_t *packet, int length) override { return outer_->writePort(packet, length); }
  void setPacketTimeout(uint16_t packet_length) override { outer_->setPacketTimeout(packet_length); }
  void setPacketTimeout(double msec) override { outer_->setPacketTimeout(msec); }
  bool isPacketTimeout() override { return outer_->isPacketTimeout(); }

 private:
  dynamixel::PortHandler *outer_;
};

// The built-in port for one call, with the caller's in-use flag carried in and back out.
class PortBridge {
 public:
  // The port must not be null, because its flag is read below. The adapter is built for every
  // port, even one that turns out not to need it; it holds little more than a pointer, and as a
  // member it needs no allocation.
  explicit PortBridge(PortHandler *outer) : outer_(outer), foreign_(outer) {
    auto *own = dynamic_cast<StandinPort *>(outer);
    // The cast tells the two kinds of port apart at run time. A StandinPort is unwrapped, so its
    // calls skip a layer; for a test double such as LinePort the cast gives null, and the adapter
    // is used instead.
    port_ = own != nullptr ? own->inner() : static_cast<builtin::PortHandler *>(&foreign_);
    // The SDK port and the built-in port are separate objects, each with its own is_using_.
    // Without this copy the built-in layer would not see that the caller's port is already in use,
    // and a fresh adapter would know nothing of earlier calls.
    port_->is_using_ = outer_->is_using_;
  }
  // Runs once the built-in call has produced its result, on every way out of the method. Until
  // then the caller's port still shows the old flag, and code that runs inside the call, such as a
  // test double's readPort, sees that old value too.
  ~PortBridge() { outer_->is_using_ = port_->is_using_; }
  // Copying is ruled out because port_ may point at foreign_ inside this same object. A copy would
  // keep pointing into the first bridge, and both destructors would write the flag back.
  PortBridge(const PortBridge &) = delete;
  PortBridge &operator=(const PortBridge &) = delete;
  builtin::PortHandler *port() { return port_; }

 private:
  PortHandler *outer_;
  ForeignPort foreign_;
  builtin::PortHandler *port_;
};

class StandinPacketHandler : public PacketHandler {
 public:
  // The version is settled here, once; the methods below hold no protocol logic and leave every
  // difference between 1.0 and 2.0 to inner_.
  explicit StandinPacketHandler(float version) : inner_(builtin::PacketHandler::getPacketHandler(version)) {}

  float getProtocolVersion() override { return inner_->getProtocolVersion(); }
  const char *getTxRxResult(int result) override { return inner_->getTxRxResult(result); }
  const char *getRxPacketError(uint8_t error) override { return inner_->getRxPacketError(error); }
  // The pattern of all the port methods below: the bridge is a local, so it outlives the built-in
  // call, and its destructor copies the flag back after the return value has been computed.
  // Calling inner_ without a bridge would lose the flag.
  int txPacket(PortHandler *port, uint8_t *txpacket) override {
    PortBridge bridge(port);
    return inner_->txPacket(bridge.port(), txpacket);
  }
  int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skip_stuffing) override {
    PortBridge bridge(port);
    return inner_->rxPacket(bridge.port(), rxpacket, skip_stuffing);
  }
  int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->txRxPacket(bridge.port(), txpacket, rxpacket, error);
  }
  // The overrides declare no default arguments. A call that leaves out the error pointer, as in
  // ping(&port, id), takes its default from the PacketHandler base, so such calls have to go
  // through a base pointer.
  int ping(PortHandler *port, uint8_t id, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->ping(bridge.port(), id, error);
  }
  int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->ping(bridge.port(), id, model_number, error);
  }
  // The list is passed by reference and filled by the built-in handler. With protocol 1.0 the call
  // is not available, yet a list that held an ID comes back empty.
  int broadcastPing(PortHandler *port, std::vector<uint8_t> &id_list) override {
    PortBridge bridge(port);
    return inner_->broadcastPing(bridge.port(), id_list);
  }
  int action(PortHandler *port, uint8_t id) override {
    PortBridge bridge(port);
    return inner_->action(bridge.port(), id);
  }
  int reboot(PortHandler *port, uint8_t id, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->reboot(bridge.port(), id, error);
  }
  int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->clearMultiTurn(bridge.port(), id, error);
  }
  int clearError(PortHandler *port, uint8_t id, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->clearError(bridge.port(), id, error);
  }
  int factoryReset(PortHandler *port, uint8_t id, uint8_t option, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->factoryReset(bridge.port(), id, option, error);
  }
  // Sending and receiving can be separate calls, and each gets a bridge of its own. Whatever the
  // sending half leaves in the in-use flag reaches the receiving half through the caller's port,
  // the one place where it outlasts a bridge.
  int readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) override {
    PortBridge bridge(port);
    return inner_->readTx(bridge.port(), id, address, length);
  }
  int readRx(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->readRx(bridge.port(), id, length, data, error);
  }
  int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
               uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->readTxRx(bridge.port(), id, address, length, data, error);
  }
  int read1ByteTx(PortHandler *port, uint8_t id, uint16_t address) override {
    PortBridge bridge(port);
    return inner_->read1ByteTx(bridge.port(), id, address);
  }
  int read1ByteRx(PortHandler *port, uint8_t id, uint8_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read1ByteRx(bridge.port(), id, data, error);
  }
  int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read1ByteTxRx(bridge.port(), id, address, data, error);
  }
  int read2ByteTx(PortHandler *port, uint8_t id, uint16_t address) override {
    PortBridge bridge(port);
    return inner_->read2ByteTx(bridge.port(), id, address);
  }
  int read2ByteRx(PortHandler *port, uint8_t id, uint16_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read2ByteRx(bridge.port(), id, data, error);
  }
  int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read2ByteTxRx(bridge.port(), id, address, data, error);
  }
  int read4ByteTx(PortHandler *port, uint8_t id, uint16_t address) override {
    PortBridge bridge(port);
    return inner_->read4ByteTx(bridge.port(), id, address);
  }
  int read4ByteRx(PortHandler *port, uint8_t id, uint32_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read4ByteRx(bridge.port(), id, data, error);
  }
  int read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->read4ByteTxRx(bridge.port(), id, address, data, error);
  }
  int writeTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override {
    PortBridge bridge(port);
    return inner_->writeTxOnly(bridge.port(), id, address, length, data);
  }
  int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->writeTxRx(bridge.port(), id, address, length, data, error);
  }
  int write1ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint8_t data) override {
    PortBridge bridge(port);
    return inner_->write1ByteTxOnly(bridge.port(), id, address, data);
  }
  int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->write1ByteTxRx(bridge.port(), id, address, data, error);
  }
  int write2ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t data) override {
    PortBridge bridge(port);
    return inner_->write2ByteTxOnly(bridge.port(), id, address, data);
  }
  int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->write2ByteTxRx(bridge.port(), id, address, data, error);
  }
  int write4ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint32_t data) override {
    PortBridge bridge(port);
    return inner_->write4ByteTxOnly(bridge.port(), id, address, data);
  }
  int write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->write4ByteTxRx(bridge.port(), id, address, data, error);
  }
  int regWriteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override {
    PortBridge bridge(port);
    return inner_->regWriteTxOnly(bridge.port(), id, address, length, data);
  }
  int regWriteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                   uint8_t *error) override {
    PortBridge bridge(port);
    return inner_->regWriteTxRx(bridge.port(), id, address, length, data, error);
  }
  // No version check is made here: with a protocol 1.0 handler it is inner_ that answers
  // COMM_NOT_AVAILABLE, with nothing written to the port. The fast reads and bulkWriteTxOnly below
  // work the same way.
  int syncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                 uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->syncReadTx(bridge.port(), start_address, data_length, param, param_length);
  }
  // data_length counts the bytes for one servo, param_length the whole of param, in which each
  // servo's data follows its ID. Two servos with 2 bytes each give 2 * (1 + 2) = 6.
  int syncWriteTxOnly(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                      uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->syncWriteTxOnly(bridge.port(), start_address, data_length, param, param_length);
  }
  // The layout of param depends on the protocol and is passed on untouched. Protocol 2.0 takes
  // five bytes for each servo: 1, 37, 0, 2, 0 asks servo 1 for 2 bytes from address 37.
  int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->bulkReadTx(bridge.port(), param, param_length);
  }
  int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->bulkWriteTxOnly(bridge.port(), param, param_length);
  }
  int fastSyncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                     uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->fastSyncReadTx(bridge.port(), start_address, data_length, param, param_length);
  }
  int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    PortBridge bridge(port);
    return inner_->fastBulkReadTx(bridge.port(), param, param_length);
  }

 private:
  // Borrowed from the built-in factory and not deleted here.
  builtin::PacketHandler *inner_;
};

}  // namespace

// Each call makes a new port, even for a name already used, and the caller owns it. Opening it is
// a separate step through openPort.
PortHandler *PortHandler::getPortHandler(const char *port_name) {
  return new StandinPort(port_name);
}

// One shared instance per protocol version, never deleted.
PacketHandler *PacketHandler::getPacketHandler(float protocol_version) {
  // Both handlers are built on the first call, whichever version it asks for. Initialising a local
  // static is thread-safe in C++, so simultaneous first calls still get the same instance.
  static StandinPacketHandler *const v1 = new StandinPacketHandler(1.0f);
  static StandinPacketHandler *const v2 = new StandinPacketHandler(2.0f);
  // The exact comparison works because 1.0f has an exact binary form. Any other value, 3.0f for
  // example, gets the protocol 2.0 handler rather than an error.
  return protocol_version == 1.0f ? static_cast<PacketHandler *>(v1) : static_cast<PacketHandler *>(v2);
}

}  // namespace dynamixel
