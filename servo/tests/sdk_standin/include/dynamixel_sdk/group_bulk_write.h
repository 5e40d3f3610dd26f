// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's bulk write: one instruction writes registers of its own to each servo
// (protocol 2.0 only).
#ifndef DXL_STANDIN_GROUP_BULK_WRITE_H_
#define DXL_STANDIN_GROUP_BULK_WRITE_H_

#include "group_handler.h"

namespace dynamixel {

class GroupBulkWrite : public GroupHandler {
 public:
  GroupBulkWrite(PortHandler *port, PacketHandler *ph);

  // Copies data_length bytes; false when the ID is already in.
  bool addParam(uint8_t id, uint16_t start_address, uint16_t data_length, uint8_t *data);
  void removeParam(uint8_t id);
  // False when the ID is not in.
  bool changeParam(uint8_t id, uint16_t start_address, uint16_t data_length, uint8_t *data);
  void clearParam();

  int txPacket();  // no status comes back

 private:
  struct Entry {
    uint16_t address = 0;
    std::vector<uint8_t> data;
  };
  void makeParam();

  std::map<uint8_t, Entry> data_list_;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_GROUP_BULK_WRITE_H_
