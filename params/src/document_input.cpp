// SPDX-License-Identifier: Apache-2.0
#include "document_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>

#include "document_bounds.hpp"

namespace camarm::detail {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr char kStandardInput[] = "/dev/stdin";

// A reading buffer, not cleared first: small files are read often and should not pay for a large one.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : m_pBytes(new unsigned char[size]), m_uSize(size) {}
  unsigned char *data() { return m_pBytes.get(); }
  char *chars() { return reinterpret_cast<char *>(m_pBytes.get()); }
  std::size_t size() const { return m_uSize; }

 private:
  std::unique_ptr<unsigned char[]> m_pBytes;
  std::size_t m_uSize;
};

// Receives the document's bytes piece by piece; false stops the reading.
using Sink = std::function<bool(const char *data, std::size_t size)>;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWithSignature(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, 5) == "%YAML" || text.substr(0, 1) == "{" || text.substr(0, 5) == "<?xml";
}

const char *describeNonRegular(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

std::string sizeText(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

FileResult readFailure(int error) {
  return cannotOpen("reading failed: " + systemErrorText(error));
}

// The file's bytes from the start, in pieces.
FileResult readPlain(int fd, const Sink &sink, std::size_t expectedSize) {
  Buffer buffer(std::min(kChunk, expectedSize + 1));
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.chars(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailure(errno);
    if (n == 0) return {};
    offset += n;
    if (!sink(buffer.chars(), static_cast<std::size_t>(n))) return {};
  }
}

// The inflated bytes of a gzip file, in pieces, so that a stop of the sink ends the inflation. Members
// follow one another as in a concatenated file; bytes after the last member are ignored.
FileResult readInflated(int fd, const Sink &sink) {
  z_stream stream{};
  constexpr int kGzipWindowBits = 15 + 16;
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return cannotParse("the compressed file cannot be inflated");
  const std::unique_ptr<z_stream, int (*)(z_stream *)> cleanup(&stream, inflateEnd);
  Buffer in(kChunk), out(kChunk);
  off_t offset = 0;
  bool ended = false;  // at the end of a member
  for (;;) {
    if (stream.avail_in == 0) {
      const ssize_t n = ::pread(fd, in.data(), in.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return readFailure(errno);
      if (n == 0) return ended ? FileResult{} : cannotParse("the compressed file ends early");
      offset += n;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    if (ended) {
      if (stream.next_in[0] != 0x1f) return {};
      inflateReset(&stream);
      ended = false;
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    if (produced > 0 && !sink(out.chars(), produced)) return {};
    if (status == Z_STREAM_END) {
      ended = true;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
      return cannotParse(std::string("the compressed file is damaged: ") + (stream.msg ? stream.msg : "bad data"));
    }
  }
}

// A pipe or terminal behind /dev/stdin: read to its end once, keeping the text.
FileResult readStream(int fd, const Sink &sink) {
  Buffer buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.chars(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailure(errno);
    if (n == 0) return {};
    if (!sink(buffer.chars(), static_cast<std::size_t>(n))) return {};
  }
}

bool isGzipFile(int fd, const std::string &path) {
  unsigned char magic[2] = {0, 0};
  return endsWith(path, ".gz") && ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Feeds `bounds` and notes the first bytes; stops at the first broken bound.
Sink scanningSink(DocumentBounds &bounds, std::string &start) {
  return [&bounds, &start](const char *data, std::size_t size) {
    if (start.size() < 8) start.append(data, std::min(size, 8 - start.size()));
    return bounds.feed(data, size);
  };
}

FileResult boundsResult(DocumentBounds &bounds, FileResult read) {
  if (!read.done()) return read;
  if (!bounds.finish()) return cannotParse(bounds.reason());
  return {};
}

// The storage layer reads the file through the descriptor already open, so it parses the very bytes
// that were checked even if the name is replaced meanwhile.
std::string pathOfOpenFile(int fd, const std::string &path) {
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  return ::access(own.c_str(), R_OK) == 0 ? own : path;
}

FileResult openRegular(const std::string &path, const struct stat &info, OpenedDocument &document,
                       const DocumentLimits &limits) {
  if (static_cast<std::size_t>(info.st_size) > limits.maxBytes)
    return cannotParse("the document is larger than " + sizeText(limits.maxBytes));
  const int fd = document.file.get();
  const bool compressed = isGzipFile(fd, path);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const auto read = [&](const Sink &sink) { return compressed ? readInflated(fd, sink) : readPlain(fd, sink, size); };

  // First pass: the bounds, without keeping the text, so that a refused document costs one buffer.
  DocumentBounds bounds(limits);
  std::string start;
  FileResult checked = boundsResult(bounds, read(scanningSink(bounds, start)));
  if (!checked.done()) return checked;
  document.hasSignature = startsWithSignature(start);
  if (!compressed) {
    document.storagePath = pathOfOpenFile(fd, path);
    return {};
  }
  // Second pass: the checked bytes again, now kept; a file that grew meanwhile is not the one checked.
  const std::size_t checkedBytes = bounds.bytes();
  document.text.reserve(checkedBytes);
  bool grew = false;
  FileResult inflated = read([&](const char *data, std::size_t length) {
    grew = document.text.size() + length > checkedBytes;
    if (!grew) document.text.append(data, length);
    return !grew;
  });
  if (grew) return cannotParse("the file changed while it was read");
  return inflated;
}

FileResult openStream(OpenedDocument &document, const DocumentLimits &limits) {
  DocumentBounds bounds(limits);
  const FileResult read = readStream(document.file.get(), [&](const char *data, std::size_t size) {
    if (!bounds.feed(data, size)) return false;
    document.text.append(data, size);
    return true;
  });
  FileResult checked = boundsResult(bounds, read);
  if (!checked.done()) return checked;
  document.hasSignature = startsWithSignature(document.text);
  return {};
}

// The storage layer names the file and line of a parse error in the function field of its exception
// (OpenCV 4.6) or in the message; either way the path it saw becomes the caller's.
std::string storageMessage(const cv::Exception &error, const std::string &storagePath, const std::string &path) {
  std::string message = error.err;
  if (error.code == cv::Error::StsParseError && error.func.find("): ") != std::string::npos) message = error.func;
  if (!storagePath.empty() && storagePath != path) {
    for (std::size_t at = message.find(storagePath); at != std::string::npos; at = message.find(storagePath, at))
      message.replace(at, storagePath.size(), path), at += path.size();
  }
  return message;
}

}  // namespace

FileResult cannotOpen(std::string reason) {
  FileResult result;
  result.status = FileResult::Status::CannotOpen;
  result.reason = std::move(reason);
  return result;
}

FileResult cannotParse(std::string reason) {
  FileResult result;
  result.status = FileResult::Status::CannotParse;
  result.reason = std::move(reason);
  return result;
}

DocumentLimits anyDocumentLimits() {
  return DocumentLimits{kMaxDocumentBytes, kMaxDocumentValues, kMaxDocumentNesting};
}

DocumentLimits smallDocumentLimits() {
  return DocumentLimits{kMaxSmallDocumentBytes, kMaxSmallDocumentValues, kMaxDocumentNesting};
}

FileResult openDocument(const std::string &path, OpenedDocument &document, const DocumentLimits &limits) {
  const bool standardInput = path == kStandardInput;
  // Non-blocking, so that a FIFO without a writer opens at once (and is then refused).
  document.file = Descriptor(standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                           : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!document.file.valid()) {
    const int error = errno;  // a socket does not open at all; say what it is
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return cannotOpen(std::string("not a regular file but ") + describeNonRegular(info.st_mode));
    return cannotOpen(systemErrorText(error));
  }
  if (::fstat(document.file.get(), &info) != 0) return cannotOpen(systemErrorText(errno));
  if (S_ISREG(info.st_mode)) return openRegular(path, info, document, limits);
  if (standardInput) return openStream(document, limits);
  return cannotOpen(std::string("not a regular file but ") + describeNonRegular(info.st_mode));
}

FileResult loadDocumentText(OpenedDocument &document) {
  if (document.storagePath.empty()) return {};
  document.text.clear();
  struct stat info {};
  const std::size_t expected = ::fstat(document.file.get(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  document.text.reserve(expected);
  FileResult read = readPlain(
      document.file.get(),
      [&](const char *data, std::size_t size) {
        document.text.append(data, size);
        return true;
      },
      expected);
  if (read.done()) document.storagePath.clear();
  return read;
}

FileResult parseDocument(const OpenedDocument &document, const std::string &path, const DocumentReader &read) {
  try {
    cv::FileStorage storage;
    if (document.storagePath.empty()) {
      storage.open(document.text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } else {
      storage.open(document.storagePath, cv::FileStorage::READ);
    }
    if (!storage.isOpened()) return cannotOpen("the storage layer could not open it");
    read(storage);
    storage.release();
  } catch (const cv::Exception &error) {
    FileResult result = cannotParse(storageMessage(error, document.storagePath, path));
    result.storageError = std::current_exception();
    return result;
  } catch (const std::exception &error) {
    return cannotParse(error.what());
  }
  return {};
}

}  // namespace camarm::detail

namespace camarm {

FileResult readParameterFile(const std::string &path, const DocumentReader &read) {
  detail::OpenedDocument document;
  FileResult opened = detail::openDocument(path, document);
  if (!opened.done()) return opened;
  return detail::parseDocument(document, path, read);
}

}  // namespace camarm
