// SPDX-License-Identifier: Apache-2.0
// Stand-in for the maker's base of the group transactions: the port and packet handler a group talks
// through, and the parameter block it sends.
#ifndef DXL_STANDIN_GROUP_HANDLER_H_
#define DXL_STANDIN_GROUP_HANDLER_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "packet_handler.h"
#include "port_handler.h"

namespace dynamixel {

class GroupHandler {
 public:
  GroupHandler(PortHandler *port, PacketHandler *ph);
  virtual ~GroupHandler() {}

  PortHandler *getPortHandler() { return port_; }
  PacketHandler *getPacketHandler() { return ph_; }

 protected:
  // Two-point-oh only groups answer nothing on protocol 1.0.
  bool onProtocol1() const;

  PortHandler *port_;
  PacketHandler *ph_;
  std::vector<uint8_t> id_list_;  // IDs in the order they were added: the order of the parameter block
  bool is_param_changed_;
  std::vector<uint8_t> param_;  // the parameter block last built
};

}  // namespace dynamixel

#endif  // DXL_STANDIN_GROUP_HANDLER_H_
