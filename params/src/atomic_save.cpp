// SPDX-License-Identifier: Apache-2.0
// The atomic save of a parameter file (see saveParameterFile in camarm/param_file.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <string_view>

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

// A short name, so that a target name of any valid length can be replaced.
std::string temporaryName() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string name = ".param-";
  for (int i = 0; i < 8; ++i) name += kAlphabet[pick(random)];
  return name + ".tmp";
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
  Descriptor createNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporaryName();
      const int fd = ::openat(m_iDirectory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        m_sTemporary = name;
        return Descriptor(fd);
      }
      if (errno != EEXIST) break;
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
