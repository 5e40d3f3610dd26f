// SPDX-License-Identifier: Apache-2.0
// The packet handler of the built-in SDK layer, one instance per protocol version.
#ifndef CAMARM_BUILTIN_SDK_WIRE_PACKET_HANDLER_HPP
#define CAMARM_BUILTIN_SDK_WIRE_PACKET_HANDLER_HPP

#include <array>
#include <cstddef>
#include <string>

#include "camarm/builtin_sdk/packet_handler.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace camarm::builtin_sdk {

// Implements the PacketHandler interface for one wire protocol, which the constructor receives and
// v2() tests. The public calls speak in raw pointers and int result codes, while the private
// helpers work on a Body going out and a camarm::wire::Packet coming in. A request is described by
// its body and a separate ID, and a Reply carries the caller's destinations through to the point
// where a packet is delivered. Calls with a Tx and an Rx half must be made in that order, with the
// same ID and length, because the Rx half is told nothing else about the request.
class WirePacketHandler : public PacketHandler {
 public:
  explicit WirePacketHandler(camarm::wire::Protocol protocol);

  float getProtocolVersion() override;
  const char *getTxRxResult(int result) override;
  const char *getRxPacketError(uint8_t error) override;

  int txPacket(PortHandler *port, uint8_t *txpacket) override;
  // Default arguments follow the static type of the call, so a call through PacketHandler uses
  // that class's default and not this one. Keep the two equal.
  int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skipStuffing = false) override;
  int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) override;

  int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) override;
  // The pointer type of the third argument picks the overload: uint8_t * means the error byte,
  // uint16_t * the model number. A bare 0 or nullptr there is ambiguous and does not compile.
  int ping(PortHandler *port, uint8_t id, uint16_t *modelNumber, uint8_t *error = 0) override;
  int broadcastPing(PortHandler *port, std::vector<uint8_t> &idList) override;

  int action(PortHandler *port, uint8_t id) override;
  int reboot(PortHandler *port, uint8_t id, uint8_t *error = 0) override;
  int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error = 0) override;
  int clearError(PortHandler *port, uint8_t id, uint8_t *error = 0) override;
  // option comes before error, so a caller who wants the error byte has to pass an option as well.
  int factoryReset(PortHandler *port, uint8_t id, uint8_t option = 0, uint8_t *error = 0) override;

  int readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) override;
  // No address is passed here, so a reply can be matched by ID and length but not by the register
  // it came from.
  int readRx(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, uint8_t *error = 0) override;
  int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
               uint8_t *error = 0) override;
  int read1ByteTx(PortHandler *port, uint8_t id, uint16_t address) override;
  int read1ByteRx(PortHandler *port, uint8_t id, uint8_t *data, uint8_t *error = 0) override;
  int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error = 0) override;
  int read2ByteTx(PortHandler *port, uint8_t id, uint16_t address) override;
  int read2ByteRx(PortHandler *port, uint8_t id, uint16_t *data, uint8_t *error = 0) override;
  int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error = 0) override;
  int read4ByteTx(PortHandler *port, uint8_t id, uint16_t address) override;
  int read4ByteRx(PortHandler *port, uint8_t id, uint32_t *data, uint8_t *error = 0) override;
  int read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error = 0) override;

  int writeTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override;
  int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                uint8_t *error = 0) override;
  int write1ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint8_t data) override;
  int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error = 0) override;
  int write2ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t data) override;
  int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error = 0) override;
  int write4ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint32_t data) override;
  int write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error = 0) override;

  int regWriteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override;
  int regWriteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                   uint8_t *error = 0) override;

  // dataLength is the byte count per servo, paramLength the size of param itself. Reading 4 bytes
  // at address 30 from servos 1, 2 and 3 takes a dataLength of 4 and three ID bytes.
  int syncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                 uint16_t paramLength) override;
  int syncWriteTxOnly(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                      uint16_t paramLength) override;
  // There is no shared address or length because each entry brings its own. In protocol 2.0 servo
  // 1, address 30, length 2 is the five bytes 1, 30, 0, 2, 0.
  int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) override;
  int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t paramLength) override;
  int fastSyncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                     uint16_t paramLength) override;
  int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) override;

 private:
  // Lies outside 0 to 255, so it can't collide with a real ID. This is why the receiving helpers
  // take id as int and not uint8_t.
  static constexpr int kAnyId = -1;
  // The largest size_t. Test for it before doing arithmetic on a parameter count, since adding
  // even 1 wraps to 0.
  static constexpr size_t kAnyParams = static_cast<size_t>(-1);

  // What a transaction expects back and where the reply goes. `params` receives the status
  // parameters only when `delivered` is set (a servo that refuses a read sends its error alone).
  struct Reply {
    size_t paramsExpected = 0;
    uint8_t *params = nullptr;
    // Null when the caller did not ask for the error byte, matching the default of the public
    // methods.
    uint8_t *error = nullptr;
    // Starts false, so a Reply that is used again must be reset or it still reports the earlier
    // delivery.
    bool delivered = false;
  };
  // A body of at most this many bytes: instruction and parameters of one packet.
  using Body = std::array<uint8_t, camarm::wire::kMaxPacketLength>;

  bool v2() const { return m_protocol == camarm::wire::Protocol::V2; }
  int send(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength);
  int sendLocked(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength);
  int receive(PortHandler *port, int id, size_t paramsExpected, camarm::wire::Packet &packet);
  int receiveLocked(PortHandler *port, int id, size_t paramsExpected, camarm::wire::Packet &packet);
  // The caller owns receiver and lateRoom, so their state outlasts this call.
  int receiveLocked(PortHandler *port, int id, size_t paramsExpected, camarm::wire::Packet &packet,
                    camarm::wire::PacketReceiver &receiver, size_t &lateRoom);
  // reply works both ways: paramsExpected and the two pointers go in, delivered comes back.
  int transact(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength, Reply &reply);
  int receiveReply(PortHandler *port, uint8_t id, Reply &reply);
  void deliver(const camarm::wire::Packet &packet, Reply &reply) const;
  int readRxInto(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, bool &delivered, uint8_t *error);
  // Declared without a body, so it can be instantiated only where the definition is visible.
  template <typename Value>
  int readValueRx(PortHandler *port, uint8_t id, Value *data, uint8_t *error);
  template <typename Value>
  int readValueTxRx(PortHandler *port, uint8_t id, uint16_t address, Value *data, uint8_t *error);
  int readInto(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data, bool &delivered,
               uint8_t *error);
  // Body has a fixed size, so n and not body.size() tells how many bytes belong to the request.
  int readRequest(uint8_t id, uint16_t address, uint16_t length, Body &body, size_t &n) const;
  int writeRequest(uint8_t instruction, uint16_t address, uint16_t length, const uint8_t *data, Body &body,
                   size_t &n) const;
  // withAddress separates the sync layout, where one address and length precede the entries, from
  // the bulk layout, where the entries carry them.
  int groupRequest(uint8_t instruction, bool withAddress, uint16_t startAddress, uint16_t dataLength,
                   const uint8_t *param, uint16_t paramLength, Body &body, size_t &n) const;
  // The statuses that answer a group instruction: none, one of dataLength bytes for each ID in `param`,
  // or one for each bulk entry, of its own length.
  enum class GroupReplies { None, OnePerId, PerEntry };
  int sendGroup(PortHandler *port, uint8_t instruction, bool withAddress, GroupReplies replies, uint16_t startAddress,
                uint16_t dataLength, const uint8_t *param, uint16_t paramLength);
  // awaitReply separates the TxOnly writes from the TxRx ones, and instruction a plain write from
  // a registered one.
  int sendWrite(PortHandler *port, uint8_t instruction, uint8_t id, uint16_t address, uint16_t length,
                const uint8_t *data, bool awaitReply, uint8_t *error);
  // body comes back as a pointer, not a copy, so it must not be used after the bytes it points to
  // are gone.
  bool rawBody(const uint8_t *txpacket, uint8_t &id, const uint8_t *&body, size_t &length) const;
  bool acceptable(const camarm::wire::Packet &packet, int id, size_t paramsExpected) const;
  bool isEchoOfSent(PortHandler *port, const camarm::wire::Packet &packet) const;
  size_t statusLength(size_t params) const;
  // out comes without a size, so the caller must provide room for the whole packet.
  void toWireLayout(const camarm::wire::Packet &packet, uint8_t *out) const;

  camarm::wire::Protocol m_protocol;
  // One slot for each uint8_t value, so an error byte can't index past the end. A c_str() taken
  // from a slot is valid only until that string changes or the handler is destroyed.
  std::array<std::string, 256> m_vErrorTexts;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_WIRE_PACKET_HANDLER_HPP
