// SPDX-License-Identifier: Apache-2.0
// Where ServoBus's log lines go: the stream set with setLogStream receives every line, in order, and
// std::cout none; without one they go to std::cout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/ServoBus.hpp>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/named_case.hpp"
#include "sdk_mocks.hpp"

namespace {

using camarm::test::CapturedStdout;
using camarm::test::splitLines;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Return;

// The SDK hands out one port handler and the packet handler of protocol 2.0; a row decides how far the
// bus gets connected and what the handlers answer.
class LogStream : public ::testing::Test {
 protected:
  void SetUp() override {
    SdkFactory &factory = SdkFactory::instance();
    factory.reset();
    m_pPort = new NiceMock<MockPortHandler>();
    factory.portHandlers.push_back(m_pPort);
    factory.packetHandlers[2.0f] = &m_packet;
  }
  void TearDown() override {
    // A handler the bus never asked for is still ours.
    for (camarm::sdk::PortHandler *unused : SdkFactory::instance().portHandlers) delete unused;
    SdkFactory::instance().reset();
  }

  NiceMock<MockPortHandler> *m_pPort = nullptr;  // owned by the bus once it asked for it
  NiceMock<MockPacketHandler> m_packet;
};

struct LogCase : camarm::test::NamedCase {
  std::function<void(MockPortHandler &, MockPacketHandler &)> answers;
  std::function<void(ServoBus &)> calls;
  std::vector<std::string> lines;
};

class LoggingOperations : public LogStream, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LoggingOperations, WriteToTheSetStreamOnly) {
  GetParam().answers(*m_pPort, m_packet);
  std::ostringstream log;
  CapturedStdout out;
  {
    ServoBus bus;
    bus.setLogStream(log);
    GetParam().calls(bus);
  }
  EXPECT_EQ(splitLines(log.str()), GetParam().lines);
  EXPECT_EQ(out.text(), "");
}

void noAnswers(MockPortHandler &, MockPacketHandler &) {}

void named(ServoBus &bus) {
  bus.setDeviceName("/dev/ttyUSB0");
}

void connected(ServoBus &bus) {
  named(bus);
  bus.setProtocolVersion(2.0f);
}

// Together the rows reach every line the class writes, except openPort's "m_sDeviceName is not set!",
// which no sequence of calls reaches (a port handler exists only after setDeviceName).
INSTANTIATE_TEST_SUITE_P(
    Table, LoggingOperations,
    ::testing::Values(
        LogCase{"calls_before_set_device_name",
                noAnswers,
                [](ServoBus &b) {
                  b.openPort();
                  b.setBaudRate(57600);
                  b.closePort();
                  b.enableTorque(true);
                },
                {"[ERROR](ServoBus::openPort) m_pPortHandler is null!",
                 "[ERROR](ServoBus::setBaudRate) m_pPortHandler is null!",
                 "[ERROR](ServoBus::closePort) m_pPortHandler is null!",
                 "[ERROR](ServoBus::enableTorque) m_pPortHandler is null!"}},
        LogCase{"joint_call_before_set_protocol_version",
                noAnswers,
                [](ServoBus &b) {
                  named(b);
                  b.setControlMode(2);
                },
                {"[ERROR](ServoBus::setControlMode) m_pPacketHandler is null!"}},
        LogCase{"open_and_baud_rate_refused",
                [](MockPortHandler &p, MockPacketHandler &) {
                  ON_CALL(p, openPort()).WillByDefault(Return(false));
                  ON_CALL(p, setBaudRate(_)).WillByDefault(Return(false));
                },
                [](ServoBus &b) {
                  named(b);
                  b.openPort();
                  b.setBaudRate(12345);
                },
                {"[ERROR](ServoBus::openPort) Failed to open the port!",
                 "[ERROR](ServoBus::setBaudRate) Failed to change the baudrate!"}},
        LogCase{"open_baud_rate_close_each_twice",
                [](MockPortHandler &p, MockPacketHandler &) {
                  ON_CALL(p, openPort()).WillByDefault(Return(true));
                  ON_CALL(p, setBaudRate(_)).WillByDefault(Return(true));
                },
                [](ServoBus &b) {
                  named(b);
                  b.openPort();
                  b.openPort();
                  b.setBaudRate(1000000);
                  b.closePort();
                  b.closePort();
                },
                {"[INFO](ServoBus::openPort) Succeeded to open the port!",
                 "[WARNING](ServoBus::openPort) port is already opened!",
                 "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!",
                 "[INFO](ServoBus::closePort) Succeeded to close the port!",
                 "[WARNING](ServoBus::closePort) port is already closed!"}},
        LogCase{"vectors_of_the_wrong_size",
                noAnswers,
                [](ServoBus &b) {
                  connected(b);
                  std::vector<unsigned short> cmds{1, 2};
                  b.sendTargetJointPosition(cmds);
                  b.sendTargetJointVelocity(cmds);
                  std::vector<float> angles{0.0f};
                  b.sendTargetJointPosition(angles);
                  b.sendTargetJointVelocity(angles);
                },
                {"[ERROR] (ServoBus::sendTargetJointPosition): Size of command vector is not correct: 2 instead of 3!",
                 "[ERROR] (ServoBus::sendTargetJointVelocity): Size of command vector is not correct: 2 instead of 3!",
                 "[ERROR] (sendTargetJointPosition) Input vector has not the right size!",
                 "[ERROR] (sendTargetJointVelocity) Input vector has not the right size!"}},
        // The velocity line comes before the writes; their failure adds no line of its own.
        LogCase{"velocity_commands_then_failed_writes",
                [](MockPortHandler &, MockPacketHandler &k) {
                  ON_CALL(k, write2ByteTxRx(_, _, _, _, _)).WillByDefault(Return(camarm::sdk::kCommTxFail));
                },
                [](ServoBus &b) {
                  connected(b);
                  std::vector<float> velocities{0.0f, -1.0f, 42976.988f};
                  EXPECT_FALSE(b.sendTargetJointVelocity(velocities));
                },
                {"l_vTargetJointVelocity= 0, 1024, 2047"}}),
    camarm::test::caseName);

// The stream is looked up at every call: lines go to std::cout before setLogStream, to the set stream
// after it, and back to std::cout once that is set again.
TEST_F(LogStream, StdoutUntilAnotherStreamIsSet) {
  std::ostringstream log;
  CapturedStdout out;
  ServoBus bus;
  bus.closePort();
  bus.setLogStream(log);
  bus.openPort();
  bus.setLogStream(std::cout);
  bus.setBaudRate(57600);
  EXPECT_THAT(out.lines(), ElementsAre("[ERROR](ServoBus::closePort) m_pPortHandler is null!",
                                       "[ERROR](ServoBus::setBaudRate) m_pPortHandler is null!"));
  EXPECT_THAT(splitLines(log.str()), ElementsAre("[ERROR](ServoBus::openPort) m_pPortHandler is null!"));
}

}  // namespace
