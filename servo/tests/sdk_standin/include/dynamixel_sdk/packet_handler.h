// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's packet protocol class: every member in the maker's order (the order fixes
// the virtual table), the maker's result codes as macros.
#ifndef DXL_STANDIN_PACKET_HANDLER_H_
#define DXL_STANDIN_PACKET_HANDLER_H_

#include <stdint.h>

#include <vector>

#include "port_handler.h"

#define BROADCAST_ID 0xFE
#define MAX_ID 0xFC

#define INST_PING 1
#define INST_READ 2
#define INST_WRITE 3
#define INST_REG_WRITE 4
#define INST_ACTION 5
#define INST_FACTORY_RESET 6
#define INST_REBOOT 8
#define INST_STATUS 85

#define COMM_SUCCESS 0
// Unparenthesised as the maker writes them, so that code relying on parentheses fails here as well.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define COMM_PORT_BUSY -1000
#define COMM_TX_FAIL -1001
#define COMM_RX_FAIL -1002
#define COMM_TX_ERROR -2000
#define COMM_RX_WAITING -3000
#define COMM_RX_TIMEOUT -3001
#define COMM_RX_CORRUPT -3002
#define COMM_NOT_AVAILABLE -9000
// NOLINTEND(bugprone-macro-parentheses)

namespace dynamixel {

class PacketHandler {
 protected:
  PacketHandler() {}

 public:
  static PacketHandler *getPacketHandler(float protocol_version = 2.0);

  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  virtual const char *getTxRxResult(int result) = 0;
  virtual const char *getRxPacketError(uint8_t error) = 0;

  virtual int txPacket(PortHandler *port, uint8_t *txpacket) = 0;
  virtual int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skip_stuffing = false) = 0;
  virtual int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) = 0;

  virtual int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error = 0) = 0;
  virtual int broadcastPing(PortHandler *port, std::vector<uint8_t> &id_list) = 0;

  virtual int action(PortHandler *port, uint8_t id) = 0;
  virtual int reboot(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int clearError(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int factoryReset(PortHandler *port, uint8_t id, uint8_t option = 0, uint8_t *error = 0) = 0;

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

  virtual int syncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                         uint16_t param_length) = 0;
  virtual int syncWriteTxOnly(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                              uint16_t param_length) = 0;
  virtual int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
  virtual int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
  virtual int fastSyncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                             uint16_t param_length) = 0;
  virtual int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) = 0;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_PACKET_HANDLER_H_
