// SPDX-License-Identifier: Apache-2.0
// Standard output captured into a string, for tests that check the lines a library writes.
#ifndef CAMARM_TEST_SUPPORT_CAPTURED_STDOUT_HPP
#define CAMARM_TEST_SUPPORT_CAPTURED_STDOUT_HPP

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace camarm::test {

// The lines of `text`, without their newlines; a last line without a newline counts too.
std::vector<std::string> splitLines(const std::string &text);

// Redirects std::cout into a string for the lifetime of the object.
class CapturedStdout {
 public:
  CapturedStdout() : m_pPrevious(std::cout.rdbuf(m_buffer.rdbuf())) {}
  ~CapturedStdout() { std::cout.rdbuf(m_pPrevious); }
  CapturedStdout(const CapturedStdout &) = delete;
  CapturedStdout &operator=(const CapturedStdout &) = delete;

  std::string text() const { return m_buffer.str(); }
  std::vector<std::string> lines() const { return splitLines(m_buffer.str()); }

 private:
  std::ostringstream m_buffer;
  std::streambuf *m_pPrevious;
};

}  // namespace camarm::test

#endif  // CAMARM_TEST_SUPPORT_CAPTURED_STDOUT_HPP
