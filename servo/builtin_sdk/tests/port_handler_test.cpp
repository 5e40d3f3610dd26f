// SPDX-License-Identifier: Apache-2.0
// The Linux port handler on a pseudo-terminal: opening, the baud-rate table and custom rates, the
// low-latency request, the packet deadline, and the device's own settings put back when it closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/named_case.hpp"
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

// A pty refuses the low-latency request; the port opens all the same. It has no latency timer either,
// so nothing is added to the wait after a timeout.
TEST_F(PtyPort, CarriesOnWhereLowLatencyIsRefused) {
  ASSERT_TRUE(m_pPort->openPort());
  EXPECT_FALSE(m_pPort->lowLatency());
  EXPECT_EQ(m_pPort->latencyTimerMs(), 0.0);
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

// A terminal's settings as the next program on the device sees them.
struct LineSettings {
  termios tio{};
  int speed = -1;
};

LineSettings settingsOf(int fd) {
  LineSettings settings;
  EXPECT_EQ(tcgetattr(fd, &settings.tio), 0);
  settings.speed = camarm::wire::lineSpeed(fd);
  return settings;
}

void expectSameSettings(const LineSettings &found, const LineSettings &left) {
  EXPECT_EQ(left.tio.c_iflag, found.tio.c_iflag);
  EXPECT_EQ(left.tio.c_oflag, found.tio.c_oflag);
  EXPECT_EQ(left.tio.c_cflag, found.tio.c_cflag);
  EXPECT_EQ(left.tio.c_lflag, found.tio.c_lflag);
  EXPECT_EQ(std::memcmp(left.tio.c_cc, found.tio.c_cc, sizeof found.tio.c_cc), 0) << "control characters differ";
  EXPECT_EQ(left.speed, found.speed);
}

enum class Leaving { Close, Destruction, OtherName };

struct RestoreCase : camarm::test::NamedCase {
  int foundRate;  // a standard rate, or a custom one set through termios2
  Leaving leaving;
};

// The device as another program left it: a terminal line with flow control, parity, two stop bits
// and a blocking read. The port makes it raw at its own rate, and puts all of it back however it
// lets go of the device. The pty is held open beside the port, as the kernel keeps a real serial
// port's settings between opens.
class FoundSettings : public testing::TestWithParam<RestoreCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_iFd = ::open(m_sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_iFd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(m_iFd, &tio), 0);
    tio.c_iflag = ICRNL | IXON;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | CREAD | HUPCL;
    tio.c_lflag = ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    cfsetspeed(&tio, B9600);
    ASSERT_EQ(tcsetattr(m_iFd, TCSANOW, &tio), 0);
    if (GetParam().foundRate != 9600) {
      ASSERT_TRUE(camarm::wire::setLineSpeed(m_iFd, GetParam().foundRate));
    }
    m_found = settingsOf(m_iFd);
    ASSERT_EQ(m_found.speed, GetParam().foundRate);
  }
  void TearDown() override {
    if (m_iFd >= 0) ::close(m_iFd);
  }

  camarm::sim::ServoChainSim m_sim;
  int m_iFd = -1;
  LineSettings m_found;
};

TEST_P(FoundSettings, AreBackWhenThePortLetsGo) {
  std::unique_ptr<PortHandlerLinux> port(new PortHandlerLinux(m_sim.devicePath().c_str()));
  ASSERT_TRUE(port->openPort());
  ASSERT_TRUE(port->setBaudRate(1000000));
  const LineSettings changed = settingsOf(m_iFd);
  EXPECT_EQ(changed.speed, 1000000);
  EXPECT_EQ(changed.tio.c_cflag & CRTSCTS, 0u);
  switch (GetParam().leaving) {
    case Leaving::Close:
      port->closePort();
      break;
    case Leaving::Destruction:
      port.reset();
      break;
    case Leaving::OtherName:
      port->setPortName("/dev/nonexistent-servo-port");
      EXPECT_FALSE(port->setBaudRate(1000000));
      break;
  }
  expectSameSettings(m_found, settingsOf(m_iFd));
}

INSTANTIATE_TEST_SUITE_P(Leavings, FoundSettings,
                         testing::Values(RestoreCase{"StandardRateClosed", 9600, Leaving::Close},
                                         RestoreCase{"StandardRateDestroyed", 9600, Leaving::Destruction},
                                         RestoreCase{"StandardRateLeftForAnotherDevice", 9600, Leaving::OtherName},
                                         RestoreCase{"CustomRateClosed", 250000, Leaving::Close},
                                         RestoreCase{"CustomRateDestroyed", 250000, Leaving::Destruction}),
                         camarm::test::caseName);

// A second open of the same port object saves afresh: what it puts back is what it found then.
TEST_F(PtyPort, EachOpenPutsBackWhatItFound) {
  ASSERT_TRUE(m_pPort->setBaudRate(115200));
  m_pPort->closePort();
  const int fd = ::open(m_sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(camarm::wire::setLineSpeed(fd, 38400));
  const LineSettings found = settingsOf(fd);
  ASSERT_TRUE(m_pPort->setBaudRate(1000000));
  m_pPort->closePort();
  expectSameSettings(found, settingsOf(fd));
  ::close(fd);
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
