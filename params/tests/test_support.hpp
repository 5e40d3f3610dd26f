// SPDX-License-Identifier: Apache-2.0
// The fixture of the parameter file tests, a fresh directory per test, and the shared helpers they use.
#ifndef CAMARM_PARAMS_TEST_SUPPORT_HPP
#define CAMARM_PARAMS_TEST_SUPPORT_HPP

#include <sys/types.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/temp_dir.hpp"

using camarm::test::CapturedStdout;
using camarm::test::readFile;
using camarm::test::writeFile;

class ScratchDir : public ::testing::Test {
 protected:
  std::string path(const std::string &name) const { return m_dir.file(name); }
  std::set<std::string> entries() const { return m_dir.entries(); }

  camarm::test::TempDir m_dir{"params"};
};

// True when `name` is the temporary file a save of process `pid` names: `.param-<pid>-XXXXXX.tmp`.
inline bool isTemporaryOf(const std::string &name, pid_t pid) {
  const std::string prefix = ".param-" + std::to_string(pid) + "-";
  return name.size() == prefix.size() + 6 + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// What a save killed by SIGKILL in process `pid` may leave beside its target `file` in `names`: at
// most its own temporary file.
inline void expectAtMostTheTemporaryOf(pid_t pid, std::set<std::string> names, const std::string &file) {
  EXPECT_EQ(names.erase(file), 1u) << file << " is gone";
  EXPECT_LE(names.size(), 1u);
  for (const std::string &name : names) EXPECT_TRUE(isTemporaryOf(name, pid)) << name;
}

#endif  // CAMARM_PARAMS_TEST_SUPPORT_HPP
