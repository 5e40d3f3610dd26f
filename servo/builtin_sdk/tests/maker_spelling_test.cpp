// SPDX-License-Identifier: Apache-2.0
// A program written in the maker's spelling (namespace dynamixel, the COMM_* / DXL_* / INST_* macros)
// builds on the built-in layer through maker_spelling.hpp and runs a group read with it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camarm/builtin_sdk/maker_spelling.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "pty_servo_line.hpp"

namespace {

// These are checked at compile time, so a macro with swapped halves stops the build before a test
// can run.
static_assert(DXL_MAKEWORD(0x34, 0x12) == 0x1234 && DXL_MAKEDWORD(0x5678, 0x1234) == 0x12345678u, "low part first");
static_assert(DXL_LOWORD(0x12345678u) == 0x5678 && DXL_HIWORD(0x12345678u) == 0x1234, "16-bit halves");
static_assert(DXL_LOBYTE(0x1234) == 0x34 && DXL_HIBYTE(0x1234) == 0x12, "8-bit halves");
static_assert(INST_SYNC_READ == 0x82 && INST_SYNC_WRITE == 0x83 && INST_BULK_READ == 0x92 && INST_BULK_WRITE == 0x93,
              "instruction codes");
static_assert(MAX_ID == 252 && BROADCAST_ID == 0xFE && COMM_NOT_AVAILABLE == -9000, "IDs and result codes");

TEST(MakerSpelling, GroupReadRunsOnTheLayer) {
  camarm::builtin_sdk::PtyServoLine line;
  ASSERT_TRUE(line.ok());
  // Declared after the line, the port is destroyed first, while its pseudo-terminal still exists.
  // The packet handler is one shared instance per protocol, so it stays a plain pointer that
  // nobody here deletes.
  std::unique_ptr<dynamixel::PortHandler> port(dynamixel::PortHandler::getPortHandler(line.devicePath().c_str()));
  dynamixel::PacketHandler *packet = dynamixel::PacketHandler::getPacketHandler(2.0);
  ASSERT_TRUE(port->openPort());
  ASSERT_TRUE(port->setBaudRate(1000000));
  EXPECT_EQ(port->getBaudRate(), 1000000);
  // EXPECT_NE takes its arguments by reference, so a static constant has to link here as well as
  // compile.
  EXPECT_NE(dynamixel::PortHandler::DEFAULT_BAUDRATE_, 0);

  dynamixel::GroupSyncRead read(port.get(), packet, 37, 2);
  ASSERT_TRUE(read.addParam(1));
  ASSERT_TRUE(read.addParam(2));
  // Request and reply are separate calls because the test itself plays the servos between them.
  ASSERT_EQ(read.txPacket(), COMM_SUCCESS);
  // Values travel low byte first: 0xF7, 0x01 is 0x01F7 = 503, and 0x00, 0x02 below is 0x0200 =
  // 512.
  std::vector<uint8_t> statuses = camarm::wire::encodeStatus(camarm::wire::Protocol::V2, 1, 0, {0xF7, 0x01});
  const std::vector<uint8_t> second = camarm::wire::encodeStatus(camarm::wire::Protocol::V2, 2, 0, {0x00, 0x02});
  statuses.insert(statuses.end(), second.begin(), second.end());
  // Both statuses go out in one delivery, in the order the IDs were added.
  ASSERT_TRUE(line.deliver(*port, statuses));
  ASSERT_EQ(read.rxPacket(), COMM_SUCCESS);
  EXPECT_EQ(read.getData(1, 37, 2), 503u);
  EXPECT_EQ(read.getData(2, 37, 2), 512u);
  EXPECT_EQ(read.getPortHandler(), port.get());
  EXPECT_EQ(read.getPacketHandler(), packet);
}

}  // namespace
