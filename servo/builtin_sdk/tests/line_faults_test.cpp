// SPDX-License-Identifier: Apache-2.0
// What a misbehaving line must not do to the packet handlers (both protocols, real Linux port over a
// pseudo-terminal, simulated chain): a reply that comes after the timeout passing for the next answer,
// the adapter's echo of our own instruction passing for a status, a line that never stops delivering
// bytes holding a transaction past its deadline or the next one past the quiet period after it; the
// quiet period's size; and the texts that explain the results.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/named_case.hpp"
#include "line_port.hpp"
#include "patient_port.hpp"
#include "scripted_port.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes
using camarm::sim::Fault;

constexpr uint16_t kUntouched16 = 0xBEEF;
constexpr uint8_t kUntouched8 = 0xAB;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kMovingSpeed = 32;
constexpr uint16_t kPresentPosition = 37;

using Clock = std::chrono::steady_clock;

// How long `call` took, in replies' timeouts of `timeoutMs`.
template <typename Call>
double timeoutsTaken(double timeoutMs, Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / timeoutMs;
}

// An adapter whose latency timer is long enough that the window after a timeout, in which a late
// reply is dropped, leaves the simulator and the test ample room to be late themselves.
class SlowAdapterPort : public PatientPort {
 public:
  static constexpr double kLatencyTimerMs = 280.0;
  using PatientPort::PatientPort;
  double latencyTimerMs() const override { return kLatencyTimerMs; }
};

// The wait after a timeout of a read of 2 bytes (protocol 2.0's status is the longer) at `baudrate`.
LateReplyWait waitAfterARead(int baudrate) {
  return lateReplyWait(13, baudrate, SlowAdapterPort::kLatencyTimerMs);
}

class Line : public testing::TestWithParam<float> {
 protected:
  Line() : m_sim(GetParam()) {}
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_pPort.reset(new SlowAdapterPort(m_sim.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
    m_pPacket = PacketHandler::getPacketHandler(GetParam());
  }

  camarm::sim::ServoChainSim m_sim;
  std::unique_ptr<PortHandler> m_pPort;
  PacketHandler *m_pPacket = nullptr;
};

// The servo answers after the deadline, while the next transmission still waits for the line to fall
// quiet (at 9600 bit/s for about 283 ms: the servo's return delay, this adapter's latency timer and two
// bytes). Its reply to the first read must not be taken as the answer to the second (same ID, same
// size, another register). Half that window after the deadline leaves the simulator and the test each
// as much time to be late.
TEST_P(Line, LateReplyIsNotTakenAsTheNextAnswer) {
  ASSERT_TRUE(m_pPort->setBaudRate(9600));
  m_sim.setRegisterValue(1, kGoalPosition, 100);
  m_sim.setRegisterValue(1, kMovingSpeed, 700);
  m_sim.setFault(1, Fault::Delay, static_cast<int>(PatientPort::kReplyTimeoutMs + waitAfterARead(9600).quietMs / 2));
  uint16_t value = kUntouched16;
  ASSERT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, kGoalPosition, &value), kCommRxTimeout);
  const int result = m_pPacket->read2ByteTxRx(m_pPort.get(), 1, kMovingSpeed, &value);
  if (result == kCommSuccess) {
    EXPECT_EQ(value, 700) << "the late reply to the goal-position read was taken";
  } else {
    EXPECT_EQ(value, kUntouched16);
  }
  // Once the servo is prompt again, so are the answers.
  m_sim.setFault(1, Fault::None);
  m_pPacket->read2ByteTxRx(m_pPort.get(), 1, kPresentPosition, &value);  // may meet the second late reply
  ASSERT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, kMovingSpeed, &value), kCommSuccess);
  EXPECT_EQ(value, 700);
}

// A half-duplex adapter hands every byte we send back to us before the reply.
TEST_P(Line, EchoOfOurOwnInstructionIsNoStatus) {
  m_sim.setEcho(true);
  m_sim.setRegisterValue(2, kGoalPosition, 321);
  uint8_t error = kUntouched8;
  uint16_t value = kUntouched16;
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 9, &error), kCommRxTimeout) << "ping of an absent ID";
  EXPECT_EQ(error, kUntouched8);
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 9, kGoalPosition, &value, &error), kCommRxTimeout)
      << "read of an absent ID";
  EXPECT_EQ(value, kUntouched16);
  ASSERT_EQ(m_pPacket->ping(m_pPort.get(), 2, &error), kCommSuccess);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 2, kGoalPosition, &value, &error), kCommSuccess);
  EXPECT_EQ(value, 321);
  ASSERT_EQ(m_pPacket->write2ByteTxRx(m_pPort.get(), 2, kGoalPosition, 400, &error), kCommSuccess);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m_sim.registerValue(2, kGoalPosition), 400);
}

// Noise without end from the first request on: the transaction still ends at its deadline (the bound
// only tells ending from hanging), and the chain works once the noise stops.
TEST_P(Line, FloodEndsAtTheDeadlineAndTheChainRecovers) {
  m_sim.setFault(2, Fault::Flood);
  uint16_t value = kUntouched16;
  int result = kCommSuccess;
  const double took = timeoutsTaken(PatientPort::kReplyTimeoutMs, [&] {
    result = m_pPacket->read2ByteTxRx(m_pPort.get(), 2, kPresentPosition, &value);
  });
  EXPECT_NE(result, kCommSuccess);
  EXPECT_EQ(value, kUntouched16);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 3.0);
  EXPECT_FALSE(m_pPort->is_using_);
  m_sim.setFault(2, Fault::None);
  m_sim.setRegisterValue(3, kPresentPosition, 42);
  int answered = kCommRxTimeout;
  for (int attempt = 0; attempt < 3 && answered != kCommSuccess; ++attempt) {
    answered = m_pPacket->read2ByteTxRx(m_pPort.get(), 3, kPresentPosition, &value);
  }
  ASSERT_EQ(answered, kCommSuccess);
  EXPECT_EQ(value, 42);
}

// A line that keeps flooding after a timeout: the next transaction waits for it to fall quiet no
// longer than the wait's limit (the quiet window and one reply's time), then sends and ends at its own
// deadline. (Waiting until the flood stops, or four times the limit as this layer once did, would hold
// it past the bound, which leaves one and a half limits of slack for a busy machine.)
TEST_P(Line, FloodHoldsTheNextTransactionForAtMostTheWaitsLimit) {
  ASSERT_TRUE(m_pPort->setBaudRate(9600));
  m_sim.setFault(2, Fault::Flood);
  uint16_t value = kUntouched16;
  ASSERT_NE(m_pPacket->read2ByteTxRx(m_pPort.get(), 2, kPresentPosition, &value), kCommSuccess);
  int result = kCommSuccess;
  const double limit = waitAfterARead(9600).limitMs;
  const double took = timeoutsTaken(PatientPort::kReplyTimeoutMs, [&] {
    result = m_pPacket->read2ByteTxRx(m_pPort.get(), 2, kPresentPosition, &value);
  });
  EXPECT_NE(result, kCommSuccess);
  EXPECT_EQ(value, kUntouched16);
  EXPECT_LT(took, (PatientPort::kReplyTimeoutMs + 2.5 * limit) / PatientPort::kReplyTimeoutMs);
  m_sim.setFault(2, Fault::None);
}

// A line that always has more bytes ready (noise with header fragments), as a broken adapter or a
// babbling device gives, none of it from the addressed servo: no read ever comes back empty.
TEST_P(Line, BytesThatNeverStopDoNotHoldTheTransactionPastItsDeadline) {
  static const uint8_t kNoise[] = {0xFF, 0xFF, 0xFD, 0x00, 0x07, 0x07, 0x00, 0x55, 0x13, 0xFF, 0xFF, 0x07, 0x40};
  constexpr double kTimeoutMs = 200.0;
  ScriptedPort port(kNoise, sizeof kNoise, kTimeoutMs, std::chrono::seconds(10));
  uint16_t value = kUntouched16;
  int result = kCommSuccess;
  const double took =
      timeoutsTaken(kTimeoutMs, [&] { result = m_pPacket->read2ByteTxRx(&port, 2, kPresentPosition, &value); });
  EXPECT_NE(result, kCommSuccess);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(value, kUntouched16);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, Line, testing::Values(1.0f, 2.0f),
                         [](const testing::TestParamInfo<float> &p) { return p.param == 1.0f ? "v1" : "v2"; });

// The wait after a timeout: quiet for the servo's longest return delay (0.508 ms), the adapter's
// latency timer and two bytes at the line's rate; on a busy line for at most one expected reply's time
// more.
struct WaitCase : camarm::test::NamedCase {
  size_t replyBytes;
  int baudrate;
  double latencyTimerMs;
  double quietMs, limitMs;
};

class LateReplyWaitSize : public testing::TestWithParam<WaitCase> {};

TEST_P(LateReplyWaitSize, FollowsTheReturnDelayTheLatencyTimerAndTheReply) {
  const WaitCase &c = GetParam();
  const LateReplyWait wait = lateReplyWait(c.replyBytes, c.baudrate, c.latencyTimerMs);
  EXPECT_NEAR(wait.quietMs, c.quietMs, 0.001);
  EXPECT_NEAR(wait.limitMs, c.limitMs, 0.001);
}

const WaitCase kWaitCases[] = {
    {"read_1M_pty", 13, 1000000, 0, 0.528, 0.658},   {"read_57600_low_latency_adapter", 13, 57600, 1, 1.855, 4.112},
    {"read_9600_pty", 13, 9600, 0, 2.591, 16.133},   {"read_9600_adapter_at_16ms", 13, 9600, 16, 18.591, 32.133},
    {"ping_1_0_9600_pty", 6, 9600, 0, 2.591, 8.841}, {"any_reply_1M_pty", 256, 1000000, 0, 0.528, 3.088},
};

INSTANTIATE_TEST_SUITE_P(Table, LateReplyWaitSize, testing::ValuesIn(kWaitCases), camarm::test::caseName);

// Every result code has words of its own; success and a zero error byte have none.
TEST(Texts, ResultCodesAndErrorBytesAreExplained) {
  PacketHandler *v2 = PacketHandler::getPacketHandler(2.0f);
  PacketHandler *v1 = PacketHandler::getPacketHandler(1.0f);
  EXPECT_STREQ(v2->getTxRxResult(kCommSuccess), "");
  EXPECT_STREQ(v2->getRxPacketError(0), "");
  EXPECT_STREQ(v1->getRxPacketError(0), "");
  std::set<std::string> texts;
  for (int code : {kCommPortBusy, kCommTxFail, kCommRxFail, kCommTxError, kCommRxWaiting, kCommRxTimeout,
                   kCommRxCorrupt, kCommNotAvailable, 12345}) {
    texts.insert(v2->getTxRxResult(code));
  }
  EXPECT_EQ(texts.size(), 9u) << "one text per code";
  EXPECT_NE(std::string(v2->getTxRxResult(kCommRxTimeout)).find("baud rate"), std::string::npos);
  // Protocol 2.0: a code in the low bits, bit 7 the hardware alert.
  EXPECT_NE(std::string(v2->getRxPacketError(7)).find("access"), std::string::npos);
  EXPECT_NE(std::string(v2->getRxPacketError(0x87)).find("hardware alert"), std::string::npos);
  EXPECT_NE(std::string(v2->getRxPacketError(0x87)).find("access"), std::string::npos);
  // Protocol 1.0: one bit per condition, all named.
  const std::string both = v1->getRxPacketError(4 | 32);
  EXPECT_NE(both.find("overheating"), std::string::npos);
  EXPECT_NE(both.find("overload"), std::string::npos);
}

}  // namespace
