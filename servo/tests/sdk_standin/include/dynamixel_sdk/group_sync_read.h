// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's sync read: one instruction reads the same registers of several servos, each
// of which answers with its own status (protocol 2.0 only).
#ifndef DXL_STANDIN_GROUP_SYNC_READ_H_
#define DXL_STANDIN_GROUP_SYNC_READ_H_

#include "group_handler.h"

namespace dynamixel {

class GroupSyncRead : public GroupHandler {
 public:
  GroupSyncRead(PortHandler *port, PacketHandler *ph, uint16_t start_address, uint16_t data_length);

  bool addParam(uint8_t id);  // false when the ID is already in
  void removeParam(uint8_t id);
  void clearParam();

  int txPacket();
  // The statuses in the order the IDs were added, stopping at the first that fails.
  int rxPacket();
  int txRxPacket();

  // Whether every status arrived and [address, address + data_length) lies in what was read of `id`.
  bool isAvailable(uint8_t id, uint16_t address, uint16_t data_length);
  // 1, 2 or 4 bytes, little endian; 0 when not available.
  uint32_t getData(uint8_t id, uint16_t address, uint16_t data_length);
  // The servo's error byte; true when it is not zero.
  bool getError(uint8_t id, uint8_t *error);

 private:
  void makeParam();

  std::map<uint8_t, std::vector<uint8_t> > data_list_;
  std::map<uint8_t, uint8_t> error_list_;
  bool last_result_;
  uint16_t start_address_;
  uint16_t data_length_;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_GROUP_SYNC_READ_H_
