// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's bulk read: one instruction reads registers of its own from each servo, each
// of which answers with its own status.
#ifndef DXL_STANDIN_GROUP_BULK_READ_H_
#define DXL_STANDIN_GROUP_BULK_READ_H_

#include "group_handler.h"

namespace dynamixel {

class GroupBulkRead : public GroupHandler {
 public:
  GroupBulkRead(PortHandler *port, PacketHandler *ph);

  bool addParam(uint8_t id, uint16_t start_address, uint16_t data_length);  // false when the ID is already in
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
  struct Entry {
    uint16_t address = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;
    uint8_t error = 0;
  };
  void makeParam();

  std::map<uint8_t, Entry> data_list_;
  bool last_result_;
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_GROUP_BULK_READ_H_
