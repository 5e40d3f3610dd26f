// SPDX-License-Identifier: Apache-2.0
#include "camarm/test_support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace camarm::test {

// Makes a uniquely named directory for a test and deletes it with the object; the file helpers
// beside it work on any path.
TempDir::TempDir(const std::string &tag) {
  std::string pattern = "/tmp/camarm-" + tag + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  m_sPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing from the destructor.
  std::filesystem::remove_all(m_sPath, ignored);
}

std::set<std::string> TempDir::entries() const {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(m_sPath, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string &path, const std::string &content) {
  // The temporary stream closes at the end of the statement, flushing the content before the
  // function returns.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace camarm::test
