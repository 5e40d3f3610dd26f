// SPDX-License-Identifier: Apache-2.0
// The atomic save of a parameter file (see saveParameterFile in camarm/param_file.hpp).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <string_view>
#include <vector>

#include "atomic_save.hpp"
#include "camarm/param_file.hpp"
#include "descriptor.hpp"
#include "document_input.hpp"

namespace camarm {
namespace {

using detail::cannotOpen;
using detail::Descriptor;
using detail::systemErrorText;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on a path

FileResult systemFailure(int error) {
  return cannotOpen(systemErrorText(error));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string directoryOf(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The storage layer picks the syntax from the file name; compression is done here.
std::string formatHint(const std::string &path) {
  std::string hint = baseNameOf(path);
  if (endsWith(hint, ".gz")) hint.resize(hint.size() - 3);
  return hint;
}

std::string serialise(const std::string &path, const DocumentWriter &write) {
  cv::FileStorage storage(formatHint(path), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  write(storage);
  return storage.releaseAndGetString();
}

// A gzip stream, as the storage layer reads files whose name ends in ".gz".
bool gzipCompress(const std::string &plain, std::string &compressed) {
  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  compressed.resize(deflateBound(&stream, static_cast<uLong>(plain.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef *>(&compressed[0]);
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END;
}

// 0 when every byte reached the file, else the error.
int writeAll(int fd, const std::string &bytes) {
  constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, std::min(kMaxWrite, bytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// The file a save replaces: a symbolic link is followed so that the link itself survives, a dangling
// one names the file to create. Empty with `error` set when the chain loops or cannot be read.
std::string resolveLinks(const std::string &path, int &error) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      error = errno;
      return {};
    }
    if (!S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof(target) - 1);
    if (length < 0) {
      error = errno;
      return {};
    }
    target[length] = '\0';
    current = target[0] == '/' ? std::string(target) : directoryOf(current) + "/" + target;
  }
  error = ELOOP;
  return {};
}

// A temporary file is named `.param-<pid>-XXXXXX.tmp`: short, so that a target name of any valid length
// can be replaced, and carrying the saving process's id, so that a later save can tell the leftover of a
// killed save from a temporary still being written. Earlier versions named it `.param-XXXXXXXX.tmp`
// (eight letters or digits), which says nothing of its process: such a file is never removed, since
// it may belong to a save of an older program that is still running.
constexpr std::string_view kTemporaryPrefix = ".param-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 6;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string temporaryName() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string name = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) name += kAlphabet[pick(random)];
  return name + std::string(kTemporarySuffix);
}

// The process id in a temporary file's name; 0 for any other name. Only the exact form above counts,
// so that no file of the user's that merely resembles it is ever touched, and no id outside the range
// of process ids reaches kill(), where 0 and negative numbers name process groups.
pid_t temporaryOwner(std::string_view name) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix || !endsWith(name, kTemporarySuffix))
    return 0;
  name = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const std::string_view::size_type dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || name[0] == '0') return 0;
  const std::string_view random = name.substr(dash + 1);
  if (random.size() != kTemporaryRandomLength ||
      random.find_first_not_of(std::string_view(kAlphabet, sizeof(kAlphabet) - 1)) != std::string_view::npos)
    return 0;
  long pid = 0;
  for (const char digit : name.substr(0, dash)) {
    if (digit < '0' || digit > '9') return 0;
    pid = pid * 10 + (digit - '0');
  }
  return static_cast<pid_t>(pid);  // at most nine digits: within pid_t
}

// EPERM says the process exists under another user; only ESRCH says it is gone.
bool processExists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A saver holds an exclusive lock on its temporary file for as long as it has it open, and a process
// that ends releases its locks, however it ends. The lock speaks for savers whose process id means
// nothing here: a process of another pid namespace or another host sharing the directory.
bool lockTemporary(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when no process holds the lock of the file `name`, a regular file. Opened for reading, or for
// writing where it cannot be read (a target's permission bits may allow only that); nothing is written.
bool abandoned(int directory, const std::string &name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor fd(::openat(directory, name.c_str(), O_RDONLY | kFlags));
  if (!fd.valid() && errno == EACCES) fd = Descriptor(::openat(directory, name.c_str(), O_WRONLY | kFlags));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) == 0;
}

// Removes the temporary files that killed saves left in the directory: those whose process is gone and
// whose lock nobody holds. Best effort: a directory that cannot be listed, or a file that cannot be
// opened or removed, stays as it is and the save goes on. Any save in the directory cleans it, since
// the short name does not say which target a temporary was for.
void removeLeftovers(int directory) {
  const int listingFd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return;
  DIR *listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent *entry = ::readdir(listing)) {
    const pid_t owner = temporaryOwner(entry->d_name);
    if (owner > 0 && !processExists(owner)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string &name : candidates) {
    if (abandoned(directory, name)) (void)::unlinkat(directory, name.c_str(), 0);
  }
}

// The old file's permission bits always, its owner and group where this process may set them.
void takeOverAttributes(int fd, const struct stat *old) {
  if (old == nullptr) return;
  if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
  (void)::fchmod(fd, old->st_mode & 07777);
}

// Gives the unnamed file `fd` the name `name` in `directory`; false with errno set when it cannot.
bool linkUnnamed(int fd, int directory, const std::string &name) {
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, own.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0;  // no /proc: needs privilege
}

class Replacement {
 public:
  Replacement(int directory, std::string name) : m_iDirectory(directory), m_sName(std::move(name)) {}
  ~Replacement() {
    if (!m_sTemporary.empty()) ::unlinkat(m_iDirectory, m_sTemporary.c_str(), 0);
  }

  // Writes `bytes` into a new file of the directory and puts it in place of the target. The rename
  // follows the naming at once: a save killed in between is the only one that leaves a file behind.
  FileResult run(const std::string &bytes, const struct stat *old, bool allowUnnamed) {
    Descriptor fd(allowUnnamed ? ::openat(m_iDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1);
    const bool unnamed = fd.valid();
    if (!unnamed) {
      if (allowUnnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return systemFailure(errno);
      fd = createNamed();
      if (!fd.valid()) return systemFailure(errno);
    } else {
      (void)lockTemporary(fd.get());  // before it has a name; without locks the process id alone protects it
    }
    takeOverAttributes(fd.get(), old);
    if (const int error = writeAll(fd.get(), bytes)) return systemFailure(error);
    if (::fsync(fd.get()) != 0) return systemFailure(errno);
    if (unnamed && !nameUnnamed(fd.get(), old == nullptr)) return systemFailure(errno);
    if (!m_sTemporary.empty()) {
      if (::renameat(m_iDirectory, m_sTemporary.c_str(), m_iDirectory, m_sName.c_str()) != 0)
        return systemFailure(errno);
      m_sTemporary.clear();
    }
    if (!fd.close()) return systemFailure(errno);
    (void)::fsync(m_iDirectory);  // best effort: the rename is atomic already
    return {};
  }

 private:
  // The file is locked only once it exists. A save of another pid namespace may remove it in between,
  // taking it for a leftover; the link count shows that, and another name is taken.
  Descriptor createNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporaryName();
      Descriptor fd(::openat(m_iDirectory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd.valid()) {
        if (errno != EEXIST) break;
        continue;
      }
      m_sTemporary = name;
      struct stat info {};
      if (!lockTemporary(fd.get()) || ::fstat(fd.get(), &info) != 0 || info.st_nlink > 0) return fd;
      m_sTemporary.clear();
    }
    return Descriptor();
  }

  // A new target is linked under its own name at once; an existing one is replaced by a rename.
  bool nameUnnamed(int fd, bool newTarget) {
    if (newTarget && linkUnnamed(fd, m_iDirectory, m_sName)) return true;
    if (newTarget && errno != EEXIST) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporaryName();
      if (linkUnnamed(fd, m_iDirectory, name)) {
        m_sTemporary = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int m_iDirectory;
  std::string m_sName;
  std::string m_sTemporary;  // a named file of this save, removed unless it became the target
};

FileResult replaceAtomically(const std::string &target, const struct stat *old, const std::string &bytes,
                             bool allowUnnamed) {
  const Descriptor directory(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return systemFailure(errno);
  removeLeftovers(directory.get());
  Replacement replacement(directory.get(), baseNameOf(target));
  return replacement.run(bytes, old, allowUnnamed);
}

// Devices and FIFOs cannot be replaced by a rename; their bytes go straight in. A FIFO opens at once
// only while a reader has it open.
FileResult writeInto(const std::string &path, const struct stat &info, const std::string &bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENXIO && S_ISFIFO(info.st_mode)) return cannotOpen("no process reads from the FIFO");
    return systemFailure(errno);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (const int error = writeAll(fd.get(), bytes)) return systemFailure(error);
  if (!fd.close()) return systemFailure(errno);
  return {};
}

FileResult store(const std::string &path, const std::string &bytes, bool allowUnnamed) {
  if (path.empty()) return systemFailure(ENOENT);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return writeInto(path, info, bytes);
    if (::access(path.c_str(), W_OK) != 0) return systemFailure(errno);
    // access() lets root write anything; a file without a single write bit is read-only for root too.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return systemFailure(EACCES);
  } else if (errno != ENOENT && errno != ELOOP) {
    return systemFailure(errno);
  }
  int error = 0;
  const std::string target = resolveLinks(path, error);
  if (target.empty()) return systemFailure(error);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  return replaceAtomically(target, exists ? &old : nullptr, bytes, allowUnnamed);
}

}  // namespace

namespace detail {

FileResult saveParameterFile(const std::string &path, const DocumentWriter &write, TemporaryFile temporary) {
  const bool allowUnnamed = temporary == TemporaryFile::UnnamedWherePossible;
  const std::string text = serialise(path, write);
  if (!endsWith(path, ".gz")) return store(path, text, allowUnnamed);
  std::string compressed;
  if (!gzipCompress(text, compressed)) return cannotOpen("the document could not be compressed");
  return store(path, compressed, allowUnnamed);
}

}  // namespace detail

FileResult saveParameterFile(const std::string &path, const DocumentWriter &write) {
  return detail::saveParameterFile(path, write, detail::TemporaryFile::UnnamedWherePossible);
}

}  // namespace camarm
