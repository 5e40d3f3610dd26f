// The simulated chain as robot code sees it through the serial layer, and the ServoSim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "dxl_wire/packet_codec.hpp"
#include "dynamixel_sdk/dynamixel_sdk.h"
#include "servo_sim/servo_chain_sim.hpp"

namespace {

using servo_sim::ServoChainSim;

class Chain : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    port_.reset(dynamixel::PortHandler::getPortHandler(sim_.devicePath().c_str()));
    ASSERT_TRUE(port_->setBaudRate(1000000));
  }
  int write2(uint8_t id, uint16_t address, uint16_t value, uint8_t *error) {
    return packet_->write2ByteTxRx(port_.get(), id, address, value, error);
  }
  uint16_t read2(uint8_t id, uint16_t address) {
    uint16_t value = 0xFFFF;
    EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), id, address, &value), COMM_SUCCESS);
    return value;
  }

  ServoChainSim sim_;
  std::unique_ptr<dynamixel::PortHandler> port_;
  dynamixel::PacketHandler *packet_ = dynamixel::PacketHandler::getPacketHandler(2.0f);
};

TEST_F(Chain, GoalBeyondRangeIsRefused) {
  uint8_t error = 0;
  ASSERT_EQ(write2(1, 30, 1024, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(sim_.registerValue(1, 30), 512);
}

TEST_F(Chain, PresentPositionIsReadOnly) {
  uint8_t error = 0;
  ASSERT_EQ(write2(1, 37, 100, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 7);
  EXPECT_EQ(sim_.registerValue(1, 37), 512);
}

TEST_F(Chain, ControlModeWritableOnlyWithTorqueOff) {
  uint8_t error = 0xFF;
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), 2, 11, 1, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sim_.registerValue(2, 11), 1);
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), 2, 24, 1, &error), COMM_SUCCESS);
  ASSERT_EQ(packet_->write1ByteTxRx(port_.get(), 2, 11, 2, &error), COMM_SUCCESS);
  EXPECT_EQ(error, 7);
  EXPECT_EQ(sim_.registerValue(2, 11), 1);
}

TEST_F(Chain, PresentPositionStepsTowardTheGoal) {
  sim_.setMotionStep(100);
  uint8_t error = 0;
  ASSERT_EQ(write2(3, 30, 750, &error), COMM_SUCCESS);
  EXPECT_EQ(read2(3, 37), 612);
  EXPECT_EQ(read2(3, 37), 712);
  EXPECT_EQ(read2(3, 37), 750);
  EXPECT_EQ(read2(3, 37), 750);
  ASSERT_EQ(write2(3, 30, 700, &error), COMM_SUCCESS);
  EXPECT_EQ(read2(3, 37), 700);
}

TEST_F(Chain, RecordsDecodedInstructions) {
  read2(2, 37);
  uint8_t error = 0;
  write2(7, 30, 5, &error);  // not in the chain: recorded, unanswered
  const auto received = sim_.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].id, 2);
  EXPECT_EQ(received[0].instruction, INST_READ);
  EXPECT_EQ(received[0].address, 37);
  EXPECT_EQ(received[0].data, std::vector<uint8_t>({2, 0}));
  EXPECT_EQ(received[1].id, 7);
  EXPECT_EQ(received[1].data, std::vector<uint8_t>({5, 0}));
  sim_.clearReceived();
  EXPECT_TRUE(sim_.received().empty());
}

// Servos set to one rate cannot decode a client at another.
TEST_F(Chain, SilentWhileTheClientUsesAnotherRate) {
  sim_.setBaudRate(57600);
  uint16_t value = 0xBEEF;
  EXPECT_EQ(packet_->read2ByteTxRx(port_.get(), 1, 37, &value), COMM_RX_TIMEOUT);
  ASSERT_TRUE(port_->setBaudRate(57600));
  EXPECT_EQ(read2(1, 37), 512);
}

// A client that sends but never reads fills the pty with long replies; the simulator must still stop.
TEST(ChainShutdown, StopsWhileTheClientIgnoresReplies) {
  auto sim = std::make_unique<ServoChainSim>(2.0f, std::vector<uint8_t>{1});
  ASSERT_TRUE(sim->ok());
  sim->setFault(1, servo_sim::Fault::LongOtherIdPacket);
  const int fd = open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> read =
      dxl_wire::encodePacket(dxl_wire::Protocol::V2, 1, {dxl_wire::kRead, 37, 0, 2, 0});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(write(fd, read.data(), read.size()), static_cast<ssize_t>(read.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim.reset();  // must return (CTest's timeout catches a hang)
  close(fd);
}

TEST(FaultNames, CoverEveryFault) {
  const std::pair<const char *, servo_sim::Fault> kNames[] = {
      {"none", servo_sim::Fault::None},          {"noreply", servo_sim::Fault::NoReply},
      {"crc", servo_sim::Fault::BadChecksum},    {"otherid", servo_sim::Fault::OtherIdFirst},
      {"stray", servo_sim::Fault::StrayBytesFirst}, {"error", servo_sim::Fault::ErrorByte},
      {"long", servo_sim::Fault::LongOtherIdPacket}, {"delay", servo_sim::Fault::Delay}};
  for (const auto &entry : kNames) {
    servo_sim::Fault fault = servo_sim::Fault::None;
    EXPECT_TRUE(servo_sim::faultFromName(entry.first, fault)) << entry.first;
    EXPECT_EQ(fault, entry.second) << entry.first;
  }
  servo_sim::Fault fault;
  EXPECT_FALSE(servo_sim::faultFromName("Crc", fault));
}

// ServoSim as a child process with its stdout on a pipe.
class Program {
 public:
  explicit Program(const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>("ServoSim"));
      for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execv(SERVO_SIM_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) fclose(output_);
  }
  std::string line() {
    char buffer[512] = {};
    if (!output_ || !fgets(buffer, sizeof buffer, output_)) return "";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Exit status after `signal` (0: none sent), -1 when it did not exit normally.
  int finish(int signal = 0) {
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE *output_ = nullptr;
  bool reaped_ = false;
};

TEST(ServoSimProgram, HelpAndBadOptions) {
  Program help({"-h"});
  EXPECT_EQ(help.line().rfind("Usage: ServoSim", 0), 0u);
  EXPECT_EQ(help.finish(), 0);
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"-p", "3.0"}, {"-i", "1,x"}, {"--fault", "2:wobble"}, {"-b", "0"}, {"extra"}}) {
    Program program(bad);
    EXPECT_EQ(program.line().rfind("Usage: ServoSim", 0), 0u) << bad[0];
    EXPECT_EQ(program.finish(), 2) << bad[0];
  }
}

TEST(ServoSimProgram, AnswersWithItsOptionsUntilTerminated) {
  for (int signal : {SIGTERM, SIGINT}) {
    Program program({"-p", "1.0", "-i", "4,5", "-b", "115200", "--fault", "5:error"});
    const std::string device = program.line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    std::unique_ptr<dynamixel::PortHandler> port(dynamixel::PortHandler::getPortHandler(device.c_str()));
    ASSERT_TRUE(port->setBaudRate(115200));
    dynamixel::PacketHandler *packet = dynamixel::PacketHandler::getPacketHandler(1.0f);
    uint16_t value = 0;
    uint8_t error = 0;
    EXPECT_EQ(packet->read2ByteTxRx(port.get(), 4, 37, &value, &error), COMM_SUCCESS);
    EXPECT_EQ(value, 512);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(packet->read2ByteTxRx(port.get(), 5, 37, &value, &error), COMM_SUCCESS);
    EXPECT_NE(error, 0);
    EXPECT_EQ(packet->ping(port.get(), 1), COMM_RX_TIMEOUT);
    EXPECT_EQ(program.finish(signal), 0);
  }
}

}  // namespace
