// SPDX-License-Identifier: Apache-2.0
// One instruction that writes a register range of its own on each of several servos.
#ifndef CAMARM_BUILTIN_SDK_GROUP_BULK_WRITE_HPP
#define CAMARM_BUILTIN_SDK_GROUP_BULK_WRITE_HPP

#include <cstdint>

#include "camarm/builtin_sdk/group_handler.hpp"

namespace camarm::builtin_sdk {

// Protocol 2.0 only (protocol 1.0's txPacket() gives kCommNotAvailable). No servo answers.
class GroupBulkWrite : public GroupHandler {
 public:
  GroupBulkWrite(PortHandler *port, PacketHandler *ph) : GroupHandler(port, ph) {}

  // `data` holds dataLength bytes, copied. False when the ID is in already (addParam) or not in
  // (changeParam).
  bool addParam(uint8_t id, uint16_t startAddress, uint16_t dataLength, uint8_t *data);
  void removeParam(uint8_t id);
  bool changeParam(uint8_t id, uint16_t startAddress, uint16_t dataLength, uint8_t *data);
  void clearParam();

  // kCommNotAvailable when no ID was added.
  int txPacket();
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_GROUP_BULK_WRITE_HPP
