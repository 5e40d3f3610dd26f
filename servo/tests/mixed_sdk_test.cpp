// SPDX-License-Identifier: Apache-2.0
// One program with ServoBus on the built-in layer and the maker's SDK used directly (here its stand-in),
// as a robot program that uses both: each drives its own simulated chain, and neither takes the other's
// classes (the built-in layer has names of its own, so nothing is defined twice).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/ServoBus.hpp>
#include <camarm/servo_sdk_fwd.hpp>

#include <memory>
#include <vector>

#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/captured_stdout.hpp"
#include "prompt_chain.hpp"

#if !CAMARM_SERVO_SDK_MAKER
#include <dynamixel_sdk/dynamixel_sdk.h>
#endif

namespace {

using camarm::test::CapturedStdout;

TEST(MixedProgram, ServoBusOnTheBuiltInLayerAndTheMakersSdkSideBySide) {
#if CAMARM_SERVO_SDK_MAKER
  GTEST_SKIP() << "ServoBus is built on the maker's SDK in this configuration; the mixed program needs it "
                  "on the built-in layer (scripts/test.sh runs it in the built-in configuration)";
#else
  camarm::test::PromptChain busChain(2.0f);
  camarm::test::PromptChain sdkChain(2.0f, {4, 5});
  ASSERT_TRUE(busChain.ok());
  ASSERT_TRUE(sdkChain.ok());

  ServoBus bus;
  CapturedStdout quiet;
  bus.setDeviceName(busChain.devicePath());
  bus.setProtocolVersion(2.0f);
  ASSERT_TRUE(bus.openPort());
  ASSERT_TRUE(bus.setBaudRate(1000000));

  std::unique_ptr<dynamixel::PortHandler> port(dynamixel::PortHandler::getPortHandler(sdkChain.devicePath().c_str()));
  dynamixel::PacketHandler *packet = dynamixel::PacketHandler::getPacketHandler(2.0f);
  ASSERT_TRUE(port->openPort());
  ASSERT_TRUE(port->setBaudRate(1000000));

  // Interleaved, so that each side's calls run while the other's objects are alive.
  EXPECT_TRUE(bus.enableTorque(true));
  uint8_t error = 0xAB;
  EXPECT_EQ(packet->write2ByteTxRx(port.get(), 4, 30, 600, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 0);
  std::vector<float> angles{0.5f, -0.25f, 1.0f};
  EXPECT_TRUE(bus.sendTargetJointPosition(angles));
  uint16_t model = 0;
  EXPECT_EQ(packet->ping(port.get(), 5, &model), COMM_SUCCESS);
  EXPECT_EQ(model, 350);
  std::vector<unsigned short> cmds;
  EXPECT_TRUE(bus.readCurrentJointPosition(cmds));
  uint16_t value = 0;
  EXPECT_EQ(packet->read2ByteTxRx(port.get(), 4, 30, &value), COMM_SUCCESS);
  EXPECT_EQ(value, 600);
  EXPECT_EQ(packet->read2ByteTxRx(port.get(), 1, 30, &value), COMM_RX_TIMEOUT);  // servo 1 is on the other chain

  EXPECT_THAT(cmds, testing::ElementsAre(bus.convertAngleToJointCmd(0.5f), bus.convertAngleToJointCmd(-0.25f),
                                         bus.convertAngleToJointCmd(-1.0f)));
  EXPECT_EQ(busChain.registerValue(1, 30), bus.convertAngleToJointCmd(0.5f));
  EXPECT_EQ(sdkChain.registerValue(4, 30), 600);
  EXPECT_EQ(bus.lastResult(3).commResult, 0);
  EXPECT_TRUE(bus.enableTorque(false));
#endif
}

}  // namespace
