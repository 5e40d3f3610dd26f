// SPDX-License-Identifier: Apache-2.0
// The packet handlers of both protocols with the real Linux port over a pseudo-terminal, against the
// simulated chain: reference transactions, every injected fault, and the result-code rules (on failure
// *data and *error stay as they were; an error byte still gives kCommSuccess).
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "patient_port.hpp"
#include "pty_servo_line.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes

using camarm::sim::Fault;
using camarm::sim::Instruction;

constexpr uint16_t kUntouched16 = 0xBEEF;
constexpr uint8_t kUntouched8 = 0xAB;

class Transactions : public testing::TestWithParam<float> {
 protected:
  Transactions() : m_sim(GetParam()) {}
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_pPort.reset(new PatientPort(m_sim.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->openPort());
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
    m_pPacket = camarm::builtin_sdk::PacketHandler::getPacketHandler(GetParam());
  }
  bool v2() const { return GetParam() == 2.0f; }
  uint8_t accessError() const { return v2() ? 7 : 8; }

  camarm::sim::ServoChainSim m_sim;
  std::unique_ptr<camarm::builtin_sdk::PortHandler> m_pPort;
  camarm::builtin_sdk::PacketHandler *m_pPacket = nullptr;
};

TEST_P(Transactions, ReferenceWritesReachTheServos) {
  uint8_t error = kUntouched8;
  EXPECT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 24, 1, &error), kCommSuccess);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m_pPacket->write2ByteTxRx(m_pPort.get(), 2, 30, 511, &error), kCommSuccess);
  EXPECT_EQ(m_sim.registerValue(1, 24), 1);
  EXPECT_EQ(m_sim.registerValue(2, 30), 511);
  EXPECT_EQ(m_sim.registerValue(2, 37), 511);  // present position follows at once
  const auto received = m_sim.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].id, 1);
  EXPECT_EQ(received[0].instruction, camarm::wire::kWrite);
  EXPECT_EQ(received[0].address, 24);
  EXPECT_EQ(received[0].data, std::vector<uint8_t>({1}));
  EXPECT_EQ(received[1].data, std::vector<uint8_t>({0xff, 0x01}));
}

TEST_P(Transactions, ReferenceReadDeliversTheValue) {
  m_sim.setRegisterValue(3, 37, 503);
  uint16_t value = kUntouched16;
  uint8_t error = kUntouched8;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 3, 37, &value, &error), kCommSuccess);
  EXPECT_EQ(value, 503);
  EXPECT_EQ(error, 0);
  uint8_t mode = 0;
  EXPECT_EQ(m_pPacket->read1ByteTxRx(m_pPort.get(), 3, 11, &mode), kCommSuccess);
  EXPECT_EQ(mode, 2);
  uint8_t block[4] = {};
  EXPECT_EQ(m_pPacket->readTxRx(m_pPort.get(), 3, 30, 4, block), kCommSuccess);
  EXPECT_EQ(block[0] | (block[1] << 8), 512);
}

TEST_P(Transactions, PingGivesTheModelNumber) {
  uint16_t model = 0;
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 2, &model), kCommSuccess);
  EXPECT_EQ(model, 350);
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 9), kCommRxTimeout);  // nobody has ID 9
}

TEST_P(Transactions, RefusedWriteReturnsSuccessWithTheError) {
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 24, 1), kCommSuccess);
  uint8_t error = 0;
  EXPECT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 11, 1, &error), kCommSuccess);
  EXPECT_EQ(error, accessError());
  EXPECT_EQ(m_sim.registerValue(1, 11), 2);
}

// A servo that refuses a read sends its error without data: *data stays as it was.
TEST_P(Transactions, RefusedReadLeavesDataUntouched) {
  uint16_t value = kUntouched16;
  uint8_t error = 0;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, 63, &value, &error), kCommSuccess);
  EXPECT_EQ(error, accessError());
  EXPECT_EQ(value, kUntouched16);
}

TEST_P(Transactions, BroadcastWriteWaitsForNoReply) {
  EXPECT_EQ(m_pPacket->write2ByteTxRx(m_pPort.get(), kBroadcastId, 32, 100), kCommSuccess);
  uint16_t value = 0;
  ASSERT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 3, 32, &value), kCommSuccess);  // the broadcast arrived first
  EXPECT_EQ(value, 100);
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), kBroadcastId, 37, &value), kCommNotAvailable);
}

TEST_P(Transactions, BusyPortIsRefusedWithoutSending) {
  m_pPort->is_using_ = true;
  uint16_t value = kUntouched16;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, 37, &value), kCommPortBusy);
  EXPECT_EQ(value, kUntouched16);
  m_pPort->is_using_ = false;
  EXPECT_TRUE(m_sim.received().empty());
}

TEST_P(Transactions, RawPacketsRoundTrip) {
  uint8_t tx[32] = {};
  uint8_t rx[256] = {};
  uint8_t error = kUntouched8;
  // A READ of 2 bytes at 37 from ID 2, in the layout the header documents.
  if (v2()) {
    const uint8_t fields[] = {0, 0, 0, 0, 2, 7, 0, camarm::wire::kRead, 37, 0, 2, 0};
    std::copy(std::begin(fields), std::end(fields), tx);
  } else {
    const uint8_t fields[] = {0, 0, 2, 4, camarm::wire::kRead, 37, 2};
    std::copy(std::begin(fields), std::end(fields), tx);
  }
  ASSERT_EQ(m_pPacket->txRxPacket(m_pPort.get(), tx, rx, &error), kCommSuccess);
  EXPECT_EQ(error, 0);
  const size_t params = v2() ? 9 : 5;
  EXPECT_EQ(rx[v2() ? 4 : 2], 2);
  EXPECT_EQ(rx[params] | (rx[params + 1] << 8), 512);
  EXPECT_FALSE(m_pPort->is_using_);
}

TEST_P(Transactions, VanishedDeviceFailsInsteadOfWaiting) {
  auto *sim = new camarm::sim::ServoChainSim(GetParam());
  std::unique_ptr<camarm::builtin_sdk::PortHandler> port(
      camarm::builtin_sdk::PortHandler::getPortHandler(sim->devicePath().c_str()));
  ASSERT_TRUE(port->openPort());
  delete sim;
  uint16_t value = kUntouched16;
  const int result = m_pPacket->read2ByteTxRx(port.get(), 1, 37, &value);
  EXPECT_TRUE(result == kCommTxFail || result == kCommRxFail) << result;
  EXPECT_EQ(value, kUntouched16);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, Transactions, testing::Values(1.0f, 2.0f),
                         [](const testing::TestParamInfo<float> &test) { return test.param == 1.0f ? "v1" : "v2"; });

// Every fault the simulator injects, on a read and a write of both protocols.
struct FaultCase : camarm::test::NamedCase {
  Fault fault;
  double delayInTimeouts;  // Delay: the servo's delay, in reply timeouts of the port
  int result;
  bool dataDelivered;
};

const FaultCase kFaults[] = {
    {"none", Fault::None, 0, kCommSuccess, true},
    {"no_reply", Fault::NoReply, 0, kCommRxTimeout, false},
    {"bad_checksum", Fault::BadChecksum, 0, kCommRxCorrupt, false},
    {"other_id_first", Fault::OtherIdFirst, 0, kCommSuccess, true},
    {"stray_bytes_first", Fault::StrayBytesFirst, 0, kCommSuccess, true},
    {"error_byte", Fault::ErrorByte, 0, kCommSuccess, true},
    {"long_other_id_packet", Fault::LongOtherIdPacket, 0, kCommSuccess, true},
    {"short_delay", Fault::Delay, 0.005, kCommSuccess, true},
    {"delay_beyond_timeout", Fault::Delay, 1.5, kCommRxTimeout, false},
};

class Faults : public testing::TestWithParam<std::tuple<float, FaultCase>> {
 protected:
  Faults() : m_sim(std::get<0>(GetParam())) {}
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_pPort.reset(new PatientPort(m_sim.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->openPort());
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
    m_pPacket = camarm::builtin_sdk::PacketHandler::getPacketHandler(std::get<0>(GetParam()));
    m_sim.setRegisterValue(2, 37, 700);
    m_sim.setFault(2, fault().fault, static_cast<int>(fault().delayInTimeouts * PatientPort::kReplyTimeoutMs));
  }
  const FaultCase &fault() const { return std::get<1>(GetParam()); }

  camarm::sim::ServoChainSim m_sim;
  std::unique_ptr<camarm::builtin_sdk::PortHandler> m_pPort;
  camarm::builtin_sdk::PacketHandler *m_pPacket = nullptr;
};

TEST_P(Faults, ReadGivesTheRightResultAndLeavesDataAloneOnFailure) {
  uint16_t value = kUntouched16;
  uint8_t error = kUntouched8;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 2, 37, &value, &error), fault().result);
  EXPECT_EQ(value, fault().dataDelivered ? 700 : kUntouched16);
  if (fault().result != kCommSuccess) {
    EXPECT_EQ(error, kUntouched8);
    // Silence costs the whole timeout; the addressed servo's damaged reply ends the wait at once.
    EXPECT_EQ(m_pPort->isPacketTimeout(), fault().result == kCommRxTimeout);
  } else {
    EXPECT_EQ(error != 0, fault().fault == Fault::ErrorByte);
  }
  EXPECT_FALSE(m_pPort->is_using_);
}

TEST_P(Faults, WriteGivesTheRightResult) {
  uint8_t error = kUntouched8;
  EXPECT_EQ(m_pPacket->write2ByteTxRx(m_pPort.get(), 2, 30, 300, &error), fault().result);
  EXPECT_EQ(m_sim.registerValue(2, 30), 300);  // the servo executes it whatever its reply
}

// After a failed transaction the next one to a healthy servo works.
TEST_P(Faults, NeighbourAnswersAfterwards) {
  uint16_t value = kUntouched16;
  m_pPacket->read2ByteTxRx(m_pPort.get(), 2, 37, &value);
  if (fault().fault == Fault::Delay) return;  // the chain answers in order: still busy with the late reply
  m_sim.setRegisterValue(3, 37, 42);
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 3, 37, &value), kCommSuccess);
  EXPECT_EQ(value, 42);
}

INSTANTIATE_TEST_SUITE_P(AllFaults, Faults, testing::Combine(testing::Values(1.0f, 2.0f), testing::ValuesIn(kFaults)),
                         [](const testing::TestParamInfo<std::tuple<float, FaultCase>> &test) {
                           return std::string(std::get<0>(test.param) == 1.0f ? "v1_" : "v2_") +
                                  std::get<1>(test.param).name;
                         });

}  // namespace

namespace {

// The port on one side of a pseudo-terminal, and the test on the other, putting statuses on the line
// as a servo would.
class PtyLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_line.ok());
    m_pPort.reset(new PatientPort(m_line.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
  }
  void deliver(const std::vector<uint8_t> &bytes) { ASSERT_TRUE(m_line.deliver(*m_pPort, bytes)); }

  PtyServoLine m_line;
  std::unique_ptr<PortHandler> m_pPort;  // closed before the line goes
  PacketHandler *m_pPacket = PacketHandler::getPacketHandler(2.0f);
};

// After a group read the servos' statuses arrive back to back; each readRx gets its own, also when
// the previous call read the next status along with its own.
TEST_F(PtyLine, StatusesArrivingBackToBackAreEachDelivered) {
  std::vector<uint8_t> both = camarm::wire::encodeStatus(camarm::wire::Protocol::V2, 1, 0, {0x34, 0x12});
  const std::vector<uint8_t> second = camarm::wire::encodeStatus(camarm::wire::Protocol::V2, 2, 0, {0x78, 0x56});
  both.insert(both.end(), second.begin(), second.end());
  deliver(both);
  m_pPort->setPacketTimeout(static_cast<uint16_t>(both.size()));
  uint16_t firstValue = 0, secondValue = 0;
  EXPECT_EQ(m_pPacket->read2ByteRx(m_pPort.get(), 1, &firstValue), kCommSuccess);
  EXPECT_EQ(m_pPacket->read2ByteRx(m_pPort.get(), 2, &secondValue), kCommSuccess);
  EXPECT_EQ(firstValue, 0x1234);
  EXPECT_EQ(secondValue, 0x5678);
}

// A thread that a busy machine runs late comes to read only after its deadline: a status that came in
// time, and waits in the port, is still the answer.
TEST_F(PtyLine, ReaderAfterTheDeadlineGetsTheStatusThatCameInTime) {
  deliver(camarm::wire::encodeStatus(camarm::wire::Protocol::V2, 1, 0, {0x34, 0x12}));
  m_pPort->setPacketTimeout(0.0);
  uint16_t value = kUntouched16;
  EXPECT_EQ(m_pPacket->read2ByteRx(m_pPort.get(), 1, &value), kCommSuccess);
  EXPECT_EQ(value, 0x1234);
}

}  // namespace
