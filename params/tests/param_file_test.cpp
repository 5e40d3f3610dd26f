// SPDX-License-Identifier: Apache-2.0
// The core of the parameter files: the atomic save and the bounded reading.
#include "camarm/param_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>

#include <opencv2/core.hpp>

#include "../src/atomic_save.hpp"
#include "camarm/test_support/child_process.hpp"
#include "camarm/test_support/named_case.hpp"
#include "test_support.hpp"

namespace {

using camarm::FileResult;
using camarm::detail::TemporaryFile;
using Status = FileResult::Status;
using camarm::test::inChild;

void writeSample(cv::FileStorage &fs) {
  fs << "answer" << 42;
  fs << "matrix" << (cv::Mat_<float>(2, 2) << 1.5f, -2.f, 3.25f, 4.f);
  fs << "name"
     << "robot";
}

// A document of about `bytes` bytes.
camarm::DocumentWriter bigDocument(int bytes, double fill = 3.14159) {
  return [=](cv::FileStorage &fs) { fs << "big" << cv::Mat(1, bytes / 16, CV_64F, cv::Scalar(fill)); };
}

std::string gunzip(const std::string &path) {
  gzFile file = gzopen(path.c_str(), "rb");
  std::string plain;
  char chunk[4096];
  int n = 0;
  while ((n = gzread(file, chunk, sizeof(chunk))) > 0) plain.append(chunk, static_cast<std::size_t>(n));
  gzclose(file);
  return plain;
}

// ---------------------------------------------------------------------------------------------------
// The save, with an unnamed temporary file and with a named one (file systems without unnamed files).

class SaveParameterFile : public ScratchDir, public ::testing::WithParamInterface<TemporaryFile> {
 protected:
  FileResult save(const std::string &file, const camarm::DocumentWriter &write = writeSample) const {
    return camarm::detail::saveParameterFile(file, write, GetParam());
  }
  bool saved(const std::string &file, const camarm::DocumentWriter &write = writeSample) const {
    return save(file, write).done();
  }
  void expectFailure(const FileResult &result, const std::string &reason) const {
    EXPECT_EQ(result.status, Status::CannotOpen);
    EXPECT_EQ(result.reason, reason);
  }
};

std::string temporaryKind(const ::testing::TestParamInfo<TemporaryFile> &param) {
  return param.param == TemporaryFile::Named ? "Named" : "Unnamed";
}

INSTANTIATE_TEST_SUITE_P(Temporary, SaveParameterFile,
                         ::testing::Values(TemporaryFile::UnnamedWherePossible, TemporaryFile::Named), temporaryKind);

// The saved bytes are exactly what the storage layer writes itself, whatever syntax the name selects.
TEST_P(SaveParameterFile, WritesTheSameDocumentAsTheStorageLayer) {
  for (const std::string name : {"a.xml", "a.yml", "a.yaml", "a.json", "a.txt", "a.xml.gz", "a.yml.gz", "a.json.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(saved(path(name)));
    {
      cv::FileStorage plain(path("plain-" + name), cv::FileStorage::WRITE);
      writeSample(plain);
    }
    const bool compressed = name.size() > 3 && name.substr(name.size() - 3) == ".gz";
    if (compressed) {
      EXPECT_EQ(gunzip(path(name)), gunzip(path("plain-" + name)));
    } else {
      EXPECT_EQ(readFile(path(name)), readFile(path("plain-" + name)));
    }
    cv::FileStorage back(path(name), cv::FileStorage::READ);
    EXPECT_EQ(static_cast<int>(back["answer"]), 42);
  }
}

TEST_P(SaveParameterFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  writeFile(path("p.yml"), "%YAML:1.0\n---\nold: 1\n");
  ASSERT_TRUE(saved(path("p.yml")));
  cv::FileStorage back(path("p.yml"), cv::FileStorage::READ);
  EXPECT_TRUE(back["old"].empty());
  EXPECT_EQ(entries(), std::set<std::string>{"p.yml"});
}

TEST_P(SaveParameterFile, MissingDirectoryFailsWithItsReasonAndCreatesNothing) {
  expectFailure(save(path("missing/p.xml")), "No such file or directory");
  EXPECT_TRUE(entries().empty());
}

// Names up to the file system's limit save, new and replaced alike: the temporary's name is short.
TEST_P(SaveParameterFile, ANameOfTheLongestValidLengthSaves) {
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".xml";
  ASSERT_TRUE(saved(path(name)));
  ASSERT_TRUE(saved(path(name), [](cv::FileStorage &fs) { fs << "answer" << 43; }));
  cv::FileStorage back(path(name), cv::FileStorage::READ);
  EXPECT_EQ(static_cast<int>(back["answer"]), 43);
  EXPECT_EQ(entries(), std::set<std::string>{name});
}

TEST_P(SaveParameterFile, WritesThroughASymbolicLink) {
  writeFile(path("real.xml"), "old");
  ASSERT_EQ(::symlink("real.xml", path("link.xml").c_str()), 0);
  ASSERT_TRUE(saved(path("link.xml")));
  struct stat info {};
  ASSERT_EQ(::lstat(path("link.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(readFile(path("real.xml")).find("<answer>42</answer>"), std::string::npos);
  EXPECT_EQ(entries(), (std::set<std::string>{"link.xml", "real.xml"}));
}

TEST_P(SaveParameterFile, CreatesTheFileADanglingLinkNames) {
  ASSERT_EQ(::symlink("new.xml", path("link.xml").c_str()), 0);
  ASSERT_TRUE(saved(path("link.xml")));
  EXPECT_NE(readFile(path("new.xml")).find("<answer>42</answer>"), std::string::npos);
}

TEST_P(SaveParameterFile, ASymbolicLinkLoopFailsAndStaysALoop) {
  ASSERT_EQ(::symlink("b.xml", path("a.xml").c_str()), 0);
  ASSERT_EQ(::symlink("a.xml", path("b.xml").c_str()), 0);
  expectFailure(save(path("a.xml")), "Too many levels of symbolic links");
  for (const char *name : {"a.xml", "b.xml"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"a.xml", "b.xml"}));
}

TEST_P(SaveParameterFile, KeepsThePermissionBitsOfAnExistingFile) {
  writeFile(path("p.xml"), "old");
  ASSERT_EQ(::chmod(path("p.xml").c_str(), 0640), 0);
  ASSERT_TRUE(saved(path("p.xml")));
  struct stat info {};
  ASSERT_EQ(::stat(path("p.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

constexpr uid_t kNobody = 65534;

// A save by root keeps a file of another user that user's, so that its owner can go on saving it.
TEST_P(SaveParameterFile, RootKeepsTheOwnerAndGroupOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can own a file for another user";
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0777), 0);
  writeFile(path("p.xml"), "old");
  ASSERT_EQ(::chown(path("p.xml").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(path("p.xml").c_str(), 0600), 0);
  ASSERT_TRUE(saved(path("p.xml")));
  struct stat info {};
  ASSERT_EQ(::stat(path("p.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(inChild([&] {
              if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
              return saved(path("p.xml")) ? 0 : 1;
            }),
            0)
      << "1: the owner could not save its file again, 2: setuid failed";
}

// The directory is writable, so only the file's own permission stops a replacement by rename. A file
// without any write bit is read-only for every user, root included; as root, the attempt also runs in
// a child that has given up root.
TEST_P(SaveParameterFile, RefusesAFileThatCannotBeOpenedForWriting) {
  for (const mode_t mode : {0444, 0400, 0555}) {
    for (const bool giveUpRoot : {true, false}) {
      if (!giveUpRoot && ::geteuid() != 0) continue;
      SCOPED_TRACE(std::to_string(mode) + (giveUpRoot ? "" : " as root"));
      writeFile(path("p.xml"), "old");
      ASSERT_EQ(::chmod(path("p.xml").c_str(), mode), 0);
      ASSERT_EQ(::chmod(m_dir.path().c_str(), 0777), 0);
      EXPECT_EQ(inChild([&] {
                  if (giveUpRoot && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 2;
                  const FileResult result = save(path("p.xml"));
                  return result.done() ? 1 : result.reason == "Permission denied" ? 0 : 3;
                }),
                0)
          << "1: replaced a read-only file, 2: setuid failed, 3: another reason";
      EXPECT_EQ(readFile(path("p.xml")), "old");
      EXPECT_EQ(entries(), std::set<std::string>{"p.xml"});
      ASSERT_EQ(::chmod(path("p.xml").c_str(), 0644), 0);
    }
  }
}

TEST_P(SaveParameterFile, WritesIntoDevicesInsteadOfReplacingThem) {
  EXPECT_TRUE(saved("/dev/null"));
  expectFailure(save("/dev/full"), "No space left on device");
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_P(SaveParameterFile, WritesIntoAFifoThatHasAReaderAndFailsAtOnceWithoutOne) {
  const std::string fifo = path("pipe.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expectFailure(save(fifo), "no process reads from the FIFO");

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(saved(fifo));
  char received[4096] = {};
  ASSERT_GT(::read(reader, received, sizeof(received) - 1), 0);
  ::close(reader);
  EXPECT_NE(std::string(received).find("<answer>42</answer>"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_P(SaveParameterFile, AnExceptionWhileSerialisingLeavesTheFileAlone) {
  writeFile(path("p.xml"), "old");
  EXPECT_THROW(save(path("p.xml"),
                    [](cv::FileStorage &fs) {
                      fs << "a" << 1;
                      CV_Error(cv::Error::StsBadArg, "writer failed");
                    }),
               cv::Exception);
  EXPECT_EQ(readFile(path("p.xml")), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"p.xml"});
}

// A file size limit below the document's size fails the write into the temporary file.
TEST_P(SaveParameterFile, AFileSizeLimitHitWhileWritingFailsAndKeepsTheOldFile) {
  const std::string target = path("big.yml");
  writeFile(target, "%YAML:1.0\n---\nold: 1\n");
  const std::string before = readFile(target);
  EXPECT_EQ(inChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              const FileResult result = save(target, bigDocument(200000));
              return result.done() ? 1 : result.reason == "File too large" ? 0 : 2;
            }),
            0)
      << "1: reported success, 2: another reason";
  EXPECT_TRUE(readFile(target) == before) << "the old file changed";
  EXPECT_EQ(entries(), std::set<std::string>{"big.yml"});
}

// A small tmpfs fills up while the temporary file is written. Afterwards the old file is as it was, no
// name is left behind, and the space the temporary took is free again.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string &where, const char *size) : m_sWhere(where) {
    if (::mkdir(where.c_str(), 0700) != 0) {
      m_sProblem = std::string("mkdir: ") + std::strerror(errno);
    } else if (::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      m_sProblem = std::string("mount: ") + std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (m_sProblem.empty()) ::umount2(m_sWhere.c_str(), MNT_DETACH);
  }
  const std::string &problem() const { return m_sProblem; }
  unsigned long freeBlocks() const {
    struct statvfs info {};
    ::statvfs(m_sWhere.c_str(), &info);
    return info.f_bfree;
  }

 private:
  std::string m_sWhere;
  std::string m_sProblem;
};

TEST_P(SaveParameterFile, ARealFullFileSystemFailsAndGivesTheSpaceBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  const SmallFileSystem small(path("small"), "256k");
  if (!small.problem().empty()) GTEST_SKIP() << "no small file system to fill (" << small.problem() << ")";
  const std::string target = path("small/rig.yml");
  ASSERT_TRUE(saved(target, bigDocument(60000, 1.0)));
  const std::string before = readFile(target);
  const unsigned long freeBefore = small.freeBlocks();

  expectFailure(save(target, bigDocument(400000, 2.5)), "No space left on device");
  EXPECT_TRUE(readFile(target) == before) << "the old file changed";
  EXPECT_EQ(small.freeBlocks(), freeBefore) << "the temporary file still takes space";
  DIR *d = ::opendir(path("small").c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> inside;
  while (dirent *e = ::readdir(d)) inside.insert(e->d_name);
  ::closedir(d);
  EXPECT_EQ(inside, (std::set<std::string>{".", "..", "rig.yml"}));
}

// The id of a process that has ended, and a process that waits until the test is over.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class WaitingProcess {
 public:
  WaitingProcess() : m_iPid(::fork()) {
    while (m_iPid == 0) ::pause();
  }
  ~WaitingProcess() {
    if (m_iPid <= 0) return;
    ::kill(m_iPid, SIGKILL);
    ::waitpid(m_iPid, nullptr, 0);
  }
  WaitingProcess(const WaitingProcess &) = delete;
  WaitingProcess &operator=(const WaitingProcess &) = delete;
  pid_t pid() const { return m_iPid; }

 private:
  pid_t m_iPid;
};

// Killed at random moments while it saves over an existing file again and again, a save leaves the
// complete old or new file, and at most one temporary file, which carries the killed process's id. A
// named temporary has its name from the start, so a kill while it is written leaves it behind. An
// unnamed one vanishes with the process while it is written and flushed; it is linked under a name
// only for the instant before the rename over the target (no call replaces a file with an unnamed
// one), and a kill in that instant leaves the name. Either way, the next save removes it.
class KilledSave : public ScratchDir, public ::testing::WithParamInterface<TemporaryFile> {
 protected:
  bool saved(const std::string &file, double fill) const {
    return camarm::detail::saveParameterFile(file, bigDocument(4 << 20, fill), GetParam()).done();
  }
};

INSTANTIATE_TEST_SUITE_P(Temporary, KilledSave,
                         ::testing::Values(TemporaryFile::UnnamedWherePossible, TemporaryFile::Named), temporaryKind);

TEST_P(KilledSave, LeavesACompleteFileAndAtMostItsOwnTemporaryWhichTheNextSaveRemoves) {
  const std::string target = path("rig.yml");
  ASSERT_TRUE(saved(target, 1.0));
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (double fill = 2.0;; fill += 1.0) (void)saved(target, fill);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 80000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    expectAtMostTheTemporaryOf(child, entries(), "rig.yml");
    {
      cv::FileStorage back(target, cv::FileStorage::READ);
      EXPECT_EQ(back["big"].mat().cols, (4 << 20) / 16);
    }
    ASSERT_TRUE(saved(target, 0.5));
    EXPECT_EQ(entries(), std::set<std::string>{"rig.yml"});
  }
}

// A save removes what killed saves left in its directory, and nothing that may still be in use or that
// is not one of its temporary files.
enum class Owner { Ended, Waiting };

struct LeftoverCase : camarm::test::NamedCase {
  const char *file;  // "PID" stands for the owner's process id
  Owner owner;
  bool lockedByALiveProcess;
  bool fifo;
  bool removed;
};

class Leftover : public ScratchDir, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftover, IsRemovedByTheNextSaveOnlyWhenItsSaveHasEnded) {
  const LeftoverCase &c = GetParam();
  std::optional<WaitingProcess> waiting;
  if (c.owner == Owner::Waiting) waiting.emplace();
  const pid_t owner = waiting ? waiting->pid() : endedProcess();
  ASSERT_GT(owner, 0);
  std::string name = c.file;
  if (const std::string::size_type at = name.find("PID"); at != std::string::npos)
    name.replace(at, 3, std::to_string(owner));
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
  } else {
    writeFile(path(name), "%YAML:1.0\n---\nhalf");
  }
  const int locked = c.lockedByALiveProcess ? ::open(path(name).c_str(), O_WRONLY | O_CLOEXEC) : -1;
  if (c.lockedByALiveProcess) {
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  }
  writeFile(path("p.yml"), "old");

  EXPECT_TRUE(camarm::saveParameterFile(path("p.yml"), writeSample).done());
  EXPECT_EQ(entries().count(name), c.removed ? 0u : 1u) << name;
  if (locked >= 0) ::close(locked);
}

// The lock stands for a saver that the process id cannot tell of: one in another pid namespace or on
// another host sharing the directory. A leftover of an earlier version names no process.
INSTANTIATE_TEST_SUITE_P(
    Table, Leftover,
    ::testing::Values(
        LeftoverCase{{"OfAnEndedSave"}, ".param-PID-a1B2c3.tmp", Owner::Ended, false, false, true},
        LeftoverCase{{"OfAWaitingProcess"}, ".param-PID-a1B2c3.tmp", Owner::Waiting, false, false, false},
        LeftoverCase{{"LockedByALiveProcess"}, ".param-PID-a1B2c3.tmp", Owner::Ended, true, false, false},
        LeftoverCase{{"OfAnEarlierVersion"}, ".param-a1B2c3D4.tmp", Owner::Ended, false, false, false},
        LeftoverCase{{"AFifo"}, ".param-PID-a1B2c3.tmp", Owner::Ended, false, true, false},
        LeftoverCase{{"ANameThatGoesOn"}, ".param-PID-a1B2c3.tmp.bak", Owner::Ended, false, false, false},
        LeftoverCase{{"ARandomPartOfAnotherLength"}, ".param-PID-a1B2c.tmp", Owner::Ended, false, false, false},
        LeftoverCase{{"AProcessIdWithALeadingZero"}, ".param-0PID-a1B2c3.tmp", Owner::Ended, false, false, false}),
    camarm::test::caseName);

// A leftover the saver cannot remove stays, and the save goes on: another user's in a sticky directory
// such as /tmp, or one it cannot open to learn whether a process holds its lock. As root, the save runs
// in a child that has given up root.
struct StuckLeftoverCase : camarm::test::NamedCase {
  mode_t directoryMode;
  mode_t leftoverMode;
  bool needsAnotherUser;
};

class StuckLeftover : public ScratchDir, public ::testing::WithParamInterface<StuckLeftoverCase> {};

TEST_P(StuckLeftover, StaysAndTheSaveSucceeds) {
  const StuckLeftoverCase &c = GetParam();
  if (c.needsAnotherUser && ::geteuid() != 0) GTEST_SKIP() << "only root can leave a file of another user";
  const std::string name = ".param-" + std::to_string(endedProcess()) + "-a1B2c3.tmp";
  writeFile(path(name), "half");
  ASSERT_EQ(::chmod(path(name).c_str(), c.leftoverMode), 0);
  ASSERT_EQ(::chmod(m_dir.path().c_str(), c.directoryMode), 0);
  EXPECT_EQ(inChild([&] {
              if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 2;
              return camarm::saveParameterFile(path("p.yml"), writeSample).done() ? 0 : 1;
            }),
            0)
      << "1: the save failed, 2: setuid failed";
  EXPECT_EQ(entries(), (std::set<std::string>{name, "p.yml"}));
}

INSTANTIATE_TEST_SUITE_P(Table, StuckLeftover,
                         ::testing::Values(StuckLeftoverCase{{"AnotherUsersInAStickyDirectory"}, 01777, 0644, true},
                                           StuckLeftoverCase{{"OneItCannotOpen"}, 0777, 0000, false}),
                         camarm::test::caseName);

// ---------------------------------------------------------------------------------------------------
// Reading: what opens, and the bounds a document must keep before the storage layer parses it.

class ReadParameterFile : public ScratchDir {
 protected:
  FileResult read(const std::string &file) {
    return camarm::readParameterFile(file,
                                     [&](const cv::FileStorage &fs) { m_iAnswer = static_cast<int>(fs["answer"]); });
  }
  int m_iAnswer = 0;
};

// Concatenated gzip members, as a large compressed document is made without writing it out.
std::string gzipMembers(const std::vector<std::pair<std::string, int>> &pieces) {
  std::string file;
  for (const auto &[text, times] : pieces) {
    uLong bound = compressBound(static_cast<uLong>(text.size())) + 64;
    std::string member(bound, '\0');
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(&member[0]);
    stream.avail_out = static_cast<uInt>(member.size());
    deflate(&stream, Z_FINISH);
    member.resize(stream.total_out);
    deflateEnd(&stream);
    for (int i = 0; i < times; ++i) file += member;
  }
  return file;
}

struct HostileCase : camarm::test::NamedCase {
  const char *file;
  std::function<std::string()> content;
  const char *reason;
};

class HostileDocument : public ReadParameterFile, public ::testing::WithParamInterface<HostileCase> {};

std::string repeat(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string indentedMaps(int levels) {
  std::string text = "%YAML:1.0\n";
  for (int i = 0; i < levels; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  return text + std::string(static_cast<std::size_t>(levels), ' ') + "answer: 1\n";
}

const char kDeep[] = "the document nests deeper than 64 levels";
const char kLarge[] = "the document is larger than 512 MiB";
const char kMany[] = "the document holds more than 67108864 values";

// Refused before parsing, with little memory: the storage layer would overflow its stack on the deep
// ones and take gigabytes for the large ones.
TEST_P(HostileDocument, IsRefusedBeforeParsingWithBoundedMemory) {
  const HostileCase &c = GetParam();
  const std::string file = path(c.file);
  if (std::string(c.name) == "PlainFileAboveTheSizeBound") {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{513} << 20)), 0);  // sparse: nothing is written
    ::close(fd);
  } else {
    writeFile(file, c.content());
  }
  EXPECT_EQ(inChild([&] {
              rusage usage{};
              ::getrusage(RUSAGE_SELF, &usage);
              const long before = usage.ru_maxrss;
              const FileResult result = read(file);
              ::getrusage(RUSAGE_SELF, &usage);
              if (result.status != Status::CannotParse || result.reason != c.reason) return 1;
              return usage.ru_maxrss - before < (64 << 10) ? 0 : 2;  // kilobytes
            }),
            0)
      << "1: not refused with \"" << c.reason << "\", 2: took 64 MiB or more";
}

INSTANTIATE_TEST_SUITE_P(
    Reading, HostileDocument,
    ::testing::Values(
        HostileCase{"YamlFlowNesting", "c.yml", [] { return "%YAML:1.0\nlowH: " + std::string(50000, '['); }, kDeep},
        HostileCase{"JsonNesting", "c.json", [] { return "{\"lowH\": " + std::string(50000, '['); }, kDeep},
        HostileCase{"XmlNesting", "c.xml",
                    [] { return "<?xml version=\"1.0\"?>\n<opencv_storage>" + repeat("<a>", 50000); }, kDeep},
        HostileCase{"YamlBlockItems", "c.yml", [] { return "%YAML:1.0\nlowH:\n" + repeat("- ", 50000) + "1\n"; },
                    kDeep},
        HostileCase{"YamlIndentation", "c.yml", [] { return indentedMaps(100); }, kDeep},
        HostileCase{"CompressedSpaces", "c.xml.gz",
                    [] {
                      return gzipMembers(
                          {{"<?xml version=\"1.0\"?>\n<opencv_storage>\n", 1}, {std::string(1 << 20, ' '), 600}});
                    },
                    kLarge},
        HostileCase{"CompressedValues", "c.yml.gz",
                    [] {
                      return gzipMembers({{"%YAML:1.0\nlowH: [", 1}, {repeat("0,", 1 << 19), 129}});
                    },
                    kMany},
        HostileCase{"PlainFileAboveTheSizeBound", "c.yml", [] { return std::string(); }, kLarge}),
    camarm::test::caseName);

// The kinds that hold a handful of numbers refuse a document of a few thousand values before parsing
// it, plain or compressed, with the cost of a buffer; the stereo rig, whose maps hold millions, reads it.
TEST_F(ReadParameterFile, SmallKindsHaveBoundsOfTheirOwn) {
  using Reader = std::function<FileResult(const std::string &)>;
  const struct {
    const char *kind;
    Reader read;
  } readers[] = {
      {"colour thresholds",
       [](const std::string &p) {
         camarm::ColorThresholds t;
         return camarm::readColorThresholds(p, t);
       }},
      {"intrinsics",
       [](const std::string &p) {
         camarm::CameraIntrinsics i;
         return camarm::readCameraIntrinsics(p, i);
       }},
      {"intrinsics or ROS",
       [](const std::string &p) {
         camarm::CameraIntrinsics i;
         return camarm::readCameraIntrinsicsOrRosCalibration(p, i);
       }},
      {"disparity",
       [](const std::string &p) {
         camarm::DisparitySettings d;
         return camarm::readDisparitySettings(p, d);
       }},
      {"follow",
       [](const std::string &p) {
         camarm::FollowSettings f;
         return camarm::readFollowSettings(p, f);
       }},
  };
  const std::string justAbove = "%YAML:1.0\nlowH: 1\ncamera_matrix: [" + repeat("0,", 4096) + "0]\n";
  writeFile(path("above.yml"), justAbove);
  writeFile(path("above.yml.gz"), gzipMembers({{justAbove, 1}}));
  // 64 KiB of gzip holding 32 Mi values: refused long before they are inflated.
  writeFile(path("dense.yml.gz"), gzipMembers({{"%YAML:1.0\nlowH: [", 1}, {repeat("0,", 1 << 19), 64}}));
  writeFile(path("within.yml"), "%YAML:1.0\nlowH: 1\nlist: [" + repeat("0,", 4000) + "0]\n");
  const std::string manyValues = "the document holds more than 4096 values";
  const std::pair<const char *, std::string> refused[] = {
      {"above.yml", manyValues}, {"above.yml.gz", manyValues}, {"dense.yml.gz", "the document is larger than 1 MiB"}};
  for (const auto &r : readers) {
    SCOPED_TRACE(r.kind);
    for (const auto &file : refused) {
      const std::string name = file.first, reason = file.second;
      EXPECT_EQ(inChild([&] {
                  rusage usage{};
                  ::getrusage(RUSAGE_SELF, &usage);
                  const long before = usage.ru_maxrss;
                  const FileResult result = r.read(path(name));
                  ::getrusage(RUSAGE_SELF, &usage);
                  if (result.status != Status::CannotParse || result.reason != reason) return 1;
                  return usage.ru_maxrss - before < (16 << 10) ? 0 : 2;  // kilobytes
                }),
                0)
          << name << " 1: not refused with \"" << reason << "\", 2: took 16 MiB or more";
    }
    const FileResult within = r.read(path("within.yml"));
    EXPECT_TRUE(within.done()) << within.reason;
  }
  camarm::StereoRig rig;
  const FileResult large = camarm::readStereoRig(path("above.yml"), rig);
  EXPECT_TRUE(large.done()) << large.reason;
}

TEST_F(ReadParameterFile, FollowSettingsRoundTripInKeyOrderAndMissingKeysReadAsZero) {
  camarm::FollowSettings written;
  written.jacobian = (cv::Mat_<double>(2, 2) << -12.5, 0.25, 0.5, 11.75);
  written.gain = 0.4;
  written.deadBand = 2;
  written.maxStep = 3.5;
  ASSERT_TRUE(camarm::writeFollowSettings(path("follow.xml"), written).done());
  camarm::FollowSettings read;
  ASSERT_TRUE(camarm::readFollowSettings(path("follow.xml"), read).done());
  EXPECT_EQ(cv::norm(read.jacobian, written.jacobian, cv::NORM_INF), 0.0);
  EXPECT_EQ(read.gain, 0.4);
  EXPECT_EQ(read.deadBand, 2);
  EXPECT_EQ(read.maxStep, 3.5);
  const std::string text = readFile(path("follow.xml"));
  const size_t order[] = {text.find("<jacobian"), text.find("<gain>"), text.find("<dead_band>"),
                          text.find("<max_step>")};
  EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)) && order[0] != std::string::npos) << text;

  writeFile(path("gain-only.yml"), "%YAML:1.0\ngain: 0.2\n");
  camarm::FollowSettings partial = written;
  ASSERT_TRUE(camarm::readFollowSettings(path("gain-only.yml"), partial).done());
  EXPECT_TRUE(partial.jacobian.empty());
  EXPECT_EQ(partial.gain, 0.2);
  EXPECT_EQ(partial.deadBand, 0);
  EXPECT_EQ(partial.maxStep, 0);
}

// Real documents stay well inside the bounds; these sit at the edge or hide brackets where no nesting is.
TEST_F(ReadParameterFile, DocumentsWithinTheBoundsParse) {
  const struct {
    const char *name, *file;
    std::string text;
  } cases[] = {
      {"flow nesting at the bound", "a.yml",
       "%YAML:1.0\nanswer: 7\nlist: " + std::string(63, '[') + std::string(63, ']') + "\n"},
      {"block maps at the bound", "b.yml", indentedMaps(62)},
      {"brackets in quoted strings", "c.yml",
       "%YAML:1.0\nanswer: 7\nnote: '" + std::string(1000, '[') + "'\nother: \"" + std::string(1000, '{') + "\"\n"},
      {"tags in an XML comment", "d.xml",
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<!-- " + repeat("<a>", 1000) +
           " -->\n<answer>7</answer>\n"
           "</opencv_storage>\n"},
      {"brackets in a JSON string", "e.json", "{\"answer\": 7, \"note\": \"" + std::string(1000, '[') + "\"}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(c.file), c.text);
    m_iAnswer = 0;
    const FileResult result = read(path(c.file));
    EXPECT_TRUE(result.done()) << result.reason;
    if (std::string(c.file) != "b.yml") {
      EXPECT_EQ(m_iAnswer, 7);
    }
  }
}

// A FIFO without a writer would block the reader for ever; none of these is a file to read.
TEST_F(ReadParameterFile, FilesThatAreNotRegularDoNotOpen) {
  ASSERT_EQ(::mkfifo(path("fifo.xml").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path("sock.xml").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  const struct {
    std::string file;
    const char *reason;
  } cases[] = {{path("fifo.xml"), "not a regular file but a FIFO"},
               {path("sock.xml"), "not a regular file but a socket"},
               {m_dir.path(), "not a regular file but a directory"},
               {"/dev/zero", "not a regular file but a character device"},
               {path("absent.xml"), "No such file or directory"}};
  for (const auto &c : cases) {
    const FileResult result = read(c.file);
    EXPECT_EQ(result.status, Status::CannotOpen) << c.file;
    EXPECT_EQ(result.reason, c.reason) << c.file;
  }
  ::close(sock);
}

TEST_F(ReadParameterFile, StandardInputIsReadToItsEnd) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const std::string text = "%YAML:1.0\nanswer: 5\n";
  ASSERT_EQ(::write(pipeEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(pipeEnds[1]);
  EXPECT_EQ(inChild([&] {
              ::dup2(pipeEnds[0], STDIN_FILENO);
              return read("/dev/stdin").done() ? m_iAnswer : 100;
            }),
            5);
  ::close(pipeEnds[0]);
}

TEST_F(ReadParameterFile, AnyExceptionWhileReadingIsAParseFailure) {
  writeFile(path("a.yml"), "%YAML:1.0\nanswer: 5\n");
  const FileResult memory =
      camarm::readParameterFile(path("a.yml"), [](const cv::FileStorage &) { throw std::bad_alloc(); });
  EXPECT_EQ(memory.status, Status::CannotParse);
  EXPECT_EQ(memory.reason, "std::bad_alloc");
  EXPECT_FALSE(memory.storageError);

  writeFile(path("b.yml"), "%YAML:1.0\nanswer: [1, 2\n");
  const FileResult storage = read(path("b.yml"));
  EXPECT_EQ(storage.status, Status::CannotParse);
  EXPECT_TRUE(storage.storageError) << "the storage layer's own exception, for callers that pass it on";
  EXPECT_EQ(storage.reason.rfind(path("b.yml") + "(", 0), 0u) << "names the file as given: " << storage.reason;
}

TEST_F(ReadParameterFile, ACompressedFileReadsLikeThePlainOne) {
  writeFile(path("a.yml.gz"), gzipMembers({{"%YAML:1.0\nanswer: ", 1}, {"42\n", 1}}));
  ASSERT_TRUE(read(path("a.yml.gz")).done());
  EXPECT_EQ(m_iAnswer, 42);
  writeFile(path("b.yml.gz"), gzipMembers({{"%YAML:1.0\nanswer: 42\n", 1}}).substr(0, 20));
  EXPECT_EQ(read(path("b.yml.gz")).status, Status::CannotParse) << "a compressed file cut short";
}

}  // namespace
