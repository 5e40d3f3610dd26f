#include "camarm/param_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace camarm {
namespace {

// Large files are written in chunks whose writeback starts at once, so that the disk works while the
// rest is copied and the closing fsync has little left to wait for.
constexpr std::size_t kChunk = std::size_t{4} << 20;

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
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

bool isCompressedName(const std::string &path) { return endsWith(path, ".gz"); }

// The name the storage layer sees when it only has to pick the syntax (compression is done here).
std::string formatHint(const std::string &path) {
  std::string hint = baseNameOf(path);
  if (isCompressedName(hint)) hint.resize(hint.size() - 3);
  return hint;
}

// The storage layer picks the syntax from the file name; asking it with an empty in-memory document
// keeps that choice its own.
int formatFor(const std::string &path) {
  cv::FileStorage probe(formatHint(path), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  const std::string header = probe.releaseAndGetString();
  if (header.rfind("<?xml", 0) == 0) return cv::FileStorage::FORMAT_XML;
  if (header.rfind("{", 0) == 0) return cv::FileStorage::FORMAT_JSON;
  return cv::FileStorage::FORMAT_YAML;
}

void startWriteback(int fd, std::size_t offset, std::size_t length) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool writeAll(int fd, const char *data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = ::write(fd, data + done, std::min(kChunk, size - done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    startWriteback(fd, done, static_cast<std::size_t>(written));
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the result: a deferred write error can surface only here.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The complete bytes of one document, serialised before anything touches the target.
//
// The storage layer writes into an anonymous in-memory file (through its /proc/self/fd name) at the
// speed of a plain file write, and the kernel copies that file to the target; the storage layer's own
// string buffer costs about 10% more, so it serves only where no in-memory file can be made.
class SerialisedDocument {
 public:
  SerialisedDocument(const std::string &path, const DocumentWriter &write) {
    if (!serialiseToMemoryFile(path, write)) serialiseToString(path, write);
  }

  // False when the storage layer may have been cut short (its own writes report no errors).
  bool complete() const { return complete_; }

  bool copyTo(int fd) const {
    return memoryFile_.get() >= 0 ? sendAll(fd) : writeAll(fd, text_.data(), text_.size());
  }

  std::string text() const {
    if (memoryFile_.get() < 0) return text_;
    std::string bytes(size_, '\0');
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t n = ::pread(memoryFile_.get(), &bytes[done], size_ - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

 private:
  bool serialiseToMemoryFile(const std::string &path, const DocumentWriter &write) {
    const int fd = ::memfd_create("camarm-param-file", MFD_CLOEXEC);
    if (fd < 0) return false;
    memoryFile_.reset(fd);
    {
      cv::FileStorage storage("/proc/self/fd/" + std::to_string(fd), cv::FileStorage::WRITE | formatFor(path));
      if (!storage.isOpened()) return false;
      write(storage);
      storage.release();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    size_ = static_cast<std::size_t>(info.st_size);
    complete_ = !reachesFileSizeLimit(size_);
    return true;
  }

  void serialiseToString(const std::string &path, const DocumentWriter &write) {
    memoryFile_.reset(-1);
    cv::FileStorage storage(formatHint(path), cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    write(storage);
    text_ = storage.releaseAndGetString();
    complete_ = true;
  }

  bool sendAll(int fd) const {
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < size_) {
      const std::size_t start = static_cast<std::size_t>(offset);
      const ssize_t sent = ::sendfile(fd, memoryFile_.get(), &offset, std::min(kChunk, size_ - start));
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      startWriteback(fd, start, static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Writes into the in-memory file fail silently only where they would pass the process's file size limit.
  static bool reachesFileSizeLimit(std::size_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= limit.rlim_cur;
  }

  Descriptor memoryFile_;
  std::size_t size_ = 0;
  bool complete_ = false;
  std::string text_;
};

// Writes the bytes of the document into an open file and reports whether all of them got there.
using Emitter = std::function<bool(int fd)>;

// A gzip stream, as the storage layer reads (and writes) files whose name ends in ".gz".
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

// The file a save must replace: symbolic links are followed so that the link itself survives.
std::string resolveLinks(const std::string &path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  // A dangling link names a file to be created; follow the chain by hand.
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof(target) - 1);
    if (length <= 0) return current;
    target[length] = '\0';
    current = target[0] == '/' ? std::string(target) : directoryOf(current) + "/" + target;
  }
  return current;
}

// Creates a new, empty file beside `target` whose name ends in the target's own name (and so keeps its
// suffix). The mode is that of a new file (umask applies) unless `keepMode` names the old file's bits.
int createTemporaryBeside(const std::string &target, const mode_t *keepMode, std::string &temporaryPath) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  const std::string directory = directoryOf(target);
  const std::string name = baseNameOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag(8, 'x');
    for (char &c : tag) c = kAlphabet[pick(random)];
    temporaryPath = directory + "/." + tag + "~" + name;
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (keepMode != nullptr) (void)::fchmod(fd, *keepMode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void syncDirectory(const std::string &directory) {
  const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());  // best effort: the rename is atomic already
}

bool replaceAtomically(const std::string &target, const mode_t *keepMode, const Emitter &emit) {
  std::string temporaryPath;
  Descriptor fd(createTemporaryBeside(target, keepMode, temporaryPath));
  if (fd.get() < 0) return false;
  bool complete = emit(fd.get()) && ::fsync(fd.get()) == 0;
  complete = fd.close() && complete;
  if (complete) complete = ::rename(temporaryPath.c_str(), target.c_str()) == 0;
  if (!complete) {
    ::unlink(temporaryPath.c_str());
    return false;
  }
  syncDirectory(directoryOf(target));
  return true;
}

// Devices and FIFOs cannot be replaced by a rename; their bytes go straight in.
bool writeInto(const std::string &path, const Emitter &emit) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return false;
  const bool written = emit(fd.get());
  return fd.close() && written;
}

bool store(const std::string &path, const Emitter &emit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return writeInto(path, emit);
    if (::access(path.c_str(), W_OK) != 0) return false;
    return replaceAtomically(resolveLinks(path), &info.st_mode, emit);
  }
  if (path.empty()) return false;
  return replaceAtomically(resolveLinks(path), nullptr, emit);
}

}  // namespace

bool saveParameterFile(const std::string &path, const DocumentWriter &write) {
  const SerialisedDocument document(path, write);
  if (!document.complete()) return false;
  if (!isCompressedName(path)) return store(path, [&](int fd) { return document.copyTo(fd); });
  std::string compressed;
  if (!gzipCompress(document.text(), compressed)) return false;
  return store(path, [&](int fd) { return writeAll(fd, compressed.data(), compressed.size()); });
}

}  // namespace camarm
