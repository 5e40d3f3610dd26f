// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/output_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace camarm::vision {
namespace {

// "out/a.xml" gives "out" and "a.xml" gives ".". For "/a.xml" the part before the slash is empty,
// so the root is returned by name.
std::string directoryOf(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Tests the path without creating or opening the file, and the first failing test supplies the
// reason. A file that does not exist yet passes if its directory can be written to and searched.
// The answer holds only for the moment of the call, so the save itself can still fail.
bool canCreateOutputFile(const std::string &path, std::ostream &out) {
  const std::string directory = directoryOf(path);
  struct stat info {};
  std::string reason;
  if (path.empty() || path.back() == '/')
    reason = "not a file name";
  else if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    reason = "the directory " + directory + " does not exist";
  else if (::access(directory.c_str(), W_OK | X_OK) != 0)
    reason = "the directory " + directory + " is not writable";
  else if (::stat(path.c_str(), &info) == 0 &&
           (::access(path.c_str(), W_OK) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))
    reason = "the file is not writable";  // read-only for root too, as the save treats it
  if (reason.empty()) return true;
  out << "[ERROR] Cannot write the file " << path << ": " << reason << " !" << std::endl;
  return false;
}

// Returns whether the save succeeded, so a caller can report and branch in one step;
// `result.reason` is printed only on failure.
bool reportSave(const camarm::FileResult &result, const char *what, const std::string &path, std::ostream &out) {
  if (result.done()) {
    out << "[INFO] " << what << " saved to file: " << path << std::endl;
    return true;
  }
  out << "[ERROR] " << what << " could not be saved to file: " << path << " !" << std::endl;
  out << "[ERROR] Reason: " << result.reason << std::endl;
  return false;
}

}  // namespace camarm::vision
