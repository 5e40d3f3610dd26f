// SPDX-License-Identifier: Apache-2.0
// Why a device does not open, probed on real files and pseudo-terminals; and the serial layer's
// exclusive open that makes a second user of one device fail as "busy".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <camarm/ServoBus.hpp>
#include <camarm/builtin_sdk/builtin_sdk.hpp>
#include <camarm/port_diagnosis.hpp>
#include <camarm/servo_sdk_fwd.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
using ::testing::Not;
using ::testing::StartsWith;

// A file of one byte in `dir` with the permission bits `mode`.
std::string fileWithMode(const TempDir &dir, const char *name, mode_t mode) {
  std::string path = dir.file(name);
  // The stream is a temporary that closes at the end of this statement, so the byte is in the file
  // before a mode such as 0000 forbids writing it.
  std::ofstream(path) << "x";
  chmod(path.c_str(), mode);
  return path;
}

// The device is given as a function because its path lies in a directory made only when the test
// runs. The lambdas below capture nothing, so they convert to this plain function pointer.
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

// The cases stop the probe at three steps. The two missing names fail in stat, the directory is
// refused before it is opened, and the plain file and /dev/null do open and are turned down only
// by isatty.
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

// What the probe says of `device`, run in a child that has dropped to an unprivileged user (root
// opens anything): the problem's number, a blank, the reason.
std::string probeUnprivileged(const std::string &device) {
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. If a step fails the child exits with 2, so that it never probes with rights it was
    // meant to drop.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(device);
    const std::string line = std::to_string(static_cast<int>(found.problem)) + " " + found.reason;
    if (write(channel[1], line.data(), line.size()) < 0) _exit(3);
    // _exit skips the exit handlers and does not flush the stdio buffers copied from the test
    // process, which would print pending output twice.
    _exit(0);
  }
  // The parent's copy of the write end must go first: read returns 0 only when no writer is left,
  // so with it open the loop below would never end.
  close(channel[1]);
  std::string report;
  char buffer[512];
  // Reading to the end comes before waitpid, so a child with more to say than the pipe holds
  // cannot block while the parent waits for it.
  for (ssize_t n = 0; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // This text begins with a word, not a problem number, so the caller's check on the start of the
  // report fails and shows it. Exit code 2 appears as "child status 512", the code being in the
  // second byte.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child status " + std::to_string(status);
  return report;
}

// A node nobody may open, of a kind and device number, owned by a group; the advice names the group
// only where the node is a serial port and the group one that grants serial ports.
struct PermissionCase : camarm::test::NamedCase {
  mode_t type;  // S_IFREG, S_IFCHR or S_IFBLK
  unsigned major, minor;
  const char *group;
  bool groupAdvice;
};

class ProbePermission : public testing::TestWithParam<PermissionCase> {};

TEST_P(ProbePermission, AdvisesAGroupOnlyForASerialPortOfASerialGroup) {
  const PermissionCase &c = GetParam();
  const group *owner = getgrnam(c.group);
  if (owner == nullptr) GTEST_SKIP() << "this system has no group '" << c.group << "'";
  // getgrnam returns a pointer to storage that a later group lookup may overwrite, so the gid is
  // copied out at once.
  const gid_t gid = owner->gr_gid;
  TempDir dir("diagnosis");
  // The unprivileged child has to search this directory. Without that right stat itself would
  // fail, and diagnosePortOpen would answer with the short denial before it saw the node or its
  // group.
  chmod(dir.path().c_str(), 0755);
  std::string device;
  if (c.type == S_IFREG) {
    device = fileWithMode(dir, "ttyUSB0", 0000);
  } else {
    device = dir.file("ttyUSB0");
    if (mknod(device.c_str(), c.type, makedev(c.major, c.minor)) != 0) {
      GTEST_SKIP() << "cannot make a device node here (needs root and a file system that allows them): "
                   << std::strerror(errno);
    }
  }
  ASSERT_EQ(chown(device.c_str(), 0, gid), 0);
  ASSERT_EQ(chmod(device.c_str(), 0000), 0);
  const std::string report = probeUnprivileged(device);
  EXPECT_THAT(report, StartsWith(std::to_string(static_cast<int>(PortOpenProblem::PermissionDenied)) + " " + device));
  EXPECT_THAT(report, HasSubstr("permission denied"));
  if (c.groupAdvice) {
    EXPECT_THAT(report, HasSubstr("join the group '" + std::string(c.group) + "'"));
    EXPECT_THAT(report, HasSubstr("sudo usermod -aG " + std::string(c.group) + " $USER"));
  } else {
    EXPECT_THAT(report, Not(HasSubstr("join")));
    EXPECT_THAT(report, Not(HasSubstr("usermod")));
  }
}

// Group advice needs both conditions. 188:250 owned by dialout meets them; the same node owned by
// tty fails on the group, and 4:1 owned by dialout fails on the node. The regular files fail at
// S_ISCHR before any number is read.
INSTANTIATE_TEST_SUITE_P(Nodes, ProbePermission,
                         testing::Values(PermissionCase{"UsbSerialOfDialout", S_IFCHR, 188, 250, "dialout", true},
                                         PermissionCase{"UartOfUucp", S_IFCHR, 4, 70, "uucp", true},
                                         PermissionCase{"UsbModemOfDialout", S_IFCHR, 166, 9, "dialout", true},
                                         PermissionCase{"UsbSerialOfRoot", S_IFCHR, 188, 250, "root", false},
                                         PermissionCase{"UsbSerialOfTty", S_IFCHR, 188, 250, "tty", false},
                                         PermissionCase{"KernelLogOfRoot", S_IFCHR, 1, 11, "root", false},
                                         PermissionCase{"MemoryOfKmem", S_IFCHR, 1, 1, "kmem", false},
                                         PermissionCase{"DiskOfDisk", S_IFBLK, 8, 0, "disk", false},
                                         PermissionCase{"VirtualTerminalOfDialout", S_IFCHR, 4, 1, "dialout", false},
                                         PermissionCase{"ConsoleOfDialout", S_IFCHR, 5, 1, "dialout", false},
                                         PermissionCase{"RegularFileOfDialout", S_IFREG, 0, 0, "dialout", false},
                                         PermissionCase{"RegularFileOfRoot", S_IFREG, 0, 0, "root", false}),
                         camarm::test::caseName);

// The device numbers by which consoles are refused and serial ports advised on.
struct NumberCase : camarm::test::NamedCase {
  unsigned major, minor;
  bool console, serialPort;
};

class DeviceNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(DeviceNumber, IsAConsoleOrASerialPortOrNeither) {
  EXPECT_EQ(camarm::isConsoleDeviceNumber(GetParam().major, GetParam().minor), GetParam().console);
  EXPECT_EQ(camarm::isSerialPortDeviceNumber(GetParam().major, GetParam().minor), GetParam().serialPort);
}

// The cases sit on the borders: 4:63 is a console and 4:64 a serial port, 5:1 is a console and 5:2
// is not. Numbers such as 136:4 are neither, so one check cannot stand for the other.
INSTANTIATE_TEST_SUITE_P(
    Linux, DeviceNumber,
    testing::Values(NumberCase{"CurrentVirtualTerminal", 4, 0, true, false},
                    NumberCase{"FirstVirtualTerminal", 4, 1, true, false},
                    NumberCase{"LastVirtualTerminal", 4, 63, true, false}, NumberCase{"FirstUart", 4, 64, false, true},
                    NumberCase{"LastUart", 4, 255, false, true}, NumberCase{"ControllingTerminal", 5, 0, true, false},
                    NumberCase{"Console", 5, 1, true, false}, NumberCase{"PseudoTerminalMaster", 5, 2, false, false},
                    NumberCase{"UsbSerial", 188, 0, false, true}, NumberCase{"UsbModem", 166, 3, false, true},
                    NumberCase{"BoardUart", 204, 64, false, true}, NumberCase{"PseudoTerminal", 136, 4, false, false},
                    NumberCase{"VirtualConsoleMemory", 7, 1, false, false}, NumberCase{"Null", 1, 3, false, false}),
    camarm::test::caseName);

struct GroupCase : camarm::test::NamedCase {
  const char *group;
  bool grants;
};

class SerialGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(SerialGroup, GrantsSerialPortsAndNothingMore) {
  EXPECT_EQ(camarm::grantsSerialPorts(GetParam().group), GetParam().grants);
}

// The match is on the whole name: "dialout2" begins with a granting name and still fails. "20" is
// the form groupName gives a gid without an entry, which must not bring group advice.
INSTANTIATE_TEST_SUITE_P(Names, SerialGroup,
                         testing::Values(GroupCase{"Dialout", "dialout", true}, GroupCase{"Uucp", "uucp", true},
                                         GroupCase{"Serial", "serial", true}, GroupCase{"Root", "root", false},
                                         GroupCase{"Tty", "tty", false}, GroupCase{"Disk", "disk", false},
                                         GroupCase{"Kmem", "kmem", false}, GroupCase{"Wheel", "wheel", false},
                                         GroupCase{"Adm", "adm", false}, GroupCase{"Empty", "", false},
                                         GroupCase{"DialoutPrefix", "dialout2", false},
                                         GroupCase{"NumericGid", "20", false}),
                         camarm::test::caseName);

// A console is known by its number wherever its node is and whatever it is called, and by the names
// /dev/console, /dev/tty and /dev/ttyN; a serial port of any name is not one.
TEST(ConsoleDevice, KnownByNumberOrByItsName) {
  TempDir dir("console");
  // 4:5 is a console number under a name that does not tell, and 188:0 below is a serial number
  // under a console-like name, so only the number gives the right answer.
  const std::string renamedTerminal = dir.file("servo0");
  const std::string serialCalledTty = dir.file("tty3");
  if (mknod(renamedTerminal.c_str(), S_IFCHR | 0600, makedev(4, 5)) != 0 ||
      mknod(serialCalledTty.c_str(), S_IFCHR | 0600, makedev(188, 0)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  const std::string link = dir.file("link-to-console");
  ASSERT_EQ(symlink(renamedTerminal.c_str(), link.c_str()), 0);
  EXPECT_TRUE(camarm::isConsoleDevice(renamedTerminal));
  EXPECT_TRUE(camarm::isConsoleDevice(link));
  // The name rule wants the full path to begin with /dev/tty, so a tty3 in another directory is
  // judged by its number.
  EXPECT_FALSE(camarm::isConsoleDevice(serialCalledTty));
  EXPECT_FALSE(camarm::isConsoleDevice(dir.file("missing")));
  EXPECT_FALSE(camarm::isConsoleDevice("/dev/null"));
  for (const char *name : {"/dev/console", "/dev/tty", "/dev/tty0", "/dev/tty1"}) {
    struct stat info {};
    // A container may lack some of these nodes, and a missing path gives false, so only those
    // present are checked.
    if (stat(name, &info) == 0) {
      EXPECT_TRUE(camarm::isConsoleDevice(name)) << name;
    }
  }
}

class PtyDevice : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on with a chain that
  // is not ok.
  void SetUp() override { ASSERT_TRUE(m_sim.ok()); }
  camarm::sim::ServoChainSim m_sim;
};

TEST_F(PtyDevice, AFreeSerialDeviceHasNoProblem) {
  const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(m_sim.devicePath());
  // The device passed the terminal check and the lock, so the probe returned its result as it was
  // first constructed.
  EXPECT_EQ(found.problem, PortOpenProblem::None);
  EXPECT_EQ(found.reason, "");
}

// The holder is named by pid and program name, read from /proc.
TEST_F(PtyDevice, ALockedDeviceIsBusyAndNamesTheHolder) {
  // A flock belongs to the open file, not to the process, so the separate open inside
  // diagnosePortOpen conflicts with this one although both are in the test program.
  const int holder = ::open(m_sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const camarm::PortOpenDiagnosis found = camarm::diagnosePortOpen(m_sim.devicePath());
  ::close(holder);
  EXPECT_EQ(found.problem, PortOpenProblem::Busy);
  // The holder is this test itself, hence getpid(). The expected text stops after the pid because
  // the program name that follows depends on the test binary.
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
              // The child makes a port of its own. The one it inherits in first shares the
              // parent's open file, and with it the lock, so it would prove nothing.
              std::unique_ptr<PortHandler> other(PortHandler::getPortHandler(m_sim.devicePath().c_str()));
              return other->openPort() ? 1 : 0;
            }),
            0)
      << "the other process opened the held device";
  // The same second object is tried again, so its earlier refusals must leave nothing behind that
  // blocks a later open.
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
  // The list must match line for line, so it also shows that setDeviceName and the early
  // diagnoseOpenFailure call print nothing.
  EXPECT_THAT(out.lines(), testing::ElementsAre("[INFO](ServoBus::openPort) Succeeded to open the port!",
                                                "[ERROR](ServoBus::openPort) Failed to open the port!"));
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::Busy);
  EXPECT_EQ(holder.diagnoseOpenFailure().problem, PortOpenProblem::None);
  late.setDeviceName("/nonexistent/ttyUSB0");
  // Naming another device drops the reason of the old one; there is nothing to tell until an open
  // of the new name fails.
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::None);
  EXPECT_FALSE(late.openPort());
  EXPECT_EQ(late.diagnoseOpenFailure().problem, PortOpenProblem::DoesNotExist);
}

}  // namespace
