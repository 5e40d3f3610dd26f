#include "camarm/vision/frame_source.hpp"

#include <unistd.h>

#include <cctype>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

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

class CameraSource : public FrameSource {
 public:
  explicit CameraSource(cv::VideoCapture capture) : m_capture(std::move(capture)) {}
  bool read(cv::Mat &frame) override { return m_capture.read(frame); }

 private:
  cv::VideoCapture m_capture;
};

// Video files and image sequences, reopened at their end so a short clip keeps the loop going. A
// sequence knows its length, so it is reopened before the read past its end that would only log a
// missing file.
class LoopingFileSource : public FrameSource {
 public:
  LoopingFileSource(std::string path, int api) : m_sPath(std::move(path)), m_iApi(api) {}
  bool open() {
    m_iRead = 0;
    if (!m_capture.open(m_sPath, m_iApi) || !m_capture.isOpened()) return false;
    m_iLength = m_iApi == cv::CAP_IMAGES ? static_cast<long>(m_capture.get(cv::CAP_PROP_FRAME_COUNT)) : 0;
    return true;
  }
  bool read(cv::Mat &frame) override {
    const bool atEnd = m_iLength > 0 && m_iRead >= m_iLength;
    if (!atEnd && readOne(frame)) return true;
    return open() && readOne(frame);
  }

 private:
  bool readOne(cv::Mat &frame) {
    if (!m_capture.read(frame) || frame.empty()) return false;
    ++m_iRead;
    return true;
  }

  std::string m_sPath;
  int m_iApi;
  long m_iLength = 0;
  long m_iRead = 0;
  cv::VideoCapture m_capture;
};

class StillImageSource : public FrameSource {
 public:
  explicit StillImageSource(cv::Mat image) : m_image(std::move(image)) {}
  bool read(cv::Mat &frame) override {
    m_image.copyTo(frame);  // the loop undistorts and draws into its frame; the photo stays as it is
    return true;
  }

 private:
  cv::Mat m_image;
};

std::unique_ptr<FrameSource> openCamera(cv::VideoCapture capture, int resolution) {
  capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(resolution));
  capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(resolution));
  if (!capture.isOpened()) return nullptr;
  return std::make_unique<CameraSource>(std::move(capture));
}

std::unique_ptr<FrameSource> openLooping(const std::string &path, int api) {
  auto source = std::make_unique<LoopingFileSource>(path, api);
  if (!source->open()) return nullptr;
  return source;
}

bool isSequencePattern(const std::string &path) {
  return path.find('%') != std::string::npos;
}

std::unique_ptr<FrameSource> openFile(const std::string &path) {
  if (isSequencePattern(path)) return openLooping(path, cv::CAP_IMAGES);
  // A missing file would only make every back end in turn log its own complaint.
  if (::access(path.c_str(), R_OK) != 0) return nullptr;
  if (cv::haveImageReader(path)) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) return nullptr;
    return std::make_unique<StillImageSource>(std::move(image));
  }
  // FFmpeg reads the usual clip formats; trying every other back end on a file it rejects only adds
  // their log lines (and GStreamer's leaks).
  return openLooping(path, cv::videoio_registry::hasBackend(cv::CAP_FFMPEG) ? cv::CAP_FFMPEG : cv::CAP_ANY);
}

}  // namespace

SourceSpec parseSourceSpec(const std::string &text) {
  SourceSpec wanted;
  if (text.empty()) return wanted;
  if (allDigits(text)) {
    wanted.index = std::stoi(text);
  } else if (startsWith(text, "/dev/")) {
    wanted.kind = SourceKind::DevicePath;
    wanted.path = text;
  } else {
    wanted.kind = SourceKind::File;
    wanted.path = text;
  }
  return wanted;
}

std::unique_ptr<FrameSource> openFrameSource(const SourceSpec &wanted, int resolution) {
  switch (wanted.kind) {
    case SourceKind::CameraIndex:
      return openCamera(cv::VideoCapture(wanted.index, cv::CAP_V4L2), resolution);
    case SourceKind::DevicePath:
      return openCamera(cv::VideoCapture(wanted.path, cv::CAP_V4L2), resolution);
    case SourceKind::File:
      return openFile(wanted.path);
  }
  return nullptr;
}

}  // namespace camarm::vision
