// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's packet protocol class: every member in the maker's order (the order fixes
// the virtual table), the maker's result codes, instruction codes and byte helpers as macros.
#ifndef DXL_STANDIN_PACKET_HANDLER_H_
#define DXL_STANDIN_PACKET_HANDLER_H_

#include <stdint.h>

#include <vector>

#include "port_handler.h"

// The broadcast ID lies above MAX_ID (254 against 252), so it cannot be mistaken for the ID of a
// single servo.
#define BROADCAST_ID 0xFE
#define MAX_ID 0xFC

// The codes are in decimal, while packet dumps usually show hexadecimal: INST_SYNC_READ, 130,
// appears as 0x82 and INST_FAST_BULK_READ, 154, as 0x9A.
#define INST_PING 1
#define INST_READ 2
#define INST_WRITE 3
#define INST_REG_WRITE 4
#define INST_ACTION 5
#define INST_FACTORY_RESET 6
#define INST_REBOOT 8
#define INST_CLEAR 16
// Marks a protocol 2.0 packet as a servo's reply; the other codes mark instructions from the host.
#define INST_STATUS 85
#define INST_SYNC_READ 130
#define INST_SYNC_WRITE 131
#define INST_FAST_SYNC_READ 138
#define INST_BULK_READ 146
#define INST_BULK_WRITE 147
#define INST_FAST_BULK_READ 154

// Parenthesised, as the maker's 4.x writes them, so that `x-COMM_TX_FAIL` and the like mean what they say.
#define COMM_SUCCESS 0
// Failures are negative and distinct, so a single int carries either success or the reason for
// failing.
#define COMM_PORT_BUSY (-1000)
#define COMM_TX_FAIL (-1001)
#define COMM_RX_FAIL (-1002)
#define COMM_TX_ERROR (-2000)
#define COMM_RX_WAITING (-3000)
#define COMM_RX_TIMEOUT (-3001)
#define COMM_RX_CORRUPT (-3002)
// The group transactions return this before anything is sent, when they hold no IDs or when their
// instruction does not exist in the protocol in use.
#define COMM_NOT_AVAILABLE (-9000)

// Bytes and words of the little-endian wire: a is the low part, b the high part.
#define DXL_MAKEWORD(a, b) ((uint16_t)(((uint32_t)(a)&0xFFu) | (((uint32_t)(b)&0xFFu) << 8)))
// Each half is masked before it is shifted, so surplus high bits of one argument cannot leak into
// the other half. DXL_MAKEDWORD(0x5678, 0x1234) gives 0x12345678.
#define DXL_MAKEDWORD(a, b) ((uint32_t)(((uint32_t)(a)&0xFFFFu) | (((uint32_t)(b)&0xFFFFu) << 16)))
#define DXL_LOWORD(l) ((uint16_t)((uint32_t)(l)&0xFFFFu))
#define DXL_HIWORD(l) ((uint16_t)(((uint32_t)(l) >> 16) & 0xFFFFu))
#define DXL_LOBYTE(w) ((uint8_t)((uint32_t)(w)&0xFFu))
// The cast to uint32_t makes the shift a logical one for signed arguments too. DXL_HIBYTE(0x0274)
// is 0x02 and DXL_LOBYTE(0x0274) is 0x74; the bulk groups put the low byte into their blocks
// first.
#define DXL_HIBYTE(w) ((uint8_t)(((uint32_t)(w) >> 8) & 0xFFu))

namespace dynamixel {

// An exchange is reported in two places: the int result says whether the packets got through, and
// `error` receives the servo's own error byte. COMM_SUCCESS with a non-zero error byte is
// therefore a reply that arrived but reports a problem, and callers have to look at both.
class PacketHandler {
 protected:
  // Protected, so only derived classes can construct one; users obtain a pointer from
  // getPacketHandler.
  PacketHandler() {}

 public:
  static PacketHandler *getPacketHandler(float protocol_version = 2.0);

  // Virtual, so that deleting through a base pointer runs the derived destructor; the mock's
  // expectation on Die depends on it.
  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  virtual const char *getTxRxResult(int result) = 0;
  virtual const char *getRxPacketError(uint8_t error) = 0;

  virtual int txPacket(PortHandler *port, uint8_t *txpacket) = 0;
  virtual int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skip_stuffing = false) = 0;
  virtual int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) = 0;

  virtual int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  // The pointer type picks the overload: a uint8_t pointer as third argument is the error byte, a
  // uint16_t pointer the model number. A bare nullptr there fits both and does not compile.
  virtual int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error = 0) = 0;
  virtual int broadcastPing(PortHandler *port, std::vector<uint8_t> &id_list) = 0;

  virtual int action(PortHandler *port, uint8_t id) = 0;
  virtual int reboot(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearError(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int factoryReset(PortHandler *port, uint8_t id, uint8_t option = 0, uint8_t *error = 0) = 0;

  virtual int readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) = 0;
  // After one syncReadTx or bulkReadTx the groups call this once per ID, each time with a buffer
  // already sized to `length` bytes.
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

  // For GroupSyncRead `param` is just the IDs, one byte each, so three servos make a param_length
  // of 3.
  virtual int syncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                         uint16_t param_length) = 0;
  // Here each servo takes 1 + data_length bytes, its ID and then its data: two servos with 4 bytes
  // each make a param_length of 10.
  virtual int syncWriteTxOnly(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                              uint16_t param_length) = 0;
  // The layout of `param` depends on the protocol: GroupBulkRead builds 5 bytes per servo for 2.0
  // and 3 for 1.0.
  virtual int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
  virtual int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
  virtual int fastSyncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                             uint16_t param_length) = 0;
  virtual int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_PACKET_HANDLER_H_
