// SPDX-License-Identifier: Apache-2.0
// ServoBus end to end: the real SDK layer writes and reads bytes on a pseudo-terminal, answered by the
// simulated servo chain. Registers, values per ID, faults, and the example program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <camarm/ServoBus.hpp>
#include <camarm/servo_sdk_fwd.hpp>
#include <camarm/sim/servo_chain_sim.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/version.hpp"
#include "prompt_chain.hpp"

namespace {

using camarm::sim::Fault;
using camarm::sim::ServoChainSim;
using camarm::test::CapturedStdout;
using camarm::test::PromptChain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint8_t kWrite = 3;
constexpr std::uint8_t kRead = 2;
constexpr std::uint16_t kControlMode = 11;
constexpr std::uint16_t kTorqueEnable = 24;
constexpr std::uint16_t kGoalPosition = 30;
constexpr std::uint16_t kMovingSpeed = 32;
constexpr std::uint16_t kPresentPosition = 37;
constexpr int kBaudRate = 1000000;

// (id, instruction, address, data) of what the chain received, for comparisons.
using Seen = std::tuple<int, int, int, std::vector<std::uint8_t>>;

std::vector<Seen> seen(const ServoChainSim &sim) {
  std::vector<Seen> result;
  for (const camarm::sim::Instruction &i : sim.received()) result.emplace_back(i.id, i.instruction, i.address, i.data);
  return result;
}

std::vector<Seen> writtenToAll(std::uint16_t address, const std::vector<std::uint8_t> &data) {
  return {Seen{1, kWrite, address, data}, Seen{2, kWrite, address, data}, Seen{3, kWrite, address, data}};
}

std::vector<std::uint8_t> word(unsigned value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

// A chain speaking the protocol under test, with a bus opened on it at 1 Mbit/s.
class SimBus : public ::testing::TestWithParam<float> {
 protected:
  explicit SimBus(const std::vector<std::uint8_t> &ids = {1, 2, 3}) : m_sim(GetParam(), ids) {}

  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    CapturedStdout quiet;
    m_bus.setDeviceName(m_sim.devicePath());
    m_bus.setProtocolVersion(GetParam());
    ASSERT_TRUE(m_bus.openPort());
    ASSERT_TRUE(m_bus.setBaudRate(kBaudRate));
    m_sim.clearReceived();
  }

  void setPresent(unsigned p1, unsigned p2, unsigned p3) {
    m_sim.setRegisterValue(1, kPresentPosition, static_cast<std::uint16_t>(p1));
    m_sim.setRegisterValue(2, kPresentPosition, static_cast<std::uint16_t>(p2));
    m_sim.setRegisterValue(3, kPresentPosition, static_cast<std::uint16_t>(p3));
  }

  PromptChain m_sim;
  ServoBus m_bus;
};

std::string protocolName(const ::testing::TestParamInfo<float> &row) {
  return row.param == 1.0f ? "protocol1" : "protocol2";
}

TEST_P(SimBus, TorqueAndControlModeReachEveryServo) {
  EXPECT_TRUE(m_bus.enableTorque(false));
  EXPECT_TRUE(m_bus.setControlMode(1));
  std::vector<Seen> expected = writtenToAll(kTorqueEnable, {0});
  for (const Seen &s : writtenToAll(kControlMode, {1})) expected.push_back(s);
  EXPECT_EQ(seen(m_sim), expected);
  for (std::uint8_t id = 1; id <= 3; ++id) EXPECT_EQ(m_sim.registerValue(id, kControlMode), 1) << "id " << int(id);
}

// The servo refuses an EEPROM write while its torque is on; every servo is still asked.
TEST_P(SimBus, ControlModeRefusedWhileTorqueIsOn) {
  ASSERT_TRUE(m_bus.enableTorque(true));
  for (std::uint8_t id = 1; id <= 3; ++id) EXPECT_EQ(m_sim.registerValue(id, kTorqueEnable), 1);
  m_sim.clearReceived();
  EXPECT_FALSE(m_bus.setControlMode(1));
  EXPECT_EQ(seen(m_sim), writtenToAll(kControlMode, {1}));
  for (std::uint8_t id = 1; id <= 3; ++id) EXPECT_EQ(m_sim.registerValue(id, kControlMode), 2);
  ASSERT_TRUE(m_bus.enableTorque(false));
  EXPECT_TRUE(m_bus.setControlMode(1));
}

TEST_P(SimBus, JointAnglesGoToTheGoalRegisters) {
  std::vector<float> angles{0.0f, 0.0f, 1.0f};
  EXPECT_TRUE(m_bus.sendTargetJointPosition(angles));
  EXPECT_EQ(seen(m_sim),
            (std::vector<Seen>{Seen{1, kWrite, kGoalPosition, word(511)}, Seen{2, kWrite, kGoalPosition, word(511)},
                               Seen{3, kWrite, kGoalPosition, word(316)}}));
  // The present position follows the goal: the third joint reads back what it was sent.
  std::vector<float> back;
  EXPECT_TRUE(m_bus.readCurrentJointPosition(back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_NEAR(back[0], -0.0025592f, 1e-6f);
  EXPECT_NEAR(back[1], -0.0025592f, 1e-6f);
  EXPECT_NEAR(back[2], 1.0006f, 1e-4f);
}

TEST_P(SimBus, JointVelocitiesGoToTheSpeedRegisters) {
  std::vector<float> velocities{43.0f, -1.0f, 1.0f};
  CapturedStdout out;
  EXPECT_TRUE(m_bus.sendTargetJointVelocity(velocities));
  EXPECT_THAT(out.lines(), ElementsAre("l_vTargetJointVelocity= 1, 1024, 1024"));
  EXPECT_EQ(m_sim.registerValue(1, kMovingSpeed), 1);
  EXPECT_EQ(m_sim.registerValue(2, kMovingSpeed), 1024);
  EXPECT_EQ(m_sim.registerValue(3, kMovingSpeed), 1024);
}

TEST_P(SimBus, ReadsAppendThePresentPositionOfEachId) {
  setPresent(100, 200, 706);
  std::vector<unsigned short> cmds;
  EXPECT_TRUE(m_bus.readCurrentJointPosition(cmds));
  EXPECT_TRUE(m_bus.readCurrentJointPosition(cmds));
  EXPECT_THAT(cmds, ElementsAre(100, 200, 706, 100, 200, 706));
  const std::vector<std::uint8_t> length = GetParam() == 1.0f ? std::vector<std::uint8_t>{2} : word(2);
  EXPECT_EQ(seen(m_sim)[0], (Seen{1, kRead, kPresentPosition, length}));
  std::vector<float> angles;
  EXPECT_TRUE(m_bus.readCurrentJointPosition(angles));
  ASSERT_EQ(angles.size(), 3u);
  EXPECT_NEAR(angles[2], -0.9955032f, 1e-6f);
}

TEST_P(SimBus, WrongSizesPutNothingOnTheWire) {
  std::vector<unsigned short> two{1, 2};
  std::vector<float> four{0.0f, 0.0f, 0.0f, 0.0f};
  CapturedStdout quiet;
  EXPECT_FALSE(m_bus.sendTargetJointPosition(two));
  EXPECT_FALSE(m_bus.sendTargetJointVelocity(two));
  EXPECT_FALSE(m_bus.sendTargetJointPosition(four));
  EXPECT_FALSE(m_bus.sendTargetJointVelocity(four));
  EXPECT_TRUE(m_sim.received().empty());
}

constexpr std::uint8_t kSyncWriteInstruction = 0x83;

// A sync write has no status: the call returns once the packet is sent, before the chain has read it.
// True once the chain has taken `count` sync writes (a generous limit, for a loaded machine).
bool syncWritesArrive(const ServoChainSim &sim, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::size_t taken = 0;
    for (const camarm::sim::Instruction &i : sim.received()) taken += i.instruction == kSyncWriteInstruction ? 1 : 0;
    if (taken >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The group operations over the wire: one SYNC_WRITE of the three goals (either protocol), one SYNC_READ
// answered by the three servos in turn (protocol 2.0; three reads on 1.0), and the values the per-servo
// operations give.
TEST_P(SimBus, SyncOperationsDriveAndReadTheThreeServos) {
  constexpr std::uint8_t kSyncRead = 0x82;
  std::vector<float> angles{0.5f, -1.0f, 1.0f};
  EXPECT_TRUE(m_bus.syncSendTargetJointPosition(angles));
  ASSERT_TRUE(syncWritesArrive(m_sim, 1));
  std::vector<Seen> sent = seen(m_sim);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<0>(sent[0]), 0xFE);
  EXPECT_EQ(std::get<1>(sent[0]), kSyncWriteInstruction);
  const std::uint16_t goals[] = {m_sim.registerValue(1, kGoalPosition), m_sim.registerValue(2, kGoalPosition),
                                 m_sim.registerValue(3, kGoalPosition)};
  ASSERT_TRUE(m_bus.sendTargetJointPosition(angles));
  for (std::uint8_t id = 1; id <= 3; ++id) EXPECT_EQ(m_sim.registerValue(id, kGoalPosition), goals[id - 1]);

  CapturedStdout out;
  std::vector<float> velocities{43.0f, -1.0f, 1.0f};
  EXPECT_TRUE(m_bus.syncSendTargetJointVelocity(velocities));
  EXPECT_THAT(out.lines(), ElementsAre("l_vTargetJointVelocity= 1, 1024, 1024"));
  ASSERT_TRUE(syncWritesArrive(m_sim, 2));
  EXPECT_EQ(m_sim.registerValue(1, kMovingSpeed), 1);
  EXPECT_EQ(m_sim.registerValue(2, kMovingSpeed), 1024);
  EXPECT_EQ(m_sim.registerValue(3, kMovingSpeed), 1024);

  setPresent(100, 200, 706);
  m_sim.clearReceived();
  std::vector<float> synced;
  std::vector<float> perServo;
  EXPECT_TRUE(m_bus.syncReadCurrentJointPosition(synced));
  const std::size_t requests = m_sim.received().size();
  EXPECT_TRUE(m_bus.readCurrentJointPosition(perServo));
  EXPECT_EQ(synced, perServo);
  if (GetParam() == 2.0f) {
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(m_sim.received().front().instruction, kSyncRead);
  } else {
    EXPECT_EQ(requests, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, SimBus, ::testing::Values(2.0f, 1.0f), protocolName);

// A chain with the third servo unplugged: the other two are still driven and read.
class MissingServo : public SimBus {
 protected:
  MissingServo() : SimBus({1, 2}) {}
};

TEST_P(MissingServo, OthersStillServedAndResultFalse) {
  setPresent(100, 200, 0);
  std::vector<unsigned short> cmds;
  EXPECT_FALSE(m_bus.readCurrentJointPosition(cmds));
  EXPECT_THAT(cmds, ElementsAre(100, 200));
  std::vector<float> angles;
  EXPECT_FALSE(m_bus.readCurrentJointPosition(angles));
  EXPECT_TRUE(angles.empty());
  EXPECT_FALSE(m_bus.enableTorque(true));
  EXPECT_EQ(m_sim.registerValue(1, kTorqueEnable), 1);
  EXPECT_EQ(m_sim.registerValue(2, kTorqueEnable), 1);
}

// A sync read stops at the missing servo, and a sync write still reaches the others.
TEST_P(MissingServo, SyncReadFailsSyncWriteReachesTheOthers) {
  setPresent(100, 200, 0);
  std::vector<float> angles;
  EXPECT_FALSE(m_bus.syncReadCurrentJointPosition(angles));
  EXPECT_TRUE(angles.empty());
  EXPECT_EQ(m_bus.lastResult(1).commResult, 0);
  EXPECT_NE(m_bus.lastResult(3).commResult, 0);
  std::vector<float> goals{1.0f, -1.0f, 0.0f};
  m_sim.clearReceived();
  EXPECT_TRUE(m_bus.syncSendTargetJointPosition(goals));
  ASSERT_TRUE(syncWritesArrive(m_sim, 1));
  EXPECT_EQ(m_sim.registerValue(1, kGoalPosition), 706);
  EXPECT_EQ(m_sim.registerValue(2, kGoalPosition), 316);
}

INSTANTIATE_TEST_SUITE_P(Protocols, MissingServo, ::testing::Values(2.0f, 1.0f), protocolName);

// ---------------------------------------------------------------------------------------------------
// A faulty first servo, with the faults whose handling is ServoBus's own: a servo that does not answer
// (the layer reports the failure, ServoBus goes on to the others), one that answers with its error byte
// set (the layer reports success, ServoBus counts the servo as failed; the byte differs between the
// protocols), and a reply so late that it comes during the next servo's transaction. Every one fails the
// operation; no value that a servo did not report is ever appended, every servo gets its command, and no
// call hangs. What the layer itself makes of every fault, on both protocols, the packet handlers' own
// tests show.

struct FaultCase : camarm::test::NamedCase {
  float protocol;
  Fault fault;
  int delayMs;
  bool deterministic;  // the faulty servo alone is missing (a late reply can cost its neighbours too)
};

constexpr int kFaultyId = 1;

const FaultCase kFaults[] = {
    {"protocol2_no_reply", 2.0f, Fault::NoReply, 0, true},
    {"protocol2_error_byte", 2.0f, Fault::ErrorByte, 0, true},
    {"protocol1_error_byte", 1.0f, Fault::ErrorByte, 0, true},
    {"protocol2_delay_beyond_timeout", 2.0f, Fault::Delay, 250, false},
};

class FaultyServo : public ::testing::TestWithParam<FaultCase> {
 protected:
  FaultyServo() : m_sim(GetParam().protocol) {}

  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    CapturedStdout quiet;
    m_bus.setDeviceName(m_sim.devicePath());
    m_bus.setProtocolVersion(GetParam().protocol);
    ASSERT_TRUE(m_bus.openPort());
    ASSERT_TRUE(m_bus.setBaudRate(kBaudRate));
    for (std::uint8_t id = 1; id <= 3; ++id)
      m_sim.setRegisterValue(id, kPresentPosition, static_cast<std::uint16_t>(100 * id));
    m_sim.setFault(kFaultyId, fault().fault, fault().delayMs);
  }

  // Waits for the chain to have taken `count` instructions, two seconds at most (the test then fails on
  // what is missing rather than hanging).
  void waitUntilReceived(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (m_sim.received().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const FaultCase &fault() const { return GetParam(); }

  PromptChain m_sim;
  ServoBus m_bus;
};

TEST_P(FaultyServo, CommandReadAppendsOnlyWhatServosReported) {
  std::vector<unsigned short> cmds;
  EXPECT_FALSE(m_bus.readCurrentJointPosition(cmds));
  std::vector<unsigned short> everyone{100, 200, 300};
  if (fault().deterministic) {
    EXPECT_EQ(cmds, (std::vector<unsigned short>{200, 300}));
  } else {
    // In ID order, each value its own servo's, the faulty servo's never.
    std::size_t next = 0;
    for (const unsigned short value : cmds) {
      while (next < everyone.size() && everyone[next] != value) ++next;
      ASSERT_LT(next, everyone.size()) << "unexpected value " << value;
      EXPECT_NE(static_cast<int>(next) + 1, kFaultyId);
      ++next;
    }
  }
}

TEST_P(FaultyServo, AngleReadAppendsNothing) {
  std::vector<float> angles;
  EXPECT_FALSE(m_bus.readCurrentJointPosition(angles));
  EXPECT_TRUE(angles.empty());
}

TEST_P(FaultyServo, WriteReachesEveryServo) {
  std::vector<unsigned short> goal{400, 500, 600};
  EXPECT_FALSE(m_bus.sendTargetJointPosition(goal));
  // The simulated chain answers one servo at a time: behind a late reply it is still catching up.
  if (!fault().deterministic) waitUntilReceived(3);
  // Every servo got and applied its command, whatever became of the replies.
  for (std::uint8_t id = 1; id <= 3; ++id)
    EXPECT_EQ(m_sim.registerValue(id, kGoalPosition), goal[id - 1u]) << "id " << int(id);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultyServo, ::testing::ValuesIn(kFaults), camarm::test::caseName);

// ---------------------------------------------------------------------------------------------------
// The connection over the real serial layer.

TEST(SimConnection, OpenCloseAndBaudRateOnARealPort) {
  PromptChain sim;
  ASSERT_TRUE(sim.ok());
  ServoBus bus;
  CapturedStdout out;
  bus.setDeviceName(sim.devicePath());
  EXPECT_TRUE(bus.openPort());
  EXPECT_TRUE(bus.setBaudRate(kBaudRate));
  bus.closePort();
  EXPECT_THAT(out.lines(), ElementsAre("[INFO](ServoBus::openPort) Succeeded to open the port!",
                                       "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!",
                                       "[INFO](ServoBus::closePort) Succeeded to close the port!"));
}

TEST(SimConnection, MissingDeviceFailsToOpen) {
  ServoBus bus;
  CapturedStdout out;
  bus.setDeviceName("/dev/camarm-no-such-servo-adapter");
  EXPECT_FALSE(bus.openPort());
  EXPECT_THAT(out.lines(), ElementsAre("[ERROR](ServoBus::openPort) Failed to open the port!"));
}

// Renaming an open bus really moves it to the new device: traffic goes to the second chain only.
TEST(SimConnection, RenamedBusTalksToTheNewDevice) {
  PromptChain first;
  PromptChain second;
  ASSERT_TRUE(first.ok() && second.ok());
  ServoBus bus;
  CapturedStdout out;
  bus.setDeviceName(first.devicePath());
  bus.setProtocolVersion(2.0f);
  ASSERT_TRUE(bus.openPort());
  ASSERT_TRUE(bus.setBaudRate(kBaudRate));
  bus.setDeviceName(second.devicePath());
  ASSERT_TRUE(bus.openPort());
  ASSERT_TRUE(bus.setBaudRate(kBaudRate));
  first.clearReceived();
  EXPECT_TRUE(bus.enableTorque(true));
  EXPECT_TRUE(first.received().empty());
  EXPECT_EQ(second.received().size(), 3u);
  EXPECT_THAT(out.lines(), ElementsAre("[INFO](ServoBus::openPort) Succeeded to open the port!",
                                       "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!",
                                       "[INFO](ServoBus::openPort) Succeeded to open the port!",
                                       "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!"));
}

// ---------------------------------------------------------------------------------------------------
// The example program against the simulated chain.

struct ProgramRun {
  int status;
  std::string output;
};

ProgramRun runExample(const std::string &arguments) {
  const std::string command = std::string(SERVO_EXAMPLE_PATH) + " " + arguments + " 2>&1 </dev/null";
  ProgramRun run{-1, ""};
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ServoExample, DrivesTheJointsAndReadsThemBack) {
  PromptChain sim;
  ASSERT_TRUE(sim.ok());
  const ProgramRun run = runExample("-d " + sim.devicePath() + " -b 1000000 -p 2.0 -- 0.5 -0.25 1.0");
  EXPECT_EQ(run.status, 0) << run.output;
  const ServoBus conversions;
  EXPECT_EQ(sim.registerValue(1, kGoalPosition), conversions.convertAngleToJointCmd(0.5f));
  EXPECT_EQ(sim.registerValue(2, kGoalPosition), conversions.convertAngleToJointCmd(-0.25f));
  EXPECT_EQ(sim.registerValue(3, kGoalPosition), conversions.convertAngleToJointCmd(-1.0f));
  for (std::uint8_t id = 1; id <= 3; ++id) EXPECT_EQ(sim.registerValue(id, kTorqueEnable), 0);
  EXPECT_THAT(run.output, HasSubstr("joint 3: target +1.0000 rad, present +1.0006 rad"));
  const std::vector<camarm::sim::Instruction> received = sim.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front().address, kTorqueEnable);
  EXPECT_EQ(received.front().data, std::vector<std::uint8_t>{1});
}

TEST(ServoExample, CommandLineAndDeviceErrors) {
  EXPECT_EQ(runExample("-h").status, 0);
  const ProgramRun help = runExample("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, testing::StartsWith("Usage: "));
  // Without opening the device.
  const ProgramRun version = runExample("-d /dev/camarm-no-such-servo-adapter --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("servo_example ") + camarm::kVersion + "\n");
  EXPECT_EQ(runExample("-x").status, 1);
  EXPECT_EQ(runExample("0.1 0.2").status, 1);
  const ProgramRun missing = runExample("-d /dev/camarm-no-such-servo-adapter");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.output, HasSubstr("[ERROR](ServoBus::openPort) Failed to open the port!"));
  EXPECT_THAT(missing.output, HasSubstr("/dev/camarm-no-such-servo-adapter does not exist"));
}

// A chain without servo 2: the program says which servo failed and why.
TEST(ServoExample, NamesTheServoThatFailed) {
  PromptChain sim(2.0f, {1, 3});
  ASSERT_TRUE(sim.ok());
  const ProgramRun run = runExample("-d " + sim.devicePath());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("Could not switch the torque on"));
  EXPECT_THAT(run.output, HasSubstr("servo 2: result -3001, error byte 0: "));
  EXPECT_THAT(run.output, testing::Not(HasSubstr("servo 1:")));
}

}  // namespace
