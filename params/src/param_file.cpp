#include "camarm/param_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The storage layer picks the syntax from the file name; in memory it takes the name as a hint only.
std::string serialise(const std::string &path, const DocumentWriter &write) {
  std::string hint = baseNameOf(path);
  if (isCompressedName(hint)) hint.resize(hint.size() - 3);
  cv::FileStorage storage(hint, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  write(storage);
  return storage.releaseAndGetString();
}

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

bool writeAll(int fd, const std::string &bytes) {
  const char *data = bytes.data();
  std::size_t left = bytes.size();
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

bool replaceAtomically(const std::string &target, const mode_t *keepMode, const std::string &bytes) {
  std::string temporaryPath;
  const int fd = createTemporaryBeside(target, keepMode, temporaryPath);
  if (fd < 0) return false;
  bool complete = writeAll(fd, bytes) && ::fsync(fd) == 0;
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
bool writeInto(const std::string &path, const std::string &bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  return (::close(fd) == 0) && written;
}

}  // namespace

bool saveParameterFile(const std::string &path, const DocumentWriter &write) {
  std::string bytes = serialise(path, write);
  if (isCompressedName(path)) {
    std::string compressed;
    if (!gzipCompress(bytes, compressed)) return false;
    bytes.swap(compressed);
  }

  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return writeInto(path, bytes);
    if (::access(path.c_str(), W_OK) != 0) return false;
    return replaceAtomically(resolveLinks(path), &info.st_mode, bytes);
  }
  if (path.empty()) return false;
  return replaceAtomically(resolveLinks(path), nullptr, bytes);
}

}  // namespace camarm
