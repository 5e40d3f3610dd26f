// SPDX-License-Identifier: Apache-2.0
#include "camarm/test_support/captured_stdout.hpp"

namespace camarm::test {

// Splits text with std::getline, so blank lines stay as empty strings and empty text gives no
// lines.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace camarm::test
