// SPDX-License-Identifier: Apache-2.0
// The fixture of the parameter file tests, a fresh directory per test, and the shared helpers they use.
#ifndef CAMARM_PARAMS_TEST_SUPPORT_HPP
#define CAMARM_PARAMS_TEST_SUPPORT_HPP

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

#endif  // CAMARM_PARAMS_TEST_SUPPORT_HPP
