// Small helpers of the ServoBus tests: captured standard output and names of table cases.
#ifndef CAMARM_SERVO_TESTS_TEST_SUPPORT_HPP
#define CAMARM_SERVO_TESTS_TEST_SUPPORT_HPP

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Captures std::cout into a string for the lifetime of the object, so tests can check log lines.

class CapturedStdout {
 public:
  CapturedStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CapturedStdout() { std::cout.rdbuf(previous_); }
  CapturedStdout(const CapturedStdout &) = delete;
  CapturedStdout &operator=(const CapturedStdout &) = delete;

  std::string text() const { return buffer_.str(); }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(buffer_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream buffer_;
  std::streambuf *previous_;
};

// Test name of a table row that carries a `name` member.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &row) {
  return row.param.name;
}

#endif  // CAMARM_SERVO_TESTS_TEST_SUPPORT_HPP
