// SPDX-License-Identifier: Apache-2.0
// Why a device does not open, probed on real files and pseudo-terminals; and the serial layer's
// exclusive open that makes a second user of one device fail as "busy".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <camarm/ServoBus.hpp>
#include <camarm/builtin_sdk/builtin_sdk.hpp>
#include <camarm/port_diagnosis.hpp>
#include <camarm/servo_sdk_fwd.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/child_process.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"

namespace {

using camarm::PortOpenProblem;
using camarm::test::CapturedStdout;
using camarm::test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file of one byte in `dir` with the permission bits `mode`.
std::string fileWithMode(const TempDir &dir, const char *name, mode_t mode) {
  std::string path = dir.file(name);
  std::ofstream(path) << "x";
  chmod(path.c_str(), mode);
  return path;
}

struct ProbeCase : camarm::test::NamedCase {
  std::string (*device)(const TempDir &);
  PortOpenProblem problem;
  const char *says;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, NamesTheDeviceAndTheObstacle) {
  TempDir dir("diagnosis");
  const std::string device = GetParam().device(dir);
  const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(device);
  EXPECT_EQ(found.problem, GetParam().problem);
  EXPECT_THAT(found.reason, StartsWith(device));
  EXPECT_THAT(found.reason, HasSubstr(GetParam().says));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Probe,
    testing::Values(ProbeCase{"Missing", [](const TempDir &d) { return d.path() + "/ttyUSB9"; },
                              PortOpenProblem::DoesNotExist, "does not exist"},
                    ProbeCase{"MissingDirectory", [](const TempDir &d) { return d.path() + "/no/ttyUSB0"; },
                              PortOpenProblem::DoesNotExist, "does not exist"},
                    ProbeCase{"RegularFile", [](const TempDir &d) { return fileWithMode(d, "plain", 0600); },
                              PortOpenProblem::NotASerialDevice, "not a serial device"},
                    ProbeCase{"Directory", [](const TempDir &d) { return d.path(); }, PortOpenProblem::NotASerialDevice,
                              "not a serial device"},
                    ProbeCase{"CharacterDeviceThatIsNoTerminal",
                              [](const TempDir &) { return std::string("/dev/null"); },
                              PortOpenProblem::NotASerialDevice, "not a serial device"}),
    camarm::test::caseName);

// Root opens anything, so the probe runs in a child that has dropped to an unprivileged user.
TEST(ProbePermission, NamesTheGroupThatOwnsTheDevice) {
  TempDir dir("diagnosis");
  const std::string device = fileWithMode(dir, "ttyUSB0", 0000);
  chmod(dir.path().c_str(), 0755);
  struct stat info {};
  ASSERT_EQ(stat(device.c_str(), &info), 0);
  const group *owner = getgrgid(info.st_gid);
  const std::string groupName = owner ? owner->gr_name : std::to_string(info.st_gid);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(device);
    const std::string line = std::to_string(static_cast<int>(found.problem)) + " " + found.reason;
    if (write(channel[1], line.data(), line.size()) < 0) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n = 0; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_THAT(report, StartsWith(std::to_string(static_cast<int>(PortOpenProblem::PermissionDenied)) + " " + device));
  EXPECT_THAT(report, HasSubstr("permission denied"));
  EXPECT_THAT(report, HasSubstr("join the group '" + groupName + "'"));
}

class PtyDevice : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_sim.ok()); }
  camarm::sim::ServoChainSim m_sim;
};

TEST_F(PtyDevice, AFreeSerialDeviceHasNoProblem) {
  const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(m_sim.devicePath());
  EXPECT_EQ(found.problem, PortOpenProblem::None);
  EXPECT_EQ(found.reason, "");
}

// The holder is named by pid and program name, read from /proc.
TEST_F(PtyDevice, ALockedDeviceIsBusyAndNamesTheHolder) {
  const int holder = ::open(m_sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(m_sim.devicePath());
  ::close(holder);
  EXPECT_EQ(found.problem, PortOpenProblem::Busy);
  EXPECT_THAT(found.reason, HasSubstr("is busy: held by another process (pid " + std::to_string(getpid())));
}

// The built-in serial layer opens exclusively: a second port on the same device does not open while
// the first holds it (whatever process it is in), and opens once the first is closed.
TEST_F(PtyDevice, SecondOpenerOfOneDeviceIsRefusedUntilTheFirstCloses) {
  using camarm::builtin_sdk::PortHandler;
  std::unique_ptr<PortHandler> first(PortHandler::getPortHandler(m_sim.devicePath().c_str()));
  std::unique_ptr<PortHandler> second(PortHandler::getPortHandler(m_sim.devicePath().c_str()));
  ASSERT_TRUE(first->openPort());
  ASSERT_TRUE(first->setBaudRate(1000000));  // a new rate keeps the device held
  EXPECT_FALSE(second->openPort());
  EXPECT_FALSE(second->setBaudRate(1000000));
  EXPECT_EQ(camarm::diagnosePortOpen(m_sim.devicePath()).problem, PortOpenProblem::Busy);
  // Another process is refused just the same.
  EXPECT_EQ(camarm::test::inChild([&] {
              std::unique_ptr<PortHandler> other(PortHandler::getPortHandler(m_sim.devicePath().c_str()));
              return other->openPort() ? 1 : 0;
            }),
            0)
      << "the other process opened the held device";
  first->closePort();
  EXPECT_TRUE(second->openPort());
}

// ServoBus keeps its log lines; the reason comes from the accessor, and only after a failed open.
TEST_F(PtyDevice, ServoBusTellsWhyItsOpenFailed) {
#if CAMARM_SERVO_SDK_MAKER
  GTEST_SKIP() << "the maker's SDK does not lock the device, so a second ServoBus on it opens";
#endif
  ServoBus holder;
  ServoBus late;
  CapturedStdout out;
  holder.setDeviceName(m_sim.devicePath());
  late.setDeviceName(m_sim.devicePath());
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::None);
  ASSERT_TRUE(holder.openPort());
  EXPECT_FALSE(late.openPort());
  EXPECT_THAT(out.lines(), testing::ElementsAre("[INFO](ServoBus::openPort) Succeeded to open the port!",
                                                "[ERROR](ServoBus::openPort) Failed to open the port!"));
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::Busy);
  EXPECT_EQ(holder.diagnoseOpenFailure().problem, PortOpenProblem::None);
  late.setDeviceName("/nonexistent/ttyUSB0");
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::None);
  EXPECT_FALSE(late.openPort());
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::DoesNotExist);
}

}  // namespace
