// SPDX-License-Identifier: Apache-2.0
// ServoTool as a user runs it: the real program against the simulated chain on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "camarm/servo_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/child_process.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/version.hpp"
#include "prompt_chain.hpp"
#include "results_output.hpp"

namespace {

using camarm::sim::Fault;
using camarm::test::PromptChain;
using camarm::test::splitLines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kGoalPosition = 30;

// ServoTool in a child process, its standard output and error on pipes.
class Tool : public camarm::test::ChildProcess {
 public:
  explicit Tool(const std::vector<std::string> &args) : ChildProcess(SERVO_TOOL_PATH, args) {}
};

struct Result {
  int status;
  std::vector<std::string> out;
  std::string err;
};

Result run(const std::vector<std::string> &args) {
  Tool tool(args);
  const int status = tool.finish();
  return {status, splitLines(tool.out()), tool.err()};
}

// A chain at a rate and IDs of its own, found by a scan of everything.
struct ScanCase : camarm::test::NamedCase {
  float protocol;
  std::vector<uint8_t> ids;
  int baudRate;
  std::vector<std::string> args;
  std::vector<std::string> lines;
};

const ScanCase kScans[] = {
    {"protocol2_all_rates",
     2.0f,
     {4, 200},
     57600,
     {"scan", "-p", "2.0"},
     {"protocol 2.0 baud 57600 id 4 model 350", "protocol 2.0 baud 57600 id 200 model 350"}},
    {"protocol1_all_rates",
     1.0f,
     {0, 9},
     115200,
     {"-p", "1.0", "scan"},
     {"protocol 1.0 baud 115200 id 0 model 350", "protocol 1.0 baud 115200 id 9 model 350"}},
};

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, FindsTheChainAndNothingElse) {
  const ScanCase &c = GetParam();
  PromptChain sim(c.protocol, c.ids);
  ASSERT_TRUE(sim.ok());
  sim.setBaudRate(c.baudRate);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-d", sim.devicePath()});
  const Result result = run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.lines) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Chains, Scan, testing::ValuesIn(kScans), camarm::test::caseName);

// Through a half-duplex adapter every ping comes back as sent; on protocol 1.0 a copy reads like a
// status, and an adapter that echoes must not make every ID look present.
TEST(ScanLine, EchoingAdapterShowsOnlyTheServos) {
  PromptChain sim(1.0f, {2, 5});
  ASSERT_TRUE(sim.ok());
  sim.setEcho(true);
  const Result result = run({"scan", "-p", "1.0", "-b", "1000000", "-d", sim.devicePath()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              ElementsAre("protocol 1.0 baud 1000000 id 2 model 350", "protocol 1.0 baud 1000000 id 5 model 350"));
}

// After the ping to ID 2 the line never stops delivering bytes; the scan still ends and finds the others.
TEST(ScanLine, FloodingLineDoesNotHoldItUp) {
  PromptChain sim(1.0f, {1, 3});
  ASSERT_TRUE(sim.ok());
  sim.setFault(2, camarm::sim::Fault::Flood);
  const Result result = run({"scan", "-p", "1.0", "-b", "1000000", "-d", sim.devicePath()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              ElementsAre("protocol 1.0 baud 1000000 id 1 model 350", "protocol 1.0 baud 1000000 id 3 model 350"));
}

TEST(ScanLine, NothingAnswers) {
  PromptChain sim(2.0f, {});
  ASSERT_TRUE(sim.ok());
  const Result result = run({"scan", "-p", "2.0", "-b", "1000000", "-d", sim.devicePath()});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
  EXPECT_THAT(result.err, HasSubstr("No servo answered on " + sim.devicePath()));
}

// What the line does wrong, and the outcome ServoTool gives for it whichever SDK the build uses: its
// own framing skips a long status of another servo, ends a wait on a line that never falls silent,
// and does not take the echo of a half-duplex adapter for the servo's status.
struct LineFaultCase : camarm::test::NamedCase {
  float protocol;
  bool echo;
  uint8_t faultyId;  // 0: no fault
  Fault fault;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;
  std::string err;  // part of standard error; empty: nothing on it
};

const LineFaultCase kLineFaults[] = {
    {"long_status_before_a_ping",
     2.0f,
     false,
     1,
     Fault::LongOtherIdPacket,
     {"ping", "1"},
     0,
     {"id 1 model 350 firmware 24"},
     ""},
    {"long_status_before_a_write",
     1.0f,
     false,
     1,
     Fault::LongOtherIdPacket,
     {"write", "1", "30", "2", "700"},
     0,
     {"Wrote 700 to address 30 of ID 1"},
     ""},
    {"flooding_line", 2.0f, false, 2, Fault::Flood, {"ping", "2"}, 1, {}, "ID 2 does not answer on "},
    {"echo_of_a_ping", 1.0f, true, 0, Fault::None, {"ping", "2"}, 0, {"id 2 model 350"}, ""},
    {"echo_of_a_ping_to_nobody", 1.0f, true, 0, Fault::None, {"ping", "9"}, 1, {}, "ID 9 does not answer on "},
    {"echo_of_a_read", 1.0f, true, 0, Fault::None, {"read", "2", "37", "2"}, 0, {"512"}, ""},
    {"echo_of_a_write",
     1.0f,
     true,
     0,
     Fault::None,
     {"write", "2", "30", "2", "700"},
     0,
     {"Wrote 700 to address 30 of ID 2"},
     ""},
    {"echo_on_protocol2", 2.0f, true, 0, Fault::None, {"read", "1", "37", "2"}, 0, {"512"}, ""},
};

class LineFaults : public testing::TestWithParam<LineFaultCase> {};

TEST_P(LineFaults, EndAlikeOnEitherSdk) {
  const LineFaultCase &c = GetParam();
  PromptChain sim(c.protocol, {1, 2});
  ASSERT_TRUE(sim.ok());
  sim.setEcho(c.echo);
  if (c.faultyId != 0) sim.setFault(c.faultyId, c.fault);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-p", c.protocol == 1.0f ? "1.0" : "2.0", "-d", sim.devicePath()});
  const Result result = run(args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, c.out) << result.err;
  if (c.err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_THAT(result.err, HasSubstr(c.err));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineFaults, testing::ValuesIn(kLineFaults), camarm::test::caseName);

// A chain of protocol 2.0 at the default rate, driven command by command.
class Commands : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_sim.ok()); }
  // The options go after the command here and before it elsewhere: both work.
  Result tool(std::vector<std::string> args) {
    args.insert(args.end(), {"-d", m_sim.devicePath()});
    return run(args);
  }

  PromptChain m_sim{2.0f, {1, 2}};
};

TEST_F(Commands, PingReadWriteRoundTrip) {
  EXPECT_THAT(tool({"ping", "1"}).out, ElementsAre("id 1 model 350 firmware 24"));
  EXPECT_THAT(tool({"read", "2", "37", "2"}).out, ElementsAre("512"));
  const Result written = tool({"write", "2", "30", "2", "0x2bc"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_THAT(written.out, ElementsAre("Wrote 700 to address 30 of ID 2"));
  EXPECT_EQ(m_sim.registerValue(2, kGoalPosition), 700);
  EXPECT_THAT(tool({"read", "2", "37", "2"}).out, ElementsAre("700"));
  EXPECT_THAT(tool({"read", "1", "0", "4"}).out, ElementsAre(std::to_string(350 + (24 << 16) + (1 << 24))));
}

TEST_F(Commands, SetIdRefusesWhileTorqueIsOnOrTheIdIsTaken) {
  m_sim.setRegisterValue(1, kTorqueEnable, 1);
  Result result = tool({"set-id", "1", "9"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("torque is on at ID 1"));
  m_sim.setRegisterValue(1, kTorqueEnable, 0);
  result = tool({"set-id", "1", "2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("ID 2 is taken by another servo"));
  EXPECT_EQ(m_sim.ids(), std::vector<uint8_t>({1, 2}));

  result = tool({"set-id", "1", "9"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ElementsAre("ID 1 is now ID 9"));
  EXPECT_EQ(m_sim.ids(), std::vector<uint8_t>({2, 9}));
}

TEST_F(Commands, SetBaudMovesTheServoAndFindsItThere) {
  m_sim.setRegisterValue(2, kTorqueEnable, 1);
  Result result = tool({"set-baud", "2", "57600"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("torque is on at ID 2"));
  EXPECT_EQ(m_sim.registerValue(2, 4), 3);

  result = tool({"set-baud", "1", "115200"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ElementsAre("ID 1 now talks at 115200 bit/s (use -b 115200)"));
  EXPECT_EQ(m_sim.registerValue(1, 4), 2);
  EXPECT_EQ(tool({"-b", "115200", "ping", "1"}).status, 0);
  EXPECT_EQ(tool({"ping", "1"}).status, 1);
  EXPECT_EQ(tool({"ping", "2"}).status, 0);  // the other servo stays where it was
}

TEST_F(Commands, RebootRestartsTheServo) {
  m_sim.setRegisterValue(1, kTorqueEnable, 1);
  const Result result = tool({"reboot", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ElementsAre("ID 1 restarted and answers again"));
  EXPECT_EQ(m_sim.registerValue(1, kTorqueEnable), 0);
}

TEST_F(Commands, MonitorPrintsPositionsUntilInterrupted) {
  m_sim.setRegisterValue(2, 37, 300);
  Tool monitor({"monitor", "1", "2", "7", "-d", m_sim.devicePath()});
  monitor.waitForLines(2);
  EXPECT_EQ(monitor.finish(SIGINT), 0);
  const std::vector<std::string> lines = splitLines(monitor.out());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "id 1 512   id 2 300   id 7 --");
  EXPECT_EQ(lines[1], lines[0]);
  // The missing servo is reported once, not on every sweep.
  EXPECT_EQ(splitLines(monitor.err()).size(), 1u) << monitor.err();
  EXPECT_THAT(monitor.err(), HasSubstr("ID 7 does not answer on "));
}

// Each failure says what went wrong and ends with its own status.
struct FailureCase : camarm::test::NamedCase {
  // "DEV" stands for the simulated chain's device, "LOCKED" for it while the test holds its lock
  std::vector<std::string> args;
  int status;
  std::string message;
};

const FailureCase kFailures[] = {
    {"missing_device", {"-d", "/dev/camarm-no-such-tty", "ping", "1"}, 3, "/dev/camarm-no-such-tty does not exist"},
    {"not_a_serial_device", {"-d", "/dev/null", "ping", "1"}, 3, "/dev/null is not a serial device"},
    {"busy_device", {"-d", "LOCKED", "ping", "1"}, 3, " is busy: held by another process"},
    {"absent_servo", {"-d", "DEV", "ping", "9"}, 1, "ID 9 does not answer on "},
    {"wrong_protocol", {"-d", "DEV", "-p", "1.0", "ping", "1"}, 1, "ID 1 does not answer on "},
    {"refused_write", {"-d", "DEV", "write", "1", "37", "2", "5"}, 1, "ID 1 refuses: "},
    {"no_command", {"-d", "DEV"}, 2, "ServoTool: no command given"},
    {"unknown_command", {"frob"}, 2, "ServoTool: unknown command 'frob'"},
    {"missing_argument", {"read", "1", "37"}, 2, "usage: ServoTool [options] read ID ADDRESS SIZE"},
    {"id_out_of_range", {"ping", "253"}, 2, "ID must be a number from 0 to 252, not '253'"},
    {"odd_size", {"read", "1", "37", "3"}, 2, "SIZE must be 1, 2 or 4 bytes"},
    {"value_too_large", {"write", "1", "24", "1", "256"}, 2, "VALUE must be a number from 0 to 255"},
    {"address_beyond_protocol1", {"-p", "1.0", "read", "1", "255", "2"}, 2, "register range ends beyond address 255"},
    // Only plain decimal digits or one 0x before hexadecimal digits make a number.
    {"id_with_a_second_prefix", {"ping", "0x0x1"}, 2, "ID must be a number from 0 to 252, not '0x0x1'"},
    {"id_with_a_sign_after_the_prefix", {"ping", "0x+1"}, 2, "ID must be a number from 0 to 252, not '0x+1'"},
    {"address_prefix_alone", {"read", "1", "0x", "2"}, 2, "ADDRESS must be a number from 0 to "},
    {"value_negative_after_the_prefix",
     {"write", "1", "30", "4", "0x-FFFFFFFFFFFFFFFF"},
     2,
     "VALUE must be a number from 0 to 4294967295 for 4 byte(s), not '0x-FFFFFFFFFFFFFFFF'"},
    {"value_wrapping_round", {"write", "1", "30", "4", "18446744073709551617"}, 2, "VALUE must be a number from 0"},
    {"rate_with_a_blank", {"-b", " 57600", "ping", "1"}, 2, "the baud rate must be a number"},
    {"bad_protocol", {"-p", "3.0", "ping", "1"}, 2, "the protocol must be 1.0 or 2.0, not '3.0'"},
    {"bad_rate", {"-b", "fast", "ping", "1"}, 2, "the baud rate must be a number"},
    {"rate_the_servos_lack", {"set-baud", "1", "2000000"}, 2, "the servos have no rate 2000000 bit/s"},
    {"reboot_on_protocol1", {"-p", "1.0", "reboot", "1"}, 2, "protocol 1.0 has no reboot instruction"},
    {"unknown_option", {"-x", "ping", "1"}, 2, "ServoTool: unknown option '-x'"},
    {"option_without_value", {"ping", "1", "-d"}, 2, "option '-d' needs a value"},
    {"long_option_without_value", {"ping", "1", "--device"}, 2, "option '--device' needs a value"},
    // Every option is written whole and alone: an abbreviation could come to mean another option.
    {"abbreviated_long_option", {"--dev", "DEV", "ping", "1"}, 2, "ServoTool: unknown option '--dev'"},
    {"flags_written_together", {"-hx", "ping", "1"}, 2, "ServoTool: unknown option '-hx'"},
    {"words_after_double_dash", {"ping", "--", "-5"}, 2, "ID must be a number from 0 to 252, not '-5'"},
    // The long forms reach the same settings: the chain speaks 2.0 only.
    {"long_options",
     {"--device", "DEV", "--protocol=1.0", "--baud=1000000", "ping", "1"},
     1,
     " at 1000000 bit/s, protocol 1.0: "},
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, SayWhyWithTheirOwnStatus) {
  PromptChain sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  std::vector<std::string> args = GetParam().args;
  int lockFd = -1;
  for (std::string &arg : args) {
    if (arg == "LOCKED") {
      lockFd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0);
    }
    if (arg == "DEV" || arg == "LOCKED") arg = sim.devicePath();
  }
  const Result result = run(args);
  if (lockFd >= 0) ::close(lockFd);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_THAT(result.err, HasSubstr(GetParam().message));
  EXPECT_TRUE(result.out.empty());
}

// ServoTool keeps the device to itself while it runs, also on an SDK that takes no lock: a second
// program cannot interleave its packets with a running monitor.
TEST(DeviceLock, IsHeldWhileTheToolRuns) {
  PromptChain sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  Tool monitor({"monitor", "1", "-d", sim.devicePath()});
  monitor.waitForLines(1);
  const Result second = run({"ping", "1", "-d", sim.devicePath()});
  EXPECT_EQ(monitor.finish(SIGINT), 0);
  EXPECT_EQ(second.status, 3);
  EXPECT_THAT(second.err, HasSubstr(sim.devicePath() + " is busy: held by another process"));
  EXPECT_TRUE(second.out.empty());
  EXPECT_EQ(run({"ping", "1", "-d", sim.devicePath()}).status, 0);  // and lets it go when it ends
}

// The maker's SDK prints lines of its own on standard output; while ServoTool runs they go to standard
// error, and its standard output holds its results alone.
TEST(ResultsOutput, KeepsWhatOthersPrintOffStandardOutput) {
  camarm::test::TempDir dir;
  const std::string outPath = dir.file("out"), errPath = dir.file("err");
  const int status = camarm::test::inChild([&] {
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr || std::freopen(errPath.c_str(), "w", stderr) == nullptr)
      return 1;
    const auto printingSdk = [] {
      std::printf("[Port] Error opening serial port!\n");
      std::cout << "a line through std::cout" << std::endl;
    };
    {
      camarm::servo_tool::ResultsOutput results;
      printingSdk();
      results.stream() << "id 1 model 350" << std::endl;
      printingSdk();
      if (results.terminal()) return 2;
    }
    std::printf("after\n");  // standard output is back as it was
    std::fflush(stdout);
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string printed = "[Port] Error opening serial port!\na line through std::cout\n";
  EXPECT_EQ(camarm::test::readFile(outPath), "id 1 model 350\nafter\n");
  EXPECT_EQ(camarm::test::readFile(errPath), printed + printed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Failures, testing::ValuesIn(kFailures), camarm::test::caseName);

// A console is someone's screen: refused as a device before it is opened, so no packet reaches it.
TEST(Console, IsRefusedAsNoSerialAdapter) {
  struct stat info {};
  if (stat("/dev/console", &info) != 0) GTEST_SKIP() << "this system has no /dev/console";
  const Result result = run({"-d", "/dev/console", "ping", "1"});
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.err, HasSubstr("/dev/console is not a serial adapter"));
  EXPECT_TRUE(result.out.empty());
}

// The device as a terminal program left it: ServoTool sets it raw at its own rate for the command and
// puts it back as it was when it ends (the test holds the pty open, as a real serial port keeps its
// settings between opens).
TEST(FoundSettings, AreBackAfterTheCommand) {
  PromptChain sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  const int fd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(fd, &found), 0);
  found.c_iflag = ICRNL | IXON;
  found.c_oflag = OPOST | ONLCR;
  found.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | CREAD | HUPCL;
  found.c_lflag = ISIG | IEXTEN;
  found.c_cc[VMIN] = 1;
  cfsetspeed(&found, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &found), 0);
  ASSERT_EQ(tcgetattr(fd, &found), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-b", "1000000", "ping", "1"}, {"-b", "250000", "ping", "1"}}) {
    std::vector<std::string> withDevice = args;
    withDevice.insert(withDevice.end(), {"-d", sim.devicePath()});
    sim.setBaudRate(std::stoi(args[1]));
    const Result result = run(withDevice);
    EXPECT_EQ(result.status, 0) << result.err;
    termios left{};
    ASSERT_EQ(tcgetattr(fd, &left), 0);
    EXPECT_EQ(left.c_iflag, found.c_iflag) << args[1];
    EXPECT_EQ(left.c_oflag, found.c_oflag) << args[1];
    EXPECT_EQ(left.c_cflag, found.c_cflag) << args[1];
    EXPECT_EQ(left.c_lflag, found.c_lflag) << args[1];
    EXPECT_EQ(std::memcmp(left.c_cc, found.c_cc, sizeof found.c_cc), 0) << args[1];
    EXPECT_EQ(cfgetospeed(&left), B9600) << args[1];
  }
  ::close(fd);
}

// The causes are the SDK's own words, whichever SDK the build uses.
TEST(FailureTexts, AreTheSdksTexts) {
  PromptChain sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  camarm::sdk::PacketHandler *sdk = camarm::sdk::PacketHandler::getPacketHandler(2.0f);
  const std::string timeout = sdk->getTxRxResult(camarm::sdk::kCommRxTimeout);
  const std::string access = sdk->getRxPacketError(7);
  ASSERT_FALSE(timeout.empty());
  ASSERT_FALSE(access.empty());
  EXPECT_THAT(run({"-d", sim.devicePath(), "ping", "9"}).err, HasSubstr(timeout));
  EXPECT_THAT(run({"-d", sim.devicePath(), "write", "1", "37", "2", "5"}).err, HasSubstr(access));
}

TEST(Help, GoesToStandardOutput) {
  for (const char *option : {"-h", "--help"}) {
    const Result result = run({"ping", option});
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out[0], "Usage: ServoTool [options] COMMAND [ARGUMENTS]");
    EXPECT_TRUE(result.err.empty());
  }
}

// getopt_long puts the options first only if told to, and POSIXLY_CORRECT would stop it at the first
// word: the options after the command must count all the same.
TEST(Options, AfterTheCommandAlsoUnderPosixlyCorrect) {
  PromptChain sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  setenv("POSIXLY_CORRECT", "1", 1);
  const Result result = run({"ping", "1", "-d", sim.devicePath()});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ElementsAre("id 1 model 350 firmware 24"));
}

// Whatever else the line holds, and without opening the device.
TEST(Version, GoesToStandardOutput) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--version"}, {"-d", "/dev/camarm-no-such-tty", "ping", "1", "--version"}}) {
    const Result result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, ElementsAre(std::string("ServoTool ") + camarm::kVersion));
    EXPECT_TRUE(result.err.empty());
  }
}

}  // namespace
