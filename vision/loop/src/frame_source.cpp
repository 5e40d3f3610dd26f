// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/source_schemes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "camarm/vision/camera_formats.hpp"
#include "camarm/vision/read_ahead.hpp"
#include "image_header.hpp"

namespace camarm::vision {
namespace {

bool allDigits(const std::string &text) {
  if (text.empty() || text.size() > 6) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool startsWith(const std::string &text, const char *prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string sizeText(long long width, long long height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string sizeProblem(long long width, long long height) {
  return "Frame size " + sizeText(width, height) + " is beyond the limit (" + std::to_string(kMaxFrameSide) +
         " pixels a side, " + std::to_string(kMaxFramePixels) + " pixels in all)";
}

void logRefusal(std::ostream &log, const std::string &problem, const std::string &where) {
  log << "[ERROR] " << problem << ": " << where << " !" << std::endl;
}

// The scale that takes an integer depth's full positive range, or floating point's 0..1, to 0..255.
double scaleTo8Bit(int depth) {
  switch (depth) {
    case CV_8S:
      return 255.0 / 127.0;
    case CV_16U:
      return 1.0 / 257.0;
    case CV_16S:
      return 255.0 / 32767.0;
    case CV_32S:
      return 255.0 / 2147483647.0;
    case CV_32F:
    case CV_64F:
      return 255.0;
    default:
      return 1.0;
  }
}

// Reads a still image after its header's size passed; the decoder may still refuse it (and OpenCV
// throws for some headers it finds absurd).
bool readImage(const std::string &path, cv::Mat &image, cv::Mat &scratch, std::string &problem) {
  if (const std::optional<detail::ImageExtent> extent = detail::readImageExtent(path)) {
    if (!frameSizeAllowed(extent->width, extent->height)) {
      problem = sizeProblem(extent->width, extent->height);
      return false;
    }
  }
  try {
    // Any depth and colour as stored, with the EXIF orientation applied; conformFrame does the rest.
    image = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
  } catch (const cv::Exception &) {
    image.release();
  }
  if (image.empty()) {
    problem = "Could not read the image";
    return false;
  }
  return conformFrame(image, scratch, problem);
}

class CameraSource : public FrameSource {
 public:
  CameraSource(const cv::VideoCapture &capture, std::string name, std::ostream &log)
      : m_capture(capture), m_sName(std::move(name)), m_log(log) {}
  bool read(cv::Mat &frame) override {
    if (!m_capture.read(frame) || frame.empty()) return false;
    std::string problem;
    if (conformFrame(frame, m_scratch, problem)) return true;
    logRefusal(m_log, problem, m_sName);
    return false;
  }

 protected:
  cv::VideoCapture m_capture;
  std::string m_sName;
  std::ostream &m_log;
  cv::Mat m_scratch;
};

// A video file, reopened at its end so a short clip keeps the loop going, unless it plays once.
class LoopingVideoSource : public CameraSource {
 public:
  LoopingVideoSource(std::string path, int api, bool playOnce, std::ostream &log)
      : CameraSource(cv::VideoCapture(), std::move(path), log), m_iApi(api), m_bPlayOnce(playOnce) {}
  ~LoopingVideoSource() override {
    if (m_iHeldFifo >= 0) ::close(m_iHeldFifo);
  }
  LoopingVideoSource(const LoopingVideoSource &) = delete;
  LoopingVideoSource &operator=(const LoopingVideoSource &) = delete;
  // The read end of a FIFO that the probe opened: the decoder reads from it, and the source closes it.
  void holdFifo(int fd) {
    m_iHeldFifo = fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // the decoder's reads wait for data
  }
  bool open() {
    // A FIFO's own open would wait for a writer that may have written all and gone: the decoder reads
    // the probe's descriptor instead.
    const std::string name = m_iHeldFifo >= 0 ? "pipe:" + std::to_string(m_iHeldFifo) : m_sName;
    return m_capture.open(name, m_iApi) && m_capture.isOpened();
  }
  bool declaredSizeAllowed() {
    const auto width = static_cast<long long>(m_capture.get(cv::CAP_PROP_FRAME_WIDTH));
    const auto height = static_cast<long long>(m_capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    if (frameSizeAllowed(width, height)) return true;
    logRefusal(m_log, sizeProblem(width, height), m_sName);
    return false;
  }
  bool read(cv::Mat &frame) override {
    if (m_capture.read(frame) && !frame.empty()) return conformed(frame);
    if (m_bPlayOnce || m_iHeldFifo >= 0) return false;  // a FIFO cannot start again
    return open() && m_capture.read(frame) && !frame.empty() && conformed(frame);
  }

 private:
  bool conformed(cv::Mat &frame) {
    std::string problem;
    if (conformFrame(frame, m_scratch, problem)) return true;
    logRefusal(m_log, problem, m_sName);
    return false;
  }
  int m_iApi;
  bool m_bPlayOnce;
  int m_iHeldFifo = -1;
};

// A printf-style file name with one number: prefix, the number padded to a width, suffix.
struct SequencePattern {
  std::string prefix, suffix;
  int width = 0;
  bool zeroPadded = false;

  std::string name(long index) const {
    std::string number = std::to_string(index);
    if (static_cast<int>(number.size()) < width)
      number.insert(0, static_cast<size_t>(width) - number.size(), zeroPadded ? '0' : ' ');
    return prefix + number + suffix;
  }
};

// Accepts exactly one %d, %Nd or %0Nd (N up to 9) and %% for a literal '%'; nothing else with a '%'
// is a pattern, so no user text ever reaches a printf format.
std::optional<SequencePattern> parseSequencePattern(const std::string &path) {
  SequencePattern pattern;
  bool haveNumber = false;
  std::string *part = &pattern.prefix;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      *part += path[i];
      continue;
    }
    if (i + 1 < path.size() && path[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    if (haveNumber) return std::nullopt;
    size_t j = i + 1;
    if (j < path.size() && path[j] == '0') {
      pattern.zeroPadded = true;
      ++j;
    }
    if (j < path.size() && path[j] >= '1' && path[j] <= '9') pattern.width = path[j++] - '0';
    if (j >= path.size() || path[j] != 'd') return std::nullopt;
    haveNumber = true;
    part = &pattern.suffix;
    i = j;
  }
  if (!haveNumber) return std::nullopt;
  return pattern;
}

bool readable(const std::string &path) {
  return ::access(path.c_str(), R_OK) == 0;
}

// Numbered image files from the first that exists (0 to 999) to the last of an unbroken run, then
// again from the first unless the sequence plays once. Each file's header is checked before it is
// decoded.
class ImageSequenceSource : public FrameSource {
 public:
  ImageSequenceSource(SequencePattern pattern, bool playOnce, std::ostream &log)
      : m_pattern(std::move(pattern)), m_bPlayOnce(playOnce), m_log(log) {}

  bool open() {
    m_iFirst = 0;
    while (m_iFirst < 1000 && !readable(m_pattern.name(m_iFirst))) ++m_iFirst;
    if (m_iFirst == 1000) return false;
    m_iEnd = m_iFirst + 1;
    while (readable(m_pattern.name(m_iEnd))) ++m_iEnd;
    m_iNext = m_iFirst;
    m_bRefused = !readNext(m_pending);
    if (m_bRefused) return false;
    m_bPending = true;
    return true;
  }

  // Whether open failed on a file that exists (after its own [ERROR] line).
  bool refusedAFrame() const { return m_bRefused; }

  bool read(cv::Mat &frame) override {
    if (!m_bPending) return readNext(frame);
    m_bPending = false;
    std::swap(frame, m_pending);
    m_pending.release();
    return true;
  }

 private:
  bool readNext(cv::Mat &frame) {
    if (m_iNext >= m_iEnd && m_bPlayOnce) return false;
    if (m_iNext >= m_iEnd) m_iNext = m_iFirst;
    const std::string path = m_pattern.name(m_iNext++);
    std::string problem;
    if (readImage(path, frame, m_scratch, problem)) return true;
    logRefusal(m_log, problem, path);
    return false;
  }

  SequencePattern m_pattern;
  bool m_bPlayOnce;
  std::ostream &m_log;
  long m_iFirst = 0, m_iEnd = 0, m_iNext = 0;
  cv::Mat m_pending, m_scratch;
  bool m_bPending = false;
  bool m_bRefused = false;
};

// The same picture again and again, or once.
class StillImageSource : public FrameSource {
 public:
  StillImageSource(cv::Mat image, bool playOnce) : m_image(std::move(image)), m_bPlayOnce(playOnce) {}
  bool read(cv::Mat &frame) override {
    if (m_bPlayOnce && m_bDelivered) return false;
    m_bDelivered = true;
    m_image.copyTo(frame);  // the loop undistorts and draws into its frame; the photo stays as it is
    return true;
  }

 private:
  cv::Mat m_image;
  bool m_bPlayOnce;
  bool m_bDelivered = false;
};

std::unique_ptr<FrameSource> openCamera(cv::VideoCapture capture, Resolution resolution, const std::string &name,
                                        std::ostream &log) {
  capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(resolution.height));
  capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(resolution.width));
  if (!capture.isOpened()) return nullptr;
  // Motion-JPEG is decoded by TurboJPEG; other formats keep OpenCV's conversion.
  return openCameraFormat(videoCaptureDevice(capture), std::make_unique<CameraSource>(capture, name, log), name, log);
}

void logNotOpened(std::ostream &log, const std::string &path, const std::string &reason) {
  log << "[ERROR] Could not open the frame source: " << path << " (" << reason << ") !" << std::endl;
}

// A writer waiting in open() for a reader gets through at the probe's open; its first bytes come
// within this time.
constexpr int kFifoProbeMs = 200;

// Why the file cannot be a frame source before any decoder sees it, or "": missing, unreadable, or a
// FIFO that no process writes into (the decoders would wait for a writer for ever). A FIFO counts as
// written into when bytes wait in it; `fifo` then receives the probe's read end, else it stays -1.
std::string unopenableBecause(const std::string &path, int &fifo) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (!S_ISFIFO(info.st_mode)) return readable(path) ? "" : std::strerror(EACCES);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  pollfd probe{fd, POLLIN, 0};
  if (::poll(&probe, 1, kFifoProbeMs) == 1 && (probe.revents & POLLIN) != 0) {
    fifo = fd;
    return {};
  }
  ::close(fd);
  return "a FIFO that no process writes into";
}

std::unique_ptr<FrameSource> openSequence(const std::string &path, SequencePattern pattern, bool playOnce,
                                          std::ostream &log) {
  auto sequence = std::make_unique<ImageSequenceSource>(std::move(pattern), playOnce, log);
  if (sequence->open()) return sequence;
  if (!sequence->refusedAFrame()) logNotOpened(log, path, "no readable file of the sequence numbered 0 to 999");
  return nullptr;
}

std::unique_ptr<FrameSource> openFile(const std::string &path, bool playOnce, std::ostream &log) {
  if (std::optional<SequencePattern> pattern = parseSequencePattern(path))
    return openSequence(path, std::move(*pattern), playOnce, log);
  // A missing file would only make every back end in turn log its own complaint.
  int fifo = -1;
  if (const std::string reason = unopenableBecause(path, fifo); !reason.empty()) {
    logNotOpened(log, path, reason);
    return nullptr;
  }
  // The image readers' signature test would take the first bytes out of a FIFO.
  if (fifo < 0 && cv::haveImageReader(path)) {
    cv::Mat image, scratch;
    std::string problem;
    if (!readImage(path, image, scratch, problem)) {
      logRefusal(log, problem, path);
      return nullptr;
    }
    return std::make_unique<StillImageSource>(std::move(image), playOnce);
  }
  // FFmpeg reads the usual clip formats; trying every other back end on a file it rejects only adds
  // their log lines (and GStreamer's leaks).
  const int api = cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY;
  auto video = std::make_unique<LoopingVideoSource>(path, api, playOnce, log);
  if (fifo >= 0) video->holdFifo(fifo);
  if (!video->open()) {
    logNotOpened(log, path, "no video decoder reads it");
    return nullptr;
  }
  if (!video->declaredSizeAllowed()) return nullptr;
  return video;
}

}  // namespace

bool frameSizeAllowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
         width * height <= kMaxFramePixels;
}

bool conformFrame(cv::Mat &frame, cv::Mat &scratch, std::string &problem) {
  if (!frameSizeAllowed(frame.cols, frame.rows)) {
    problem = sizeProblem(frame.cols, frame.rows);
    return false;
  }
  const int channels = frame.channels();
  if (channels > 4) {
    problem = "Frame with " + std::to_string(channels) + " channels is no picture the tools can read";
    return false;
  }
  if (frame.depth() != CV_8U) {
    frame.convertTo(scratch, CV_8U, scaleTo8Bit(frame.depth()));
    std::swap(frame, scratch);
  }
  if (channels == 2) {  // grey and alpha: the grey
    cv::extractChannel(frame, scratch, 0);
    std::swap(frame, scratch);
  }
  if (channels != 3) {
    cv::cvtColor(frame, scratch, channels == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
    std::swap(frame, scratch);
  }
  return true;
}

FrameSourceRequest parseFrameSourceRequest(const std::string &text) {
  FrameSourceRequest request;
  if (text.empty()) return request;
  if (allDigits(text)) {
    request.index = std::stoi(text);
  } else if (startsWith(text, "/dev/")) {
    request.kind = SourceKind::DevicePath;
    request.path = text;
  } else {
    request.kind = SourceKind::File;
    request.path = text;
  }
  return request;
}

std::unique_ptr<FrameSource> openFrameSource(const FrameSourceRequest &request, Resolution resolution,
                                             std::ostream &log) {
  switch (request.kind) {
    case SourceKind::CameraIndex:
      return openCamera(cv::VideoCapture(request.index, cv::CAP_V4L2), resolution,
                        "camera " + std::to_string(request.index), log);
    case SourceKind::DevicePath:
      return openCamera(cv::VideoCapture(request.path, cv::CAP_V4L2), resolution, request.path, log);
    case SourceKind::File:
      if (std::unique_ptr<FrameSource> registered; openSchemeSource(request.path, resolution, log, registered))
        return registered;
      // Decoding the next frame overlaps the caller's work on this one.
      return openReadAhead([&](std::ostream &sourceLog) { return openFile(request.path, request.playOnce, sourceLog); },
                           log);
  }
  return nullptr;
}

}  // namespace camarm::vision
