// SPDX-License-Identifier: Apache-2.0
// The base of the group transactions (sync and bulk reads and writes): the port and packet handler they
// run on, and the servos taken part, in the order they were added.
#ifndef CAMARM_BUILTIN_SDK_GROUP_HANDLER_HPP
#define CAMARM_BUILTIN_SDK_GROUP_HANDLER_HPP

#include <cstdint>
#include <vector>

#include "camarm/builtin_sdk/packet_handler.hpp"
#include "camarm/builtin_sdk/port_handler.hpp"

namespace camarm::builtin_sdk {

class GroupHandler {
 public:
  GroupHandler(PortHandler *port, PacketHandler *ph) : m_pPort(port), m_pPacket(ph) {}

  PortHandler *getPortHandler() { return m_pPort; }
  PacketHandler *getPacketHandler() { return m_pPacket; }

 protected:
  // One servo's part: its register range and the bytes to write, or the bytes and error byte of its
  // last status.
  struct Entry {
    uint8_t id = 0;
    uint16_t address = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;
    uint8_t error = 0;
  };

  bool protocol2() const;
  const Entry *find(uint8_t id) const;
  // False when the ID is in already (add) or not in (change).
  bool add(uint8_t id, uint16_t address, uint16_t length, const uint8_t *data);
  bool change(uint8_t id, uint16_t address, uint16_t length, const uint8_t *data);
  void remove(uint8_t id);
  void clear();

  // Reads: the statuses in the order the IDs were added, stopping at the first that fails; the data
  // count only when every status arrived.
  int receiveAll();
  bool available(uint8_t id, uint16_t address, uint16_t length) const;
  uint32_t value(uint8_t id, uint16_t address, uint16_t length) const;
  bool errorOf(uint8_t id, uint8_t *error) const;

  PortHandler *m_pPort;
  PacketHandler *m_pPacket;
  std::vector<Entry> m_vEntries;
  bool m_bReceived = false;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_GROUP_HANDLER_HPP
