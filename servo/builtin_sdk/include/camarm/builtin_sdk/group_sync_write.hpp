// SPDX-License-Identifier: Apache-2.0
// One instruction that writes the same register range of several servos, each its own bytes.
#ifndef CAMARM_BUILTIN_SDK_GROUP_SYNC_WRITE_HPP
#define CAMARM_BUILTIN_SDK_GROUP_SYNC_WRITE_HPP

#include <cstdint>

#include "camarm/builtin_sdk/group_handler.hpp"

namespace camarm::builtin_sdk {

// Both protocols. No servo answers, so txPacket() is the whole transaction.
class GroupSyncWrite : public GroupHandler {
 public:
  GroupSyncWrite(PortHandler *port, PacketHandler *ph, uint16_t startAddress, uint16_t dataLength)
      : GroupHandler(port, ph), m_uStartAddress(startAddress), m_uDataLength(dataLength) {}

  // `data` holds dataLength bytes, copied. False when the ID is in already (addParam) or not in
  // (changeParam).
  bool addParam(uint8_t id, uint8_t *data);
  void removeParam(uint8_t id);
  bool changeParam(uint8_t id, uint8_t *data);
  void clearParam();

  // kCommNotAvailable when no ID was added.
  int txPacket();

 private:
  uint16_t m_uStartAddress;
  uint16_t m_uDataLength;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_GROUP_SYNC_WRITE_HPP
