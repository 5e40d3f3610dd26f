#include "camarm/param_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>

namespace camarm {
namespace {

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

// The storage layer picks the syntax from the file name; asking it with an empty in-memory document
// keeps that choice its own.
int formatFor(const std::string &path) {
  std::string hint = baseNameOf(path);
  if (isCompressedName(hint)) hint.resize(hint.size() - 3);
  cv::FileStorage probe(hint, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  const std::string header = probe.releaseAndGetString();
  if (header.rfind("<?xml", 0) == 0) return cv::FileStorage::FORMAT_XML;
  if (header.rfind("{", 0) == 0) return cv::FileStorage::FORMAT_JSON;
  return cv::FileStorage::FORMAT_YAML;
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

 private:
  int fd_;
};

// The complete bytes of one document, serialised before anything touches the target.
//
// The storage layer writes into an anonymous in-memory file (through its /proc/self/fd name) at the
// speed of a plain file write; its own string buffer costs about 10% more, so it serves only where no
// in-memory file can be made.
class SerialisedDocument {
 public:
  SerialisedDocument(const std::string &path, const DocumentWriter &write) {
    if (!serialiseToMemoryFile(path, write)) serialiseToString(path, write);
  }
  ~SerialisedDocument() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
  }
  SerialisedDocument(const SerialisedDocument &) = delete;
  SerialisedDocument &operator=(const SerialisedDocument &) = delete;

  // False when the storage layer may have been cut short (its writes report no errors).
  bool complete() const { return complete_; }
  const char *data() const { return mapping_ != nullptr ? static_cast<const char *>(mapping_) : text_.data(); }
  std::size_t size() const { return mapping_ != nullptr ? size_ : text_.size(); }

 private:
  bool serialiseToMemoryFile(const std::string &path, const DocumentWriter &write) {
    memoryFile_ = std::make_unique<Descriptor>(::memfd_create("camarm-param-file", MFD_CLOEXEC));
    if (memoryFile_->get() < 0) return false;
    const std::string name = "/proc/self/fd/" + std::to_string(memoryFile_->get());
    {
      cv::FileStorage storage(name, cv::FileStorage::WRITE | formatFor(path));
      if (!storage.isOpened()) return false;
      write(storage);
      storage.release();
    }
    struct stat info {};
    if (::fstat(memoryFile_->get(), &info) != 0) return false;
    size_ = static_cast<std::size_t>(info.st_size);
    complete_ = !reachesFileSizeLimit(size_);
    if (size_ == 0) return true;
    void *mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, memoryFile_->get(), 0);
    if (mapping == MAP_FAILED) return false;
    mapping_ = mapping;
    return true;
  }

  void serialiseToString(const std::string &path, const DocumentWriter &write) {
    size_ = 0;
    complete_ = true;
    std::string hint = baseNameOf(path);
    if (isCompressedName(hint)) hint.resize(hint.size() - 3);
    cv::FileStorage storage(hint, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    write(storage);
    text_ = storage.releaseAndGetString();
  }

  // Writes into the in-memory file fail silently only where they would pass the process's file size limit.
  static bool reachesFileSizeLimit(std::size_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= limit.rlim_cur;
  }

  std::unique_ptr<Descriptor> memoryFile_;
  void *mapping_ = nullptr;
  std::size_t size_ = 0;
  bool complete_ = false;
  std::string text_;
};

// A gzip stream, as the storage layer reads (and writes) files whose name ends in ".gz".
bool gzipCompress(const char *plain, std::size_t size, std::string &compressed) {
  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  compressed.resize(deflateBound(&stream, static_cast<uLong>(size)) + 32);
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef *>(&compressed[0]);
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END;
}

bool writeAll(int fd, const char *data, std::size_t left) {
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes a new file in chunks and starts the writeback of each one at once, so that the disk works
// while the rest is copied and the closing fsync has little left to wait for.
bool writeAllAndStartWriteback(int fd, const char *data, std::size_t size) {
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  for (std::size_t offset = 0; offset < size; offset += kChunk) {
    const std::size_t length = std::min(kChunk, size - offset);
    if (!writeAll(fd, data + offset, length)) return false;
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }
  return true;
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
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // best effort: the rename is already atomic, this only makes it durable sooner
  ::close(fd);
}

bool replaceAtomically(const std::string &target, const mode_t *keepMode, const char *data, std::size_t size) {
  std::string temporaryPath;
  const int fd = createTemporaryBeside(target, keepMode, temporaryPath);
  if (fd < 0) return false;
  bool complete = writeAllAndStartWriteback(fd, data, size) && ::fsync(fd) == 0;
  complete = (::close(fd) == 0) && complete;
  if (complete) complete = ::rename(temporaryPath.c_str(), target.c_str()) == 0;
  if (!complete) {
    ::unlink(temporaryPath.c_str());
    return false;
  }
  syncDirectory(directoryOf(target));
  return true;
}

// Devices and FIFOs cannot be replaced by a rename; their bytes go straight in.
bool writeInto(const std::string &path, const char *data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAll(fd, data, size);
  return (::close(fd) == 0) && written;
}

}  // namespace

bool saveParameterFile(const std::string &path, const DocumentWriter &write) {
  const SerialisedDocument document(path, write);
  if (!document.complete()) return false;
  const char *data = document.data();
  std::size_t size = document.size();
  std::string compressed;
  if (isCompressedName(path)) {
    if (!gzipCompress(data, size, compressed)) return false;
    data = compressed.data();
    size = compressed.size();
  }

  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return writeInto(path, data, size);
    if (::access(path.c_str(), W_OK) != 0) return false;
    return replaceAtomically(resolveLinks(path), &info.st_mode, data, size);
  }
  if (path.empty()) return false;
  return replaceAtomically(resolveLinks(path), nullptr, data, size);
}

}  // namespace camarm
