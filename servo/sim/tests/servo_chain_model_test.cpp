// SPDX-License-Identifier: Apache-2.0
// The servos' model without a pseudo-terminal: when each reply starts, which through a pty shows only
// as a lower bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "camarm/sim/servo_chain_model.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace {

using camarm::sim::Fault;
using camarm::sim::Instruction;
using camarm::sim::ServoChainModel;

// ID of the status packet that ends the reply, and microseconds from the instruction to the reply.
std::vector<std::pair<int, long>> replyTimes(const std::vector<ServoChainModel::Reply> &replies) {
  std::vector<std::pair<int, long>> out;
  for (const ServoChainModel::Reply &reply : replies) {
    camarm::wire::PacketReceiver receiver(camarm::wire::Protocol::V2);
    receiver.append(reply.bytes.data(), reply.bytes.size());
    camarm::wire::Packet packet;
    int id = -1;
    while (receiver.next(packet)) id = packet.id;
    out.emplace_back(id, static_cast<long>(reply.after.count()));
  }
  return out;
}

TEST(ChainModel, ReplyStartsAfterTheReturnDelayAndTheBroadcastSlots) {
  // Servo 2 with a return delay of 20 us, 3 with a reply delay of 7 ms, 4 silent.
  ServoChainModel model(camarm::wire::Protocol::V2, {3, 1, 4, 2});
  model.setRegisterValue(2, 5, 10);
  model.setFault(3, Fault::Delay, 7);
  model.setFault(4, Fault::NoReply);
  const long slotAt1M = 14 * 10 + 3000;  // one 14-byte status at 1 Mbit/s, and 3 ms
  const long slotAt57600 = 14L * 10 * 1000000 / 57600 + 3000;
  struct Case {
    const char *what;
    uint8_t id;
    int lineRate;
    std::vector<std::pair<int, long>> expected;
  };
  const Case cases[] = {
      {"default return delay", 1, 1000000, {{1, 500}}},
      {"return delay register", 2, 1000000, {{2, 20}}},
      {"delay fault on top", 3, 1000000, {{3, 500 + 7000}}},
      {"no reply", 4, 1000000, {}},
      {"broadcast, by ID",
       0xFE,
       1000000,
       {{3, 500 + 3 * slotAt1M + 7000}, {1, 500 + slotAt1M}, {2, 20 + 2 * slotAt1M}}},
      {"broadcast slots follow the line speed",
       0xFE,
       57600,
       {{3, 500 + 3 * slotAt57600 + 7000}, {1, 500 + slotAt57600}, {2, 20 + 2 * slotAt57600}}},
      {"unknown line speed: slots of 1 Mbit/s",
       0xFE,
       0,
       {{3, 500 + 3 * slotAt1M + 7000}, {1, 500 + slotAt1M}, {2, 20 + 2 * slotAt1M}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(replyTimes(model.handle(Instruction{c.id, camarm::wire::kPing, 0, {}}, c.lineRate)), c.expected);
  }

  // A write to the return delay is acknowledged after the old delay; the next reply waits the new one.
  const Instruction setDelay{1, camarm::wire::kWrite, 5, {50}};
  EXPECT_EQ(replyTimes(model.handle(setDelay, 1000000)), (std::vector<std::pair<int, long>>{{1, 500}}));
  EXPECT_EQ(replyTimes(model.handle(Instruction{1, camarm::wire::kPing, 0, {}}, 1000000)),
            (std::vector<std::pair<int, long>>{{1, 100}}));
}

}  // namespace
