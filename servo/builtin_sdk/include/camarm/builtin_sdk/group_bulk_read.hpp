// SPDX-License-Identifier: Apache-2.0
// One instruction that reads a register range of its own from each of several servos; each answers
// with its own status, in the order of the IDs.
#ifndef CAMARM_BUILTIN_SDK_GROUP_BULK_READ_HPP
#define CAMARM_BUILTIN_SDK_GROUP_BULK_READ_HPP

#include <cstdint>

#include "camarm/builtin_sdk/group_handler.hpp"

namespace camarm::builtin_sdk {

// Both protocols (protocol 1.0's bulk read exists on some servo models).
class GroupBulkRead : public GroupHandler {
 public:
  GroupBulkRead(PortHandler *port, PacketHandler *ph) : GroupHandler(port, ph) {}

  // False when the ID is in already.
  bool addParam(uint8_t id, uint16_t startAddress, uint16_t dataLength);
  void removeParam(uint8_t id);
  void clearParam();

  // As GroupSyncRead's: rxPacket() reads the statuses in the order the IDs were added and stops at the
  // first that fails.
  int txPacket();
  int rxPacket();
  int txRxPacket();

  // True only when every status of the last rxPacket() arrived, for an ID that was added and a range
  // inside its own.
  bool isAvailable(uint8_t id, uint16_t address, uint16_t dataLength);
  // 1, 2 or 4 bytes at `address`, little endian; 0 when not available (or another length).
  uint32_t getData(uint8_t id, uint16_t address, uint16_t dataLength);
  // The servo's status error byte into *error (left alone for an ID not added); true when it is not 0.
  bool getError(uint8_t id, uint8_t *error);
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_GROUP_BULK_READ_HPP
