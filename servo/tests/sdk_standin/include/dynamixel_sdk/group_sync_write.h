// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's sync write: one instruction writes the same registers of several servos.
#ifndef DXL_STANDIN_GROUP_SYNC_WRITE_H_
#define DXL_STANDIN_GROUP_SYNC_WRITE_H_

#include "group_handler.h"

namespace dynamixel {

class GroupSyncWrite : public GroupHandler {
 public:
  GroupSyncWrite(PortHandler *port, PacketHandler *ph, uint16_t start_address, uint16_t data_length);

  bool addParam(uint8_t id, uint8_t *data);  // copies data_length bytes; false when the ID is already in
  void removeParam(uint8_t id);
  bool changeParam(uint8_t id, uint8_t *data);  // false when the ID is not in
  void clearParam();

  int txPacket();  // no status comes back

 private:
  void makeParam();

  std::map<uint8_t, std::vector<uint8_t> > data_list_;
  uint16_t start_address_;
  uint16_t data_length_;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_GROUP_SYNC_WRITE_H_
