// SPDX-License-Identifier: Apache-2.0
// The stand-in's serial port: what it prints and accepts where the maker's port does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dynamixel_sdk/dynamixel_sdk.h"

namespace {

using PortPtr = std::unique_ptr<dynamixel::PortHandler>;

// getPortHandler hands back a raw pointer; the unique_ptr takes it over, so the handler is deleted
// when the test ends, also after a failed assertion.
PortPtr portOn(const std::string &path) {
  return PortPtr(dynamixel::PortHandler::getPortHandler(path.c_str()));
}

TEST(StandinPort, ADeviceThatDoesNotOpenFailsWithTheMakersLineOnStandardOutput) {
  PortPtr port = portOn("/dev/camarm-no-such-servo-adapter");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(port->openPort());
  // The rate call fails too and prints the same line again, hence line + line below.
  EXPECT_FALSE(port->setBaudRate(1000000));
  const std::string line = "[PortHandlerLinux::SetupPort] Error opening serial port!\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
}

TEST(StandinPort, AFileThatIsNoTerminalOpensAtTheDefaultRate) {
  PortPtr port = portOn("/dev/null");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(port->openPort());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // EXPECT_EQ binds its arguments by reference, which could demand an out-of-class definition of
  // the static constant; the local copy avoids that.
  const int defaultRate = dynamixel::PortHandler::DEFAULT_BAUDRATE_;
  EXPECT_EQ(defaultRate, 57600);
  EXPECT_EQ(port->getBaudRate(), defaultRate);
  EXPECT_TRUE(port->setBaudRate(1000000));
  EXPECT_EQ(port->getBaudRate(), 1000000);
}

TEST(StandinPort, NoLockASecondOpenOfTheSameDeviceSucceeds) {
  // A pseudo-terminal gives a real terminal device without hardware. O_NOCTTY keeps it from
  // becoming the test's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a static buffer, so the path is copied at once.
  const std::string path = ::ptsname(master);
  PortPtr first = portOn(path);
  PortPtr second = portOn(path);
  EXPECT_TRUE(first->openPort());
  EXPECT_TRUE(second->openPort());
  // Both really talk to the device.
  uint8_t byte = 0x5A;
  EXPECT_EQ(second->writePort(&byte, 1), 1);
  ::close(master);
}

TEST(StandinPort, ADeadlineOfNothingHasPassedAndALongOneHasNot) {
  PortPtr port = portOn("/dev/null");
  ASSERT_TRUE(port->openPort());
  port->setPacketTimeout(60000.0);
  EXPECT_FALSE(port->isPacketTimeout());
  // A negative timeout has run out as soon as it is set, so no sleep is needed.
  port->setPacketTimeout(-1.0);
  EXPECT_TRUE(port->isPacketTimeout());
}

}  // namespace
