// The packet handler of the built-in SDK layer, one instance per protocol version.
#ifndef CAMARM_DXL_WIRE_PACKET_HANDLER_H_
#define CAMARM_DXL_WIRE_PACKET_HANDLER_H_

#include <cstddef>

#include "dxl_wire/packet_codec.hpp"
#include "dynamixel_sdk/packet_handler.h"

namespace dynamixel {

// Carries register reads, writes and pings to servos over a port and hands back their replies, for
// the protocol given at construction. That protocol is the sole data member: the port comes in
// with each call, and what a reply needs travels in a Reply. The private helpers work on dxl_wire
// packets, while the public calls keep the SDK's raw byte buffers.
class WirePacketHandler : public PacketHandler {
 public:
  explicit WirePacketHandler(dxl_wire::Protocol protocol) : protocol_(protocol) {}

  float getProtocolVersion() override;

  int txPacket(PortHandler *port, uint8_t *txpacket) override;
  int rxPacket(PortHandler *port, uint8_t *rxpacket) override;
  // Default arguments bind to the static type of the call, so this `= 0` applies only to calls
  // made through WirePacketHandler itself.
  int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) override;

  int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) override;
  // A literal null as third argument fits both overloads and is ambiguous; pass a typed pointer.
  int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error = 0) override;

  int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
               uint8_t *error = 0) override;
  int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error = 0) override;
  int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data,
                    uint8_t *error = 0) override;

  int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                uint8_t *error = 0) override;
  int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error = 0) override;
  int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data,
                     uint8_t *error = 0) override;

 private:
  // Lies outside 0 to 255, so it can't match a real ID; this needs `id` to be an int in receive()
  // and acceptable().
  static constexpr int kAnyId = -1;
  // Wraps to the largest size_t, which leaves 0 usable as a real count.
  static constexpr size_t kAnyParams = static_cast<size_t>(-1);

  // What a transaction expects back and where the reply goes. `params` receives the status
  // parameters only when `delivered` is set (a servo that refuses a read sends its error alone).
  struct Reply {
    size_t params_expected = 0;
    // Borrowed: Reply frees nothing, so the buffer must outlive the transaction.
    uint8_t *params = nullptr;
    uint8_t *error = nullptr;
    bool delivered = false;
  };

  int send(PortHandler *port, uint8_t id, const uint8_t *body, size_t body_length);
  int receive(PortHandler *port, int id, size_t params_expected, dxl_wire::Packet &packet);
  int transact(PortHandler *port, uint8_t id, const uint8_t *body, size_t body_length, Reply &reply);
  int readInto(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
               bool &delivered, uint8_t *error);
  bool acceptable(const dxl_wire::Packet &packet, int id, size_t params_expected) const;
  size_t statusLength(size_t params) const;
  // No capacity is passed, so `out` must already have room for the whole packet.
  void toWireLayout(const dxl_wire::Packet &packet, uint8_t *out) const;

  dxl_wire::Protocol protocol_;
};

}  // namespace dynamixel

#endif  // CAMARM_DXL_WIRE_PACKET_HANDLER_H_
