// SPDX-License-Identifier: Apache-2.0
// Packet protocol interface of the built-in servo SDK layer: the maker's PacketHandler, every member in
// the maker's order with the maker's parameter types, so that code written against one builds against
// the other.
#ifndef CAMARM_BUILTIN_SDK_PACKET_HANDLER_HPP
#define CAMARM_BUILTIN_SDK_PACKET_HANDLER_HPP

#include <cstdint>
#include <vector>

#include "camarm/builtin_sdk/port_handler.hpp"
#include "camarm/builtin_sdk/result_codes.hpp"

namespace camarm::builtin_sdk {

// The packet layer of one protocol version. Instances are shared process-wide, one per version:
// getPacketHandler() hands out the same object to every caller, and no caller may delete it.
//
// Results: kCommSuccess once the addressed servo's status arrived, also when its error byte is non-zero
// (*error then holds it; a servo that refuses a read sends no data and *data stays as it was). On any
// other result *data and *error are left unwritten. kCommPortBusy while another transaction runs on the
// port; kCommRxTimeout when nothing usable arrived before the port's packet timeout; kCommRxCorrupt when
// the addressed servo's status was damaged (the transaction ends at once) or only damaged bytes came;
// kCommNotAvailable for what the protocol does not have (protocol 1.0: broadcast ping, reboot, the clear
// instructions, sync read, bulk write, the fast reads) and for a read or ping of kBroadcastId. Writes
// to kBroadcastId wait for no reply.
class PacketHandler {
 protected:
  PacketHandler() {}

 public:
  // The shared handler of protocol 1.0 or 2.0; any other version gives 2.0.
  static PacketHandler *getPacketHandler(float protocolVersion = 2.0);

  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  // One line of English for a result code or a status error byte; "" for success and for error 0.
  virtual const char *getTxRxResult(int result) = 0;
  virtual const char *getRxPacketError(uint8_t error) = 0;

  // Raw packets in wire layout. For txPacket the caller fills ID, LENGTH (without byte stuffing),
  // instruction and parameters at their wire offsets (protocol 2.0: ID at 4, LENGTH at 5-6, instruction
  // at 7; protocol 1.0: ID at 2, LENGTH at 3, instruction at 4); the handler adds header, stuffing and
  // checksum. rxPacket hands back the next valid status packet of any ID, stuffing removed (this layer
  // always removes it); rxpacket must hold 256 bytes, the longest packet this layer accepts. txRxPacket
  // waits for the status of the instruction's ID, using the port's packet timeout for the expected reply.
  virtual int txPacket(PortHandler *port, uint8_t *txpacket) = 0;
  virtual int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skipStuffing = false) = 0;
  virtual int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) = 0;

  virtual int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int ping(PortHandler *port, uint8_t id, uint16_t *modelNumber, uint8_t *error = 0) = 0;
  // Protocol 2.0: the IDs of every servo that answered a ping of kBroadcastId, in ID order.
  virtual int broadcastPing(PortHandler *port, std::vector<uint8_t> &idList) = 0;

  virtual int action(PortHandler *port, uint8_t id) = 0;
  virtual int reboot(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearError(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int factoryReset(PortHandler *port, uint8_t id, uint8_t option = 0, uint8_t *error = 0) = 0;

  // Tx sends the request, Rx waits for the status of `id` carrying `length` bytes, TxRx does both.
  virtual int readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) = 0;
  virtual int readRx(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, uint8_t *error = 0) = 0;
  virtual int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                       uint8_t *error = 0) = 0;

  virtual int read1ByteTx(PortHandler *port, uint8_t id, uint16_t address) = 0;
  virtual int read1ByteRx(PortHandler *port, uint8_t id, uint8_t *data, uint8_t *error = 0) = 0;
  virtual int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error = 0) = 0;

  virtual int read2ByteTx(PortHandler *port, uint8_t id, uint16_t address) = 0;
  virtual int read2ByteRx(PortHandler *port, uint8_t id, uint16_t *data, uint8_t *error = 0) = 0;
  virtual int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error = 0) = 0;

  virtual int read4ByteTx(PortHandler *port, uint8_t id, uint16_t address) = 0;
  virtual int read4ByteRx(PortHandler *port, uint8_t id, uint32_t *data, uint8_t *error = 0) = 0;
  virtual int read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error = 0) = 0;

  virtual int writeTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) = 0;
  virtual int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                        uint8_t *error = 0) = 0;

  virtual int write1ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint8_t data) = 0;
  virtual int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error = 0) = 0;

  virtual int write2ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t data) = 0;
  virtual int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error = 0) = 0;

  virtual int write4ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint32_t data) = 0;
  virtual int write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error = 0) = 0;

  virtual int regWriteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) = 0;
  virtual int regWriteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                           uint8_t *error = 0) = 0;

  // Group instructions, sent to kBroadcastId; `param` is the instruction's parameter area after the
  // address and length fields (protocol 1.0's bulk read has none: its area starts with the zero byte).
  // The read requests set the port's deadline for all the statuses that answer them, which readRx()
  // then takes one by one, in the order of the request.
  virtual int syncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                         uint16_t paramLength) = 0;
  virtual int syncWriteTxOnly(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                              uint16_t paramLength) = 0;
  virtual int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) = 0;
  virtual int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t paramLength) = 0;
  virtual int fastSyncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                             uint16_t paramLength) = 0;
  virtual int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) = 0;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_PACKET_HANDLER_HPP
