// SPDX-License-Identifier: Apache-2.0
// The Linux port handler on a pseudo-terminal: opening, the baud-rate table and custom rates, the
// low-latency request, and the packet deadline.
#include <gtest/gtest.h>

#include <memory>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/wire/line_speed.hpp"
#include "port_handler_linux.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes

class PtyPort : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_pPort.reset(new camarm::builtin_sdk::PortHandlerLinux(m_sim.devicePath().c_str()));
  }
  camarm::sim::ServoChainSim m_sim;
  std::unique_ptr<camarm::builtin_sdk::PortHandlerLinux> m_pPort;
};

TEST_F(PtyPort, OpensAtTheDefaultRate) {
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_EQ(m_pPort->getBaudRate(), 57600);
  EXPECT_EQ(camarm::wire::lineSpeed(m_pPort->fd()), 57600);
  EXPECT_STREQ(m_pPort->getPortName(), m_sim.devicePath().c_str());
}

// A pty refuses the low-latency request; the port opens all the same.
TEST_F(PtyPort, CarriesOnWhereLowLatencyIsRefused) {
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_FALSE(m_pPort->lowLatency());
}

TEST_F(PtyPort, ClosedPortReadsAndWritesFail) {
  uint8_t byte = 0;
  EXPECT_EQ(m_pPort->readPort(&byte, 1), -1);
  EXPECT_EQ(m_pPort->writePort(&byte, 1), -1);
  EXPECT_EQ(m_pPort->getBytesAvailable(), 0);
}

class BaudRate : public PtyPort, public testing::WithParamInterface<int> {};

// Table rates go through the classic speed constants, others through termios2; a pty stores either.
// (Whether a USB adapter really produces a custom rate cannot be seen on a pty.)
TEST_P(BaudRate, TakesEffectOnTheDevice) {
  ASSERT_TRUE(m_pPort->setBaudRate(GetParam()));
  EXPECT_EQ(m_pPort->getBaudRate(), GetParam());
  EXPECT_EQ(camarm::wire::lineSpeed(m_pPort->fd()), GetParam());
  EXPECT_EQ(camarm::builtin_sdk::isStandardBaudRate(GetParam()),
            GetParam() != 250000 && GetParam() != 1234567 && GetParam() != 200);
}

INSTANTIATE_TEST_SUITE_P(SdkTableAndCustom, BaudRate,
                         testing::Values(9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
                                         1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000, 250000,
                                         1234567, 200));

TEST_F(PtyPort, RefusesRatesBelowOne) {
  EXPECT_FALSE(m_pPort->setBaudRate(0));
  EXPECT_FALSE(m_pPort->setBaudRate(-9600));
}

TEST(PortHandler, FailsOnMissingDevice) {
  std::unique_ptr<camarm::builtin_sdk::PortHandler> port(
      camarm::builtin_sdk::PortHandler::getPortHandler("/dev/nonexistent-servo-port"));
  EXPECT_FALSE(port->openPort());
  EXPECT_FALSE(port->setBaudRate(1000000));
}

// The SDK's timeout: 10000/baud ms per byte of the reply, 2 x 16 ms adapter latency, 2 ms.
TEST_F(PtyPort, PacketTimeoutFollowsTheSdkFormula) {
  ASSERT_TRUE(m_pPort->setBaudRate(1000000));
  m_pPort->setPacketTimeout(static_cast<uint16_t>(13));
  EXPECT_DOUBLE_EQ(m_pPort->packetTimeoutMs(), 13 * 0.01 + 34.0);
  ASSERT_TRUE(m_pPort->setBaudRate(57600));
  m_pPort->setPacketTimeout(static_cast<uint16_t>(10));
  EXPECT_DOUBLE_EQ(m_pPort->packetTimeoutMs(), 10 * 10000.0 / 57600 + 34.0);
  m_pPort->setPacketTimeout(0.0);
  EXPECT_TRUE(m_pPort->isPacketTimeout());
  EXPECT_EQ(m_pPort->waitForBytes(), camarm::builtin_sdk::PortHandlerLinux::Wait::Timeout);
}

TEST(PacketHandler, OneSharedInstancePerProtocol) {
  using camarm::builtin_sdk::PacketHandler;
  EXPECT_EQ(PacketHandler::getPacketHandler(1.0f), PacketHandler::getPacketHandler(1.0f));
  EXPECT_EQ(PacketHandler::getPacketHandler(), PacketHandler::getPacketHandler(2.0f));
  EXPECT_NE(PacketHandler::getPacketHandler(1.0f), PacketHandler::getPacketHandler(2.0f));
  EXPECT_EQ(PacketHandler::getPacketHandler(3.0f), PacketHandler::getPacketHandler(2.0f));
  EXPECT_FLOAT_EQ(PacketHandler::getPacketHandler(1.0f)->getProtocolVersion(), 1.0f);
  EXPECT_FLOAT_EQ(PacketHandler::getPacketHandler(2.0f)->getProtocolVersion(), 2.0f);
}

}  // namespace
