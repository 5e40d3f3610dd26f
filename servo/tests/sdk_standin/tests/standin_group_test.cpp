// SPDX-License-Identifier: Apache-2.0
// The stand-in's group transactions on a scripted line: the instruction each sends, the order its
// statuses are read in, and what is available after a status is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camarm/wire/packet_codec.hpp"
#include "dynamixel_sdk/dynamixel_sdk.h"
#include "line_port.hpp"

namespace {

using camarm::sdk_standin_test::Bytes;
using camarm::sdk_standin_test::LinePort;
using camarm::wire::Protocol;

// Checks the SDK's group reads and writes from end to end without hardware. Each test fills a
// group on a LinePort, scripts the bytes that answer its one instruction, runs the transaction,
// and compares the written bytes with a packet encoded separately by the wire codec. Reads are
// then checked through isAvailable, getData and getError. The scripted line takes no clock time:
// its deadline passes when it runs empty, so a missing status shows up as a timeout at once.
dynamixel::PacketHandler *handler(Protocol protocol) {
  return dynamixel::PacketHandler::getPacketHandler(protocol == Protocol::V2 ? 2.0f : 1.0f);
}

// The body starts with the instruction byte; the codec adds the framing. Group instructions go to
// the broadcast ID because one packet addresses several servos.
Bytes instruction(Protocol protocol, const Bytes &body) {
  return camarm::wire::encodePacket(protocol, BROADCAST_ID, body);
}

// Joins the statuses back to back in the order given, all with the same error byte. Leaving an ID
// out plays a servo that does not answer.
Bytes statuses(Protocol protocol, const std::vector<std::pair<uint8_t, Bytes>> &replies, uint8_t error = 0) {
  Bytes out;
  for (const auto &reply : replies) {
    const Bytes one = camarm::wire::encodeStatus(protocol, reply.first, error, reply.second);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

TEST(GroupSyncWrite, OneInstructionWithEachServosDataInTheOrderAdded) {
  for (const Protocol protocol : {Protocol::V2, Protocol::V1}) {
    LinePort port;
    dynamixel::GroupSyncWrite group(&port, handler(protocol), 30, 2);
    uint8_t first[2] = {0xFF, 0x01};
    uint8_t second[2] = {0x00, 0x02};
    EXPECT_EQ(group.txPacket(), COMM_NOT_AVAILABLE);  // nothing to send
    EXPECT_TRUE(group.addParam(3, first));
    EXPECT_TRUE(group.addParam(1, first));
    EXPECT_FALSE(group.addParam(3, second));  // already in
    EXPECT_FALSE(group.changeParam(2, second));
    // Changing the data keeps the servo's place: servo 1 still comes after servo 3 in the body
    // below.
    EXPECT_TRUE(group.changeParam(1, second));
    EXPECT_EQ(group.txPacket(), COMM_SUCCESS);
    // Protocol 2.0 sends address and length as two bytes each, low byte first (30, 0, 2, 0),
    // protocol 1.0 as one byte each (30, 2). Then comes each servo's ID with its data.
    const Bytes body = protocol == Protocol::V2 ? Bytes{0x83, 30, 0, 2, 0, 3, 0xFF, 0x01, 1, 0x00, 0x02}
                                                : Bytes{0x83, 30, 2, 3, 0xFF, 0x01, 1, 0x00, 0x02};
    EXPECT_EQ(port.written(), instruction(protocol, body));
    group.removeParam(3);
    group.clearParam();
    EXPECT_EQ(group.txPacket(), COMM_NOT_AVAILABLE);
  }
}

// Also the order in which the group asks for the servos and waits for their statuses.
constexpr uint8_t kIds[] = {1, 2, 3};

// Three servos asked for registers 36..39.
class SyncRead : public testing::Test {
 protected:
  SyncRead() : m_group(&m_port, handler(Protocol::V2), 36, 4) {
    for (const uint8_t id : kIds) EXPECT_TRUE(m_group.addParam(id));
  }

  LinePort m_port;
  dynamixel::GroupSyncRead m_group;
};

TEST_F(SyncRead, ReadsEveryStatusAndHandsOutOneTwoOrFourBytes) {
  EXPECT_FALSE(m_group.addParam(2));
  // All three statuses form one scripted reply, because the group writes once and each write
  // releases one reply. As three replies, only the first would reach the line.
  m_port.script({statuses(Protocol::V2, {{1, {1, 2, 3, 4}}, {2, {0x10, 0x20, 0x30, 0x40}}, {3, {9, 8, 7, 6}}})});
  EXPECT_EQ(m_group.txRxPacket(), COMM_SUCCESS);
  EXPECT_EQ(m_port.written(), instruction(Protocol::V2, {0x82, 36, 0, 4, 0, 1, 2, 3}));
  EXPECT_EQ(m_group.getData(1, 36, 4), 0x04030201u);
  // Address 37 is the second byte read, so the value is made of 0x20 and 0x30, low byte first:
  // 0x3020.
  EXPECT_EQ(m_group.getData(2, 37, 2), 0x3020u);
  EXPECT_EQ(m_group.getData(3, 39, 1), 6u);
  EXPECT_TRUE(m_group.isAvailable(3, 36, 4));
  EXPECT_FALSE(m_group.isAvailable(1, 35, 2));  // starts before what was read
  EXPECT_FALSE(m_group.isAvailable(1, 38, 4));  // runs past it
  EXPECT_FALSE(m_group.isAvailable(4, 36, 1));  // not in the group
  EXPECT_EQ(m_group.getData(4, 36, 1), 0u);
  // Starts at a value no status carries, so the 0 below proves that getError wrote it even while
  // returning false.
  uint8_t error = 0xEE;
  EXPECT_FALSE(m_group.getError(2, &error));
  EXPECT_EQ(error, 0);
}

TEST_F(SyncRead, AMissingStatusStopsTheReadAndNothingIsAvailable) {
  m_port.script({statuses(Protocol::V2, {{1, {1, 2, 3, 4}}, {3, {9, 8, 7, 6}}})});
  EXPECT_EQ(m_group.txPacket(), COMM_SUCCESS);
  // Servo 1's status is read, then the wait for servo 2 uses up the line and times out. Servo 1's
  // good data is withheld as well: the group offers data only after a complete read.
  EXPECT_EQ(m_group.rxPacket(), COMM_RX_TIMEOUT);
  for (const uint8_t id : kIds) EXPECT_FALSE(m_group.isAvailable(id, 36, 1)) << int(id);
  // Servo 3's status was passed over while waiting for servo 2's.
  EXPECT_EQ(m_port.bytesLeft(), 0u);
}

TEST_F(SyncRead, ADamagedStatusEndsTheRead) {
  Bytes line = statuses(Protocol::V2, {{1, {1, 2, 3, 4}}, {2, {5, 6, 7, 8}}, {3, {9, 8, 7, 6}}});
  // A protocol 2.0 status with 4 data bytes is 15 bytes long, and its data starts at offset 9.
  // Index 24 is thus servo 2's first data byte, which turns from 0x05 into 0x45 and no longer fits
  // the checksum.
  line[15 + 9] ^= 0x40;  // in servo 2's data
  m_port.script({line});
  EXPECT_EQ(m_group.txRxPacket(), COMM_RX_CORRUPT);
  EXPECT_FALSE(m_group.isAvailable(1, 36, 4));
}

TEST(GroupSyncReadOnProtocol1, EveryCallIsNotAvailable) {
  LinePort port;
  dynamixel::GroupSyncRead group(&port, handler(Protocol::V1), 36, 2);
  EXPECT_FALSE(group.addParam(1));
  EXPECT_EQ(group.txPacket(), COMM_NOT_AVAILABLE);
  EXPECT_EQ(group.rxPacket(), COMM_NOT_AVAILABLE);
  EXPECT_EQ(group.txRxPacket(), COMM_NOT_AVAILABLE);
  EXPECT_FALSE(group.isAvailable(1, 36, 2));
  EXPECT_TRUE(port.written().empty());
}

TEST(GroupBulkWrite, EachServoWithItsOwnRegistersOnProtocol2Only) {
  LinePort port;
  dynamixel::GroupBulkWrite group(&port, handler(Protocol::V2));
  uint8_t goal[2] = {0x00, 0x02};
  uint8_t torque[1] = {1};
  EXPECT_TRUE(group.addParam(2, 30, 2, goal));
  EXPECT_TRUE(group.addParam(1, 24, 1, torque));
  // One entry for each servo: a second is refused even for other registers.
  EXPECT_FALSE(group.addParam(1, 30, 2, goal));
  EXPECT_FALSE(group.changeParam(5, 30, 2, goal));
  EXPECT_EQ(group.txPacket(), COMM_SUCCESS);
  // Servo 2 comes first because it was added first; entries are not sorted by ID. Each carries its
  // own address and length before its data.
  EXPECT_EQ(port.written(), instruction(Protocol::V2, {0x93, 2, 30, 0, 2, 0, 0x00, 0x02, 1, 24, 0, 1, 0, 1}));

  LinePort port1;
  dynamixel::GroupBulkWrite onProtocol1(&port1, handler(Protocol::V1));
  EXPECT_FALSE(onProtocol1.addParam(1, 24, 1, torque));
  EXPECT_EQ(onProtocol1.txPacket(), COMM_NOT_AVAILABLE);
  EXPECT_TRUE(port1.written().empty());
}

// Servo 1's present position, servo 2's torque enable with the overload bit set.
Bytes bulkReplies(Protocol protocol) {
  Bytes out = statuses(protocol, {{1, {0xF7, 0x01}}});
  // A separate call, because statuses() gives one error byte to its whole list and servo 1 must
  // stay free of errors.
  const Bytes second = statuses(protocol, {{2, {1}}}, 0x20);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

struct BulkReadCase {
  const char *name;
  Protocol protocol;
  Bytes body;  // of the instruction
};

class BulkRead : public testing::TestWithParam<BulkReadCase> {};

TEST_P(BulkRead, EachServosRangeWithItsErrorByte) {
  const Protocol protocol = GetParam().protocol;
  LinePort port;
  dynamixel::GroupBulkRead group(&port, handler(protocol));
  EXPECT_TRUE(group.addParam(1, 37, 2));
  EXPECT_TRUE(group.addParam(2, 24, 1));
  EXPECT_FALSE(group.addParam(2, 37, 2));
  port.script({bulkReplies(protocol)});
  EXPECT_EQ(group.txRxPacket(), COMM_SUCCESS);
  EXPECT_EQ(port.written(), instruction(protocol, GetParam().body));
  // 0xF7 + 0x01 * 256 = 247 + 256 = 503.
  EXPECT_EQ(group.getData(1, 37, 2), 503u);
  EXPECT_EQ(group.getData(2, 24, 1), 1u);
  // Two bytes from 24 would include 25, which was not read.
  EXPECT_FALSE(group.isAvailable(2, 24, 2));
  uint8_t error = 0;
  EXPECT_TRUE(group.getError(2, &error));
  EXPECT_EQ(error, 0x20);
  EXPECT_FALSE(group.getError(1, &error));
}

// The protocols order the entries differently: 2.0 sends ID, address and length, the last two in
// two bytes each; 1.0 sends a zero byte first and then length, ID and address in one byte each.
INSTANTIATE_TEST_SUITE_P(
    Protocols, BulkRead,
    testing::Values(BulkReadCase{"Protocol2", Protocol::V2, {0x92, 1, 37, 0, 2, 0, 2, 24, 0, 1, 0}},
                    BulkReadCase{"Protocol1", Protocol::V1, {0x92, 0x00, 2, 1, 37, 1, 2, 24}}),
    [](const testing::TestParamInfo<BulkReadCase> &row) { return std::string(row.param.name); });

}  // namespace
