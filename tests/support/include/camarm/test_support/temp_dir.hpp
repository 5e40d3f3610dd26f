// SPDX-License-Identifier: Apache-2.0
// A temporary directory that takes everything in it along when it goes, and whole-file reads and writes.
#ifndef CAMARM_TEST_SUPPORT_TEMP_DIR_HPP
#define CAMARM_TEST_SUPPORT_TEMP_DIR_HPP

#include <set>
#include <string>

namespace camarm::test {

// A fresh directory /tmp/camarm-TAG-XXXXXX, removed with its contents by the destructor. It is under
// /tmp, which every user can reach, so that a test may go on in a child that has given up root.
// Throws std::system_error when the directory cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string &tag = "test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return m_sPath; }
  // The path of `name` in the directory (the file is not made).
  std::string file(const std::string &name) const { return m_sPath + "/" + name; }
  // The names in the directory, so a test can see that nothing was left behind.
  std::set<std::string> entries() const;

 private:
  std::string m_sPath;
};

// The whole file, "" when it cannot be read.
std::string readFile(const std::string &path);
// Replaces the file with `content`.
void writeFile(const std::string &path, const std::string &content);

}  // namespace camarm::test

#endif  // CAMARM_TEST_SUPPORT_TEMP_DIR_HPP
