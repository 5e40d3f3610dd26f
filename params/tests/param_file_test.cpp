#include "camarm/param_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <thread>

#include <opencv2/core.hpp>

#include "test_support.hpp"

namespace {

void writeSample(cv::FileStorage &fs) {
  fs << "answer" << 42;
  fs << "matrix" << (cv::Mat_<float>(2, 2) << 1.5f, -2.f, 3.25f, 4.f);
  fs << "name" << "robot";
}

std::string gunzip(const std::string &path) {
  gzFile file = gzopen(path.c_str(), "rb");
  std::string plain;
  char chunk[4096];
  int n;
  while ((n = gzread(file, chunk, sizeof(chunk))) > 0) plain.append(chunk, static_cast<std::size_t>(n));
  gzclose(file);
  return plain;
}

bool saved(const std::string &path, const camarm::DocumentWriter &write) {
  return camarm::saveParameterFile(path, write).done();
}

class SaveParameterFile : public ScratchDir {};

// The saved bytes are exactly what the storage layer writes itself, whatever syntax the name selects.
TEST_F(SaveParameterFile, WritesTheSameDocumentAsTheStorageLayer) {
  for (const std::string name : {"a.xml", "a.yml", "a.yaml", "a.json", "a.txt", "a.xml.gz", "a.yml.gz", "a.json.gz"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(saved(path(name), writeSample));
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

TEST_F(SaveParameterFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  writeFile(path("p.yml"), "%YAML:1.0\n---\nold: 1\n");
  ASSERT_TRUE(saved(path("p.yml"), writeSample));
  cv::FileStorage back(path("p.yml"), cv::FileStorage::READ);
  EXPECT_TRUE(back["old"].empty());
  EXPECT_EQ(entries(), std::set<std::string>{"p.yml"});
}

TEST_F(SaveParameterFile, MissingDirectoryFailsAndCreatesNothing) {
  EXPECT_FALSE(saved(path("missing/p.xml"), writeSample));
  EXPECT_TRUE(entries().empty());
}

TEST_F(SaveParameterFile, WritesThroughASymbolicLink) {
  writeFile(path("real.xml"), "old");
  ASSERT_EQ(::symlink("real.xml", path("link.xml").c_str()), 0);
  ASSERT_TRUE(saved(path("link.xml"), writeSample));
  struct stat info {};
  ASSERT_EQ(::lstat(path("link.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(readFile(path("real.xml")).find("<answer>42</answer>"), std::string::npos);
  EXPECT_EQ(entries(), (std::set<std::string>{"link.xml", "real.xml"}));
}

TEST_F(SaveParameterFile, CreatesTheFileADanglingLinkNames) {
  ASSERT_EQ(::symlink("new.xml", path("link.xml").c_str()), 0);
  ASSERT_TRUE(saved(path("link.xml"), writeSample));
  EXPECT_NE(readFile(path("new.xml")).find("<answer>42</answer>"), std::string::npos);
}

TEST_F(SaveParameterFile, KeepsThePermissionBitsOfAnExistingFile) {
  writeFile(path("p.xml"), "old");
  ASSERT_EQ(::chmod(path("p.xml").c_str(), 0640), 0);
  ASSERT_TRUE(saved(path("p.xml"), writeSample));
  struct stat info {};
  ASSERT_EQ(::stat(path("p.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The directory is writable, so only the file's own permission stops a replacement by rename. As root,
// the attempt runs in a child that has given up root.
TEST_F(SaveParameterFile, RefusesAFileThatCannotBeOpenedForWriting) {
  writeFile(path("p.xml"), "old");
  ASSERT_EQ(::chmod(path("p.xml").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const auto attempt = [&] { return saved(path("p.xml"), writeSample); };
  if (::geteuid() != 0) {
    EXPECT_FALSE(attempt());
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(attempt() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: replaced a read-only file, 2: setuid failed";
  }
  EXPECT_EQ(readFile(path("p.xml")), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"p.xml"});
}

TEST_F(SaveParameterFile, WritesIntoDevicesInsteadOfReplacingThem) {
  EXPECT_TRUE(saved("/dev/null", writeSample));
  EXPECT_FALSE(saved("/dev/full", writeSample)) << "a device that refuses the bytes";
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(SaveParameterFile, WritesIntoAFifoThatHasAReader) {
  ASSERT_EQ(::mkfifo(path("pipe.xml").c_str(), 0600), 0);
  const int reader = ::open(path("pipe.xml").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(saved(path("pipe.xml"), writeSample));
  char received[4096] = {};
  ASSERT_GT(::read(reader, received, sizeof(received) - 1), 0);
  ::close(reader);
  EXPECT_NE(std::string(received).find("<answer>42</answer>"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path("pipe.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SaveParameterFile, AnExceptionWhileSerialisingLeavesTheFileAlone) {
  writeFile(path("p.xml"), "old");
  EXPECT_THROW(camarm::saveParameterFile(path("p.xml"),
                                         [](cv::FileStorage &fs) {
                                           fs << "a" << 1;
                                           CV_Error(cv::Error::StsBadArg, "writer failed");
                                         }),
               cv::Exception);
  EXPECT_EQ(readFile(path("p.xml")), "old");
  EXPECT_EQ(entries(), std::set<std::string>{"p.xml"});
}

// A process whose file size limit is below the document's size stands in for a full disk.
TEST_F(SaveParameterFile, AFullDiskFailsAndKeepsTheOldFile) {
  const std::string target = path("big.yml");
  writeFile(target, "%YAML:1.0\n---\nold: 1\n");
  const std::string before = readFile(target);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const cv::Mat big(200, 200, CV_64F, cv::Scalar(3.14159));
    const bool ok = saved(target, [&](cv::FileStorage &fs) { fs << "big" << big; });
    ::_exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the save must report the failure";
  EXPECT_EQ(readFile(target), before);
  EXPECT_EQ(entries(), std::set<std::string>{"big.yml"});
}

}  // namespace
