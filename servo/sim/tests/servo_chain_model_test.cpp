// SPDX-License-Identifier: Apache-2.0
// The servos' model without a pseudo-terminal: when each reply starts, which through a pty shows only
// as a lower bound, and what group instructions do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camarm/sim/servo_chain_model.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace {

using camarm::sim::Fault;
using camarm::sim::Instruction;
using camarm::sim::ServoChainModel;
using camarm::wire::Protocol;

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

// A group instruction as the chain decodes it off the wire, to the broadcast ID.
Instruction groupInstruction(Protocol protocol, uint8_t code, const std::vector<uint8_t> &params) {
  std::vector<uint8_t> body(params.size() + 1, code);
  std::copy(params.begin(), params.end(), body.begin() + 1);
  const std::vector<uint8_t> wire = camarm::wire::encodePacket(protocol, 0xFE, body);
  camarm::wire::PacketReceiver receiver(protocol);
  receiver.append(wire.data(), wire.size());
  camarm::wire::Packet packet;
  EXPECT_TRUE(receiver.next(packet));
  return camarm::sim::decodeInstruction(protocol, packet);
}

// One reply as the client decodes it: the ID of its last status (-1 when none is whole), the error
// byte, the data, and when it starts.
struct Answer {
  int id;
  uint8_t error;
  std::vector<uint8_t> data;
  long afterUs;
  bool operator==(const Answer &other) const {
    return id == other.id && error == other.error && data == other.data && afterUs == other.afterUs;
  }
};

std::ostream &operator<<(std::ostream &out, const Answer &answer) {
  out << "{id " << answer.id << " error " << int{answer.error} << " data";
  for (uint8_t byte : answer.data) out << ' ' << int{byte};
  return out << " after " << answer.afterUs << " us}";
}

std::vector<Answer> answers(Protocol protocol, const std::vector<ServoChainModel::Reply> &replies) {
  std::vector<Answer> out;
  for (const ServoChainModel::Reply &reply : replies) {
    camarm::wire::PacketReceiver receiver(protocol);
    receiver.append(reply.bytes.data(), reply.bytes.size());
    camarm::wire::Packet packet;
    Answer answer{-1, 0, {}, static_cast<long>(reply.after.count())};
    while (receiver.next(packet)) {
      const size_t errorAt = camarm::wire::statusErrorIndex(protocol);
      answer.id = packet.id;
      answer.error = packet.body[errorAt];
      answer.data.assign(packet.body.begin() + static_cast<long>(errorAt + 1),
                         packet.body.begin() + static_cast<long>(packet.bodyLength));
    }
    out.push_back(answer);
  }
  return out;
}

// Bytes of a protocol 2.0 status with `n` data bytes at 1 Mbit/s, in microseconds.
constexpr long statusUs(long n) {
  return (11 + n) * 10;
}

// Group reads on a chain of 1, 2 (return delay 20 us, at 1 Mbit/s) and 3: each status after the one
// before it has ended, in the order of the list; silent servos take no turn.
TEST(ChainGroups, ReadsAnswerInListOrderEachAfterTheLast) {
  struct Case {
    const char *what;
    uint8_t code;
    std::vector<uint8_t> params;
    int lineRate;
    Fault fault3;
    std::vector<Answer> expected;
  };
  const std::vector<uint8_t> p512 = {0x00, 0x02};  // present position 512
  const long s2 = statusUs(2);
  const long at57600 = (11 + 2) * 10L * 1000000 / 57600 + 1;  // 13 bytes at 57600, rounded up
  const Case cases[] = {
      {"sync read, list order",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1, 2},
       1000000,
       Fault::None,
       {{3, 0, p512, 500}, {1, 0, p512, 500 + s2 + 500}, {2, 0, p512, 500 + s2 + 500 + s2 + 20}}},
      {"sync read at 57600: the statuses take their time",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 1, 3},
       57600,
       Fault::None,
       {{1, 0, p512, 500}, {3, 0, p512, 500 + at57600 + 500}}},
      {"unknown line speed: 1 Mbit/s",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 1, 3},
       0,
       Fault::None,
       {{1, 0, p512, 500}, {3, 0, p512, 500 + s2 + 500}}},
      {"an ID off the chain and a repeated ID take no turn",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 9, 1, 1, 3},
       1000000,
       Fault::None,
       {{1, 0, p512, 500}, {3, 0, p512, 500 + s2 + 500}}},
      {"a silent servo takes no turn",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1},
       1000000,
       Fault::NoReply,
       {{1, 0, p512, 500}}},
      {"a late servo holds back the next",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1},
       1000000,
       Fault::Delay,
       {{3, 0, p512, 500 + 4000}, {1, 0, p512, 4500 + s2 + 500}}},
      {"a damaged status still takes its time",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1},
       1000000,
       Fault::BadChecksum,
       {{-1, 0, {}, 500}, {1, 0, p512, 500 + s2 + 500}}},
      {"an alert on its own status only",
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1},
       1000000,
       Fault::ErrorByte,
       {{3, 0x80, p512, 500}, {1, 0, p512, 500 + s2 + 500}}},
      {"bulk read, each its own range",
       camarm::wire::kBulkRead,
       {2, 0, 0, 3, 0, 1, 24, 0, 1, 0},
       1000000,
       Fault::None,
       {{2, 0, {0x5E, 0x01, 0x18}, 20}, {1, 0, {0}, 20 + statusUs(3) + 500}}},
      {"a range beyond the table gets the access error",
       camarm::wire::kBulkRead,
       {1, 60, 0, 8, 0},
       1000000,
       Fault::None,
       {{1, 7, {}, 500}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ServoChainModel model(Protocol::V2, {1, 2, 3});
    model.setRegisterValue(2, 5, 10);
    model.setFault(3, c.fault3, 4);
    EXPECT_EQ(answers(Protocol::V2, model.handle(groupInstruction(Protocol::V2, c.code, c.params), c.lineRate)),
              c.expected);
  }
}

// A servo that answers no reads (status return level 0), or that listens at another rate, is silent.
TEST(ChainGroups, ReadsKeepEachServosRateAndReturnLevel) {
  ServoChainModel model(Protocol::V2, {1, 2, 3});
  model.setRegisterValue(1, 17, 0);
  model.setRegisterValue(2, 4, 1);  // 57600
  const Instruction read = groupInstruction(Protocol::V2, camarm::wire::kSyncRead, {37, 0, 2, 0, 1, 2, 3});
  EXPECT_EQ(answers(Protocol::V2, model.handle(read, 1000000)), (std::vector<Answer>{{3, 0, {0x00, 0x02}, 500}}));
  const long at57600 = 13 * 10L * 1000000 / 57600 + 1;  // servo 3 answers at any rate
  EXPECT_EQ(answers(Protocol::V2, model.handle(read, 57600)),
            (std::vector<Answer>{{2, 0, {0x00, 0x02}, 500}, {3, 0, {0x00, 0x02}, 500 + at57600 + 500}}));
}

// Group writes change the listed servos' registers, whole or not at all, and nobody answers; packets
// that do not divide into whole entries change nothing.
TEST(ChainGroups, WritesChangeTheListedServosSilently) {
  struct Case {
    const char *what;
    Protocol protocol;
    uint8_t code;
    std::vector<uint8_t> params;
    std::vector<uint16_t> goals;  // of servos 1, 2, 3 afterwards
    uint16_t led2;
  };
  const Case cases[] = {
      {"sync write",
       Protocol::V2,
       camarm::wire::kSyncWrite,
       {30, 0, 2, 0, 1, 0x10, 0x01, 3, 0x20, 0x03},
       {272, 512, 800},
       0},
      {"sync write, protocol 1.0",
       Protocol::V1,
       camarm::wire::kSyncWrite,
       {30, 2, 3, 0x20, 0x03, 2, 0x10, 0x01},
       {512, 272, 800},
       0},
      {"bulk write, each its own register",
       Protocol::V2,
       camarm::wire::kBulkWrite,
       {1, 30, 0, 2, 0, 0x10, 0x01, 2, 25, 0, 1, 0, 5},
       {272, 512, 512},
       5},
      {"a refused part changes nothing of that servo",
       Protocol::V2,
       camarm::wire::kSyncWrite,
       {30, 0, 2, 0, 1, 0x00, 0x04, 2, 0x10, 0x01},
       {512, 272, 512},
       0},
      {"an ID off the chain", Protocol::V2, camarm::wire::kSyncWrite, {30, 0, 2, 0, 9, 0x10, 0x01}, {512, 512, 512}, 0},
      {"sync write, a part cut short",
       Protocol::V2,
       camarm::wire::kSyncWrite,
       {30, 0, 2, 0, 1, 0x10, 0x01, 2, 0x10},
       {512, 512, 512},
       0},
      {"sync write without its length", Protocol::V2, camarm::wire::kSyncWrite, {30, 0, 2}, {512, 512, 512}, 0},
      {"bulk write, a length beyond the packet",
       Protocol::V2,
       camarm::wire::kBulkWrite,
       {1, 30, 0, 2, 0, 0x10, 0x01, 2, 25, 0, 2, 0, 5},
       {512, 512, 512},
       0},
      {"protocol 1.0 has no bulk write",
       Protocol::V1,
       camarm::wire::kBulkWrite,
       {1, 30, 2, 0x10, 0x01},
       {512, 512, 512},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ServoChainModel model(c.protocol, {1, 2, 3});
    EXPECT_TRUE(model.handle(groupInstruction(c.protocol, c.code, c.params), 1000000).empty());
    EXPECT_EQ(
        (std::vector<uint16_t>{model.registerValue(1, 30), model.registerValue(2, 30), model.registerValue(3, 30)}),
        c.goals);
    EXPECT_EQ(model.registerValue(2, 25), c.led2);
  }
}

// A part that gives a servo a new ID does not make it take a later part for that ID as well.
TEST(ChainGroups, EachServoTakesOnePartByTheIdItHad) {
  ServoChainModel model(Protocol::V2, {1, 2});
  model.handle(groupInstruction(Protocol::V2, camarm::wire::kBulkWrite,
                                {1, 3, 0, 1, 0, 2, 2, 25, 0, 1, 0, 6, 1, 25, 0, 1, 0, 4}),
               1000000);
  EXPECT_EQ(model.ids(), (std::vector<uint8_t>{2, 2}));
  // The first servo with ID 2 is the one that was 1: it took neither the part for 2 nor the later one for 1.
  EXPECT_EQ(model.registerValue(2, 25), 0);
}

TEST(ChainGroups, ReadsMalformedOrUnknownAreIgnored) {
  struct Case {
    const char *what;
    Protocol protocol;
    uint8_t id;
    uint8_t code;
    std::vector<uint8_t> params;
    std::vector<Answer> expected;
  };
  const Case cases[] = {
      {"sync read without its length", Protocol::V2, 0xFE, camarm::wire::kSyncRead, {37, 0, 2}, {}},
      {"bulk read, a part cut short", Protocol::V2, 0xFE, camarm::wire::kBulkRead, {1, 37, 0, 2, 0, 2, 37}, {}},
      {"protocol 1.0 bulk read",
       Protocol::V1,
       0xFE,
       camarm::wire::kBulkRead,
       {0, 2, 3, 37, 1, 1, 24},
       {{3, 0, {0x00, 0x02}, 500}, {1, 0, {0}, 500 + 80 + 500}}},
      {"protocol 1.0 bulk read, a part cut short", Protocol::V1, 0xFE, camarm::wire::kBulkRead, {0, 2, 3, 37, 1}, {}},
      {"protocol 1.0 has no sync read", Protocol::V1, 0xFE, camarm::wire::kSyncRead, {37, 2, 1}, {}},
      {"to one servo: the instruction error",
       Protocol::V2,
       1,
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 1},
       {{1, 2, {}, 500}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ServoChainModel model(c.protocol, {1, 2, 3});
    Instruction instruction = groupInstruction(c.protocol, c.code, c.params);
    instruction.id = c.id;
    EXPECT_EQ(answers(c.protocol, model.handle(instruction, 1000000)), c.expected);
  }
}

// What the log and received() say about group instructions, and whom they address.
TEST(ChainGroups, AreDescribedAndAddressedPartByPart) {
  struct Case {
    Protocol protocol;
    uint8_t code;
    std::vector<uint8_t> params;
    std::string line;
    std::vector<uint8_t> addressed;
  };
  const Case cases[] = {
      {Protocol::V2,
       camarm::wire::kSyncRead,
       {37, 0, 2, 0, 3, 1},
       "> id 254 SYNC_READ address 37 length 2 id 3 id 1",
       {3, 1}},
      {Protocol::V2,
       camarm::wire::kSyncWrite,
       {30, 0, 2, 0, 1, 0x10, 0x01},
       "> id 254 SYNC_WRITE address 30 length 2 id 1 data 10 01",
       {1}},
      {Protocol::V2, camarm::wire::kBulkRead, {2, 37, 0, 2, 0}, "> id 254 BULK_READ id 2 address 37 length 2", {2}},
      {Protocol::V2, camarm::wire::kBulkWrite, {2, 25, 0, 1, 0, 6}, "> id 254 BULK_WRITE id 2 address 25 data 06", {2}},
      {Protocol::V1, camarm::wire::kBulkRead, {0, 2, 3, 37}, "> id 254 BULK_READ id 3 address 37 length 2", {3}},
      {Protocol::V2,
       camarm::wire::kSyncWrite,
       {30, 0, 2, 0, 1, 0x10},
       "> id 254 SYNC_WRITE address 30 params 02 00 01 10 (not whole entries: ignored)",
       {}},
      {Protocol::V1, camarm::wire::kSyncRead, {37, 2, 1}, "> id 254 instruction 0x82 params 02 01", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ServoChainModel model(c.protocol, {1, 2, 3});
    const Instruction instruction = groupInstruction(c.protocol, c.code, c.params);
    EXPECT_EQ(camarm::sim::describeInstruction(c.protocol, instruction), c.line);
    EXPECT_EQ(model.addressedIds(instruction), c.addressed);
    model.handle(instruction, 1000000);
    ASSERT_EQ(model.received().size(), 1u);
    EXPECT_EQ(model.received()[0].instruction, c.code);
  }
}

}  // namespace

namespace motion {

constexpr uint16_t kGoal = 30, kSpeed = 32, kPresent = 37, kPresentSpeed = 39, kMoving = 49;

Instruction writeWord(uint8_t id, uint16_t address, uint16_t value) {
  return Instruction{
      id, camarm::wire::kWrite, address, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}};
}

TEST(ChainMotion, TimedGoalsAreReachedAtTheMovingSpeed) {
  // From 512: at 0.666 degrees a second a unit and 300/1024 degrees a position, capped at 60/0.11.
  struct Case {
    const char *what;
    uint16_t speed, goal;
    int afterTenthOfASecond;  // present position 100 ms later
    uint16_t reportedSpeed;
  };
  const Case cases[] = {
      {"speed 100 upward", 100, 900, 512 + 22, 100},
      {"speed 100 downward: direction bit", 100, 100, 512 - 22, 100 | 1024},
      {"0 is the fastest", 0, 900, 512 + 186, 819},
      {"above the fastest is capped", 1023, 900, 512 + 186, 819},
      {"goal nearer than one step is reached", 0, 600, 600, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ServoChainModel model(Protocol::V2, {1});
    model.setTimedMotion(true);
    model.handle(writeWord(1, kSpeed, c.speed), 0);
    model.handle(writeWord(1, kGoal, c.goal), 0);
    EXPECT_EQ(model.registerValue(1, kPresent), 512) << "a write alone moves nothing";
    EXPECT_EQ(model.registerValue(1, kMoving), 1);
    // In small pieces: what is less than a position is carried, not lost.
    for (int i = 0; i < 10; ++i) model.elapse(std::chrono::milliseconds(10));
    EXPECT_EQ(model.registerValue(1, kPresent), c.afterTenthOfASecond);
    EXPECT_EQ(model.registerValue(1, kPresentSpeed), c.reportedSpeed);
    EXPECT_EQ(model.registerValue(1, kMoving), c.afterTenthOfASecond == c.goal ? 0 : 1);
    model.elapse(std::chrono::seconds(20));
    EXPECT_EQ(model.registerValue(1, kPresent), c.goal);
    EXPECT_EQ(model.registerValue(1, kPresentSpeed), 0);
    EXPECT_EQ(model.registerValue(1, kMoving), 0);
  }
}

TEST(ChainMotion, UntimedGoalsJumpAndTimeMovesNothing) {
  ServoChainModel model(Protocol::V2, {1, 2});
  model.handle(writeWord(1, kGoal, 700), 0);
  EXPECT_EQ(model.registerValue(1, kPresent), 700);
  model.setRegisterValue(2, kGoal, 100);  // set behind the servo's back: no write to follow
  model.elapse(std::chrono::seconds(1));
  EXPECT_EQ(model.registerValue(2, kPresent), 512);
}

TEST(ChainMotion, GroupWritesStartEveryListedServo) {
  ServoChainModel model(Protocol::V2, {1, 2});
  model.setTimedMotion(true);
  // SYNC_WRITE of the goal position, 2 bytes, to servos 1 and 2.
  model.handle(groupInstruction(Protocol::V2, camarm::wire::kSyncWrite, {kGoal, 0, 2, 0, 1, 0x00, 0x02, 2, 0x58, 0x02}),
               0);
  model.elapse(std::chrono::seconds(1));
  EXPECT_EQ(model.registerValue(1, kPresent), 512);
  EXPECT_EQ(model.registerValue(2, kPresent), 600);
}

}  // namespace motion
