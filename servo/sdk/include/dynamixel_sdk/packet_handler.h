// Packet protocol interface of the servo SDK subset this project implements. It mirrors the servo
// maker's SDK class of the same name (the part this project uses), so code written against it also
// builds with the maker's SDK installed.
#ifndef CAMARM_DYNAMIXEL_SDK_PACKET_HANDLER_H_
#define CAMARM_DYNAMIXEL_SDK_PACKET_HANDLER_H_

#include <cstdint>

#include "port_handler.h"

#define BROADCAST_ID 0xFE
#define MAX_ID 0xFC

// Instructions
#define INST_PING 1
#define INST_READ 2
#define INST_WRITE 3
#define INST_STATUS 85  // 0x55, protocol 2.0 status packets

// Result codes of every transaction
#define COMM_SUCCESS 0
#define COMM_PORT_BUSY -1000
#define COMM_TX_FAIL -1001
#define COMM_RX_FAIL -1002
#define COMM_TX_ERROR -2000
#define COMM_RX_WAITING -3000
#define COMM_RX_TIMEOUT -3001
#define COMM_RX_CORRUPT -3002
#define COMM_NOT_AVAILABLE -9000

namespace dynamixel {

// The packet layer of one protocol version. Instances are shared process-wide, one per version:
// getPacketHandler() hands out the same object to every caller, and no caller may delete it.
class PacketHandler {
 protected:
  PacketHandler() {}

 public:
  // The shared handler of protocol 1.0 or 2.0; any other version gives 2.0.
  static PacketHandler *getPacketHandler(float protocol_version = 2.0);

  virtual ~PacketHandler() {}

  virtual float getProtocolVersion() = 0;

  // Raw packets in wire layout. For txPacket the caller fills ID, LENGTH (without byte stuffing),
  // instruction and parameters at their wire offsets (protocol 2.0: ID at 4, LENGTH at 5-6, instruction
  // at 7; protocol 1.0: ID at 2, LENGTH at 3, instruction at 4); the handler adds header, stuffing and
  // checksum. rxPacket hands back the next valid status packet of any ID, stuffing removed; rxpacket
  // must hold 256 bytes, the longest packet this layer accepts. txRxPacket waits for the status of the
  // instruction's ID, using the port's packet timeout for the expected reply.
  virtual int txPacket(PortHandler *port, uint8_t *txpacket) = 0;
  virtual int rxPacket(PortHandler *port, uint8_t *rxpacket) = 0;
  virtual int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error = 0) = 0;

  // Transactions with one servo. Results: COMM_SUCCESS once the servo's status arrived, also when its
  // error byte is non-zero (*error then holds it; a servo that refuses a read sends no data and *data
  // stays as it was). On any other result *data and *error are left unwritten. COMM_PORT_BUSY while
  // another transaction runs on the port, COMM_RX_TIMEOUT when nothing usable arrived before the port's
  // packet timeout, COMM_RX_CORRUPT when only damaged packets did, COMM_NOT_AVAILABLE for a read or ping
  // of BROADCAST_ID. A write to BROADCAST_ID waits for no reply.
  virtual int ping(PortHandler *port, uint8_t id, uint8_t *error = 0) = 0;
  virtual int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error = 0) = 0;

  virtual int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                       uint8_t *error = 0) = 0;
  virtual int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data,
                            uint8_t *error = 0) = 0;
  virtual int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data,
                            uint8_t *error = 0) = 0;

  virtual int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                        uint8_t *error = 0) = 0;
  virtual int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data,
                             uint8_t *error = 0) = 0;
  virtual int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data,
                             uint8_t *error = 0) = 0;
};

}  // namespace dynamixel

#endif  // CAMARM_DYNAMIXEL_SDK_PACKET_HANDLER_H_
