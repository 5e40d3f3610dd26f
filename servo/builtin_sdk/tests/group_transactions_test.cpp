// SPDX-License-Identifier: Apache-2.0
// The group classes (sync and bulk reads and writes) of the built-in layer on the layer's Linux port,
// the test playing the servos on the other side of a pseudo-terminal: the instruction each sends, how
// the reads take statuses that arrive back to back, what they make available when a servo is missing,
// and the parameter rules.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "pty_servo_line.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes
using camarm::wire::Protocol;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kGoalPosition = 30;
constexpr uint8_t kUntouched8 = 0xAB;

class Group : public testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_line.ok());
    m_pPort.reset(PortHandler::getPortHandler(m_line.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
    m_pPacket = PacketHandler::getPacketHandler(v2() ? 2.0f : 1.0f);
  }
  bool v2() const { return GetParam() == Protocol::V2; }
  Bytes instruction(const Bytes &body) const { return camarm::wire::encodePacket(GetParam(), kBroadcastId, body); }
  Bytes status(uint8_t id, uint8_t error, const Bytes &params) const {
    return camarm::wire::encodeStatus(GetParam(), id, error, params);
  }
  // The statuses of several servos as one burst on the line.
  void answer(const std::vector<Bytes> &statuses) {
    Bytes all;
    for (const Bytes &one : statuses) all.insert(all.end(), one.begin(), one.end());
    ASSERT_TRUE(m_line.deliver(*m_pPort, all));
  }

  PtyServoLine m_line;
  std::unique_ptr<PortHandler> m_pPort;
  PacketHandler *m_pPacket = nullptr;
};

class GroupV2 : public Group {};

// Three servos' statuses come in one read; each gets its own, whatever the others carry.
TEST_P(GroupV2, SyncReadTakesStatusesThatArriveBackToBack) {
  GroupSyncRead read(m_pPort.get(), m_pPacket, kGoalPosition, 4);
  for (int id : {1, 2, 3}) ASSERT_TRUE(read.addParam(static_cast<uint8_t>(id)));
  ASSERT_EQ(read.txPacket(), kCommSuccess);
  EXPECT_EQ(m_line.sent(14), instruction({kInstSyncRead, kGoalPosition, 0, 4, 0, 1, 2, 3}));
  answer({status(1, 0, {0x11, 0x22, 0x33, 0x44}), status(2, 0, {0xFF, 0x03, 0x00, 0x02}),
          status(3, 0x80, {0x01, 0x00, 0x10, 0x00})});
  ASSERT_EQ(read.rxPacket(), kCommSuccess);

  // Which ranges are available, and their values.
  struct Case {
    uint8_t id;
    uint16_t address, length;
    bool available;
    uint32_t value;
  };
  const Case kCases[] = {
      {1, kGoalPosition, 1, true, 0x11},       {1, kGoalPosition, 2, true, 0x2211},
      {1, kGoalPosition, 4, true, 0x44332211}, {1, kGoalPosition + 2, 2, true, 0x4433},
      {2, kGoalPosition, 2, true, 1023},       {2, kGoalPosition + 2, 2, true, 512},
      {3, kGoalPosition, 2, true, 1},          {1, kGoalPosition, 3, true, 0},  // only 1, 2 and 4 bytes make a value
      {1, kGoalPosition - 1, 2, false, 0},                                      // starts before the range read
      {1, kGoalPosition + 3, 2, false, 0},                                      // ends after it
      {1, kGoalPosition + 4, 1, false, 0},                                      // wholly after it
      {4, kGoalPosition, 2, false, 0},                                          // an ID not added
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " address " << c.address << " length " << c.length);
    EXPECT_EQ(read.isAvailable(c.id, c.address, c.length), c.available);
    EXPECT_EQ(read.getData(c.id, c.address, c.length), c.value);
  }
  uint8_t error = kUntouched8;
  EXPECT_FALSE(read.getError(1, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(read.getError(3, &error));
  EXPECT_EQ(error, 0x80);
  error = kUntouched8;
  EXPECT_FALSE(read.getError(4, &error));
  EXPECT_EQ(error, kUntouched8);
}

// Servo 2 does not answer: the read fails with the timeout, and nothing counts, not even the statuses
// that came.
TEST_P(GroupV2, SyncReadWithAMissingServoMakesNothingAvailable) {
  GroupSyncRead read(m_pPort.get(), m_pPacket, kGoalPosition, 2);
  for (int id : {1, 2, 3}) ASSERT_TRUE(read.addParam(static_cast<uint8_t>(id)));
  ASSERT_EQ(read.txPacket(), kCommSuccess);
  answer({status(1, 0, {0x10, 0x00}), status(3, 0, {0x30, 0x00})});
  EXPECT_EQ(read.rxPacket(), kCommRxTimeout);
  for (int id : {1, 2, 3}) {
    EXPECT_FALSE(read.isAvailable(static_cast<uint8_t>(id), kGoalPosition, 2)) << id;
    EXPECT_EQ(read.getData(static_cast<uint8_t>(id), kGoalPosition, 2), 0u) << id;
  }
  // Without the missing servo the same group works again.
  read.removeParam(2);
  ASSERT_EQ(read.txPacket(), kCommSuccess);
  answer({status(1, 0, {0x10, 0x00}), status(3, 0, {0x30, 0x00})});
  ASSERT_EQ(read.rxPacket(), kCommSuccess);
  EXPECT_EQ(read.getData(3, kGoalPosition, 2), 0x30u);
}

// Each servo its own range and length; a range outside a servo's own is not available, even when
// another servo's covers it.
TEST_P(Group, BulkReadOfDifferentLengths) {
  GroupBulkRead read(m_pPort.get(), m_pPacket);
  ASSERT_TRUE(read.addParam(1, kGoalPosition, 2));
  ASSERT_TRUE(read.addParam(2, 11, 1));
  ASSERT_TRUE(read.addParam(3, 0, 4));
  ASSERT_EQ(read.txPacket(), kCommSuccess);
  const Bytes request = v2() ? instruction({kInstBulkRead, 1, kGoalPosition, 0, 2, 0, 2, 11, 0, 1, 0, 3, 0, 0, 4, 0})
                             : instruction({kInstBulkRead, 0x00, 2, 1, kGoalPosition, 1, 2, 11, 4, 3, 0});
  EXPECT_EQ(m_line.sent(request.size()), request);
  answer({status(1, 0, {0xFF, 0x01}), status(2, 0, {0x02}), status(3, 0, {0x5E, 0x01, 0x26, 0x03})});
  ASSERT_EQ(read.rxPacket(), kCommSuccess);
  EXPECT_EQ(read.getData(1, kGoalPosition, 2), 511u);
  EXPECT_EQ(read.getData(2, 11, 1), 2u);
  EXPECT_EQ(read.getData(3, 0, 2), 350u);
  EXPECT_EQ(read.getData(3, 2, 1), 0x26u);
  EXPECT_EQ(read.getData(3, 0, 4), 0x0326015Eu);
  EXPECT_FALSE(read.isAvailable(2, kGoalPosition, 2));
  EXPECT_FALSE(read.isAvailable(1, 11, 1));
  EXPECT_FALSE(read.isAvailable(2, 11, 2));
}

// The writes' instructions, as the parameters stand at each send.
TEST_P(Group, SyncWriteSendsEachServosBytes) {
  GroupSyncWrite write(m_pPort.get(), m_pPacket, kGoalPosition, 2);
  uint8_t first[] = {loByte(511), hiByte(511)};
  uint8_t second[] = {loByte(300), hiByte(300)};
  ASSERT_TRUE(write.addParam(1, first));
  ASSERT_TRUE(write.addParam(2, second));
  first[0] = 0;  // copied at addParam
  ASSERT_EQ(write.txPacket(), kCommSuccess);
  const Bytes both = v2() ? instruction({kInstSyncWrite, kGoalPosition, 0, 2, 0, 1, 0xFF, 0x01, 2, 0x2C, 0x01})
                          : instruction({kInstSyncWrite, kGoalPosition, 2, 1, 0xFF, 0x01, 2, 0x2C, 0x01});
  EXPECT_EQ(m_line.sent(both.size()), both);
  uint8_t changed[] = {0x00, 0x02};
  ASSERT_TRUE(write.changeParam(2, changed));
  write.removeParam(1);
  ASSERT_EQ(write.txPacket(), kCommSuccess);
  const Bytes one = v2() ? instruction({kInstSyncWrite, kGoalPosition, 0, 2, 0, 2, 0x00, 0x02})
                         : instruction({kInstSyncWrite, kGoalPosition, 2, 2, 0x00, 0x02});
  EXPECT_EQ(m_line.sent(one.size()), one);
}

TEST_P(GroupV2, BulkWriteSendsEachServosRangeAndBytes) {
  GroupBulkWrite write(m_pPort.get(), m_pPacket);
  uint8_t position[] = {0xFF, 0x01};
  uint8_t torque[] = {1};
  ASSERT_TRUE(write.addParam(1, kGoalPosition, 2, position));
  ASSERT_TRUE(write.addParam(2, 24, 1, torque));
  ASSERT_EQ(write.txPacket(), kCommSuccess);
  const Bytes request = instruction({kInstBulkWrite, 1, kGoalPosition, 0, 2, 0, 0xFF, 0x01, 2, 24, 0, 1, 0, 1});
  EXPECT_EQ(m_line.sent(request.size()), request);
}

// The parameter rules every class shares: one entry per ID, changes only to entries that are in, and
// no instruction without an entry.
TEST_P(Group, ParameterRules) {
  uint8_t data[] = {1, 2};
  GroupSyncWrite syncWrite(m_pPort.get(), m_pPacket, kGoalPosition, 2);
  EXPECT_EQ(syncWrite.txPacket(), kCommNotAvailable);
  EXPECT_FALSE(syncWrite.changeParam(1, data));
  EXPECT_TRUE(syncWrite.addParam(1, data));
  EXPECT_FALSE(syncWrite.addParam(1, data));
  syncWrite.removeParam(1);
  EXPECT_FALSE(syncWrite.changeParam(1, data));
  EXPECT_TRUE(syncWrite.addParam(1, data));
  syncWrite.clearParam();
  EXPECT_EQ(syncWrite.txPacket(), kCommNotAvailable);

  GroupBulkWrite bulkWrite(m_pPort.get(), m_pPacket);
  EXPECT_EQ(bulkWrite.txPacket(), kCommNotAvailable);
  EXPECT_FALSE(bulkWrite.changeParam(1, kGoalPosition, 2, data));
  EXPECT_TRUE(bulkWrite.addParam(1, kGoalPosition, 2, data));
  EXPECT_FALSE(bulkWrite.addParam(1, 24, 1, data));
  EXPECT_TRUE(bulkWrite.changeParam(1, 24, 1, data));
  bulkWrite.clearParam();
  EXPECT_EQ(bulkWrite.txPacket(), kCommNotAvailable);

  GroupBulkRead bulkRead(m_pPort.get(), m_pPacket);
  EXPECT_EQ(bulkRead.txPacket(), kCommNotAvailable);
  EXPECT_EQ(bulkRead.rxPacket(), kCommNotAvailable);
  EXPECT_TRUE(bulkRead.addParam(1, kGoalPosition, 2));
  EXPECT_FALSE(bulkRead.addParam(1, 24, 1));
  bulkRead.removeParam(1);
  EXPECT_EQ(bulkRead.txRxPacket(), kCommNotAvailable);

  // Nothing of the above reached the line: the next instruction is the first the servos see.
  ASSERT_TRUE(syncWrite.addParam(3, data));
  ASSERT_EQ(syncWrite.txPacket(), kCommSuccess);
  const Bytes request = v2() ? instruction({kInstSyncWrite, kGoalPosition, 0, 2, 0, 3, 1, 2})
                             : instruction({kInstSyncWrite, kGoalPosition, 2, 3, 1, 2});
  EXPECT_EQ(m_line.sent(request.size()), request);
}

// What protocol 1.0 does not have answers kCommNotAvailable, and sends nothing.
TEST(GroupV1, SyncReadAndBulkWriteAreNotAvailable) {
  PtyServoLine line;
  ASSERT_TRUE(line.ok());
  std::unique_ptr<PortHandler> port(PortHandler::getPortHandler(line.devicePath().c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  PacketHandler *packet = PacketHandler::getPacketHandler(1.0f);

  GroupSyncRead read(port.get(), packet, kGoalPosition, 2);
  EXPECT_FALSE(read.addParam(1));
  EXPECT_EQ(read.txPacket(), kCommNotAvailable);
  EXPECT_EQ(read.rxPacket(), kCommNotAvailable);
  EXPECT_EQ(read.txRxPacket(), kCommNotAvailable);
  EXPECT_FALSE(read.isAvailable(1, kGoalPosition, 2));
  EXPECT_EQ(read.getData(1, kGoalPosition, 2), 0u);

  GroupBulkWrite write(port.get(), packet);
  uint8_t data[] = {1};
  EXPECT_TRUE(write.addParam(1, 24, 1, data));
  EXPECT_EQ(write.txPacket(), kCommNotAvailable);

  GroupSyncWrite syncWrite(port.get(), packet, 24, 1);
  ASSERT_TRUE(syncWrite.addParam(1, data));
  ASSERT_EQ(syncWrite.txPacket(), kCommSuccess);
  const Bytes request = camarm::wire::encodePacket(Protocol::V1, kBroadcastId, {kInstSyncWrite, 24, 1, 1, 1});
  EXPECT_EQ(line.sent(request.size()), request);
}

std::string protocolName(const testing::TestParamInfo<Protocol> &info) {
  return info.param == Protocol::V1 ? "v1" : "v2";
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, Group, testing::Values(Protocol::V1, Protocol::V2), protocolName);
INSTANTIATE_TEST_SUITE_P(Protocol2, GroupV2, testing::Values(Protocol::V2), protocolName);

}  // namespace
