// SPDX-License-Identifier: Apache-2.0
// One instruction that reads the same register range of several servos; each answers with its own
// status, in the order of the IDs.
#ifndef CAMARM_BUILTIN_SDK_GROUP_SYNC_READ_HPP
#define CAMARM_BUILTIN_SDK_GROUP_SYNC_READ_HPP

#include <cstdint>

#include "camarm/builtin_sdk/group_handler.hpp"

namespace camarm::builtin_sdk {

// Protocol 2.0 only: on protocol 1.0 every transaction gives kCommNotAvailable, addParam() false and
// isAvailable() false.
class GroupSyncRead : public GroupHandler {
 public:
  GroupSyncRead(PortHandler *port, PacketHandler *ph, uint16_t startAddress, uint16_t dataLength)
      : GroupHandler(port, ph), m_uStartAddress(startAddress), m_uDataLength(dataLength) {}

  // False when the ID is in already.
  bool addParam(uint8_t id);
  void removeParam(uint8_t id);
  void clearParam();

  // txPacket() sends the request (kCommNotAvailable when no ID was added); rxPacket() reads the
  // statuses in the order the IDs were added and stops at the first that fails, with its result;
  // txRxPacket() does both.
  int txPacket();
  int rxPacket();
  int txRxPacket();

  // True only when every status of the last rxPacket() arrived, for an ID that was added and a range
  // inside the one read.
  bool isAvailable(uint8_t id, uint16_t address, uint16_t dataLength);
  // 1, 2 or 4 bytes at `address`, little endian; 0 when not available (or another length).
  uint32_t getData(uint8_t id, uint16_t address, uint16_t dataLength);
  // The servo's status error byte into *error (left alone for an ID not added); true when it is not 0.
  bool getError(uint8_t id, uint8_t *error);

 private:
  uint16_t m_uStartAddress;
  uint16_t m_uDataLength;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_GROUP_SYNC_READ_HPP
