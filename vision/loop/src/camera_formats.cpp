// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/camera_formats.hpp"

#include <turbojpeg.h>

#include <utility>

namespace camarm::vision {

// Turns a camera's pictures into BGR frames by one of two routes, chosen once when the camera is
// opened. openCameraFormat asks the device for its format; Motion-JPEG that the device agrees to
// deliver compressed goes through MjpgCameraSource, which passes each buffer to JpegDecoder, and
// anything else stays with the already converting source, wrapped so that it can name its format.
// JpegDecoder owns one TurboJPEG handle from construction to destruction, and without a handle
// each decode reports Damaged.
JpegDecoder::JpegDecoder() : m_pHandle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (m_pHandle != nullptr) tjDestroy(m_pHandle);
}

JpegDecoder::Outcome JpegDecoder::decode(const uint8_t *data, size_t size, cv::Mat &frame) {
  // The upper bound keeps the cast to unsigned long lossless even where that type has 32 bits.
  if (m_pHandle == nullptr || data == nullptr || size == 0 || size > static_cast<size_t>(UINT32_MAX))
    return Outcome::Damaged;
  const auto length = static_cast<unsigned long>(size);
  int subsampling = 0, colourspace = 0;
  // Cleared first, so that a header that cannot be read does not leave the previous picture's size
  // behind.
  m_iWidth = m_iHeight = 0;
  if (tjDecompressHeader3(m_pHandle, data, length, &m_iWidth, &m_iHeight, &subsampling, &colourspace) != 0)
    return Outcome::Damaged;
  // A stream cut before its frame header reads as tables only, of no size.
  if (m_iWidth < 1 || m_iHeight < 1) return Outcome::Damaged;
  // Checked before the frame is allocated: a few bytes of header can declare a huge picture. Up to
  // here the caller's frame is untouched; after it, even a failed decode may have overwritten it.
  if (!frameSizeAllowed(m_iWidth, m_iHeight)) return Outcome::TooLarge;
  frame.create(m_iHeight, m_iWidth, CV_8UC3);
  // No flags: the accurate DCT and smooth upsampling that libjpeg's defaults give cv::imdecode. A
  // warning (data ended early, corrupt entropy data) fails the call too: the picture was patched up.
  if (tjDecompress2(m_pHandle, data, length, frame.data, m_iWidth, static_cast<int>(frame.step[0]), m_iHeight, TJPF_BGR,
                    0) != 0)
    return Outcome::Damaged;
  return Outcome::Decoded;
}

namespace {

class VideoCaptureDevice : public CameraDevice {
 public:
  explicit VideoCaptureDevice(const cv::VideoCapture &capture) : m_capture(capture) {}
  int fourcc() override { return static_cast<int>(m_capture.get(cv::CAP_PROP_FOURCC)); }
  // Copies of a cv::VideoCapture share one capture, so this also switches off conversion for the
  // other copies.
  bool deliverCompressed() override { return m_capture.set(cv::CAP_PROP_CONVERT_RGB, 0); }
  bool read(cv::Mat &buffer) override { return m_capture.read(buffer); }

 private:
  cv::VideoCapture m_capture;
};

// Names the camera's format for a source that converts with OpenCV.
class NamedFormatSource : public FrameSource {
 public:
  NamedFormatSource(std::unique_ptr<FrameSource> source, std::string format)
      : m_pSource(std::move(source)), m_sFormat(std::move(format)) {}
  bool read(cv::Mat &frame) override { return m_pSource->read(frame); }
  std::string format() const override { return m_sFormat; }

 private:
  std::unique_ptr<FrameSource> m_pSource;
  std::string m_sFormat;
};

class MjpgCameraSource : public FrameSource {
 public:
  MjpgCameraSource(std::unique_ptr<CameraDevice> device, std::string name, std::ostream &log)
      : m_pDevice(std::move(device)), m_sName(std::move(name)), m_log(log) {}

  bool read(cv::Mat &frame) override {
    // The decoder takes one pointer and one length, so the buffer must be a single unbroken run of
    // bytes.
    if (!m_pDevice->read(m_buffer) || m_buffer.empty() || !m_buffer.isContinuous() || m_buffer.depth() != CV_8U)
      return false;
    // The byte count holds for whatever shape the buffer has: 1 row of 50000 one-byte elements
    // gives 50000.
    switch (m_decoder.decode(m_buffer.data, m_buffer.total() * m_buffer.elemSize(), frame)) {
      case JpegDecoder::Outcome::Decoded:
        return true;
      case JpegDecoder::Outcome::Damaged:
        return false;
      case JpegDecoder::Outcome::TooLarge:
        break;
    }
    m_log << "[ERROR] Frame size " << m_decoder.width() << "x" << m_decoder.height() << " is beyond the limit ("
          << kMaxFrameSide << " pixels a side, " << kMaxFramePixels << " pixels in all): " << m_sName << " !"
          << std::endl;
    return false;
  }
  std::string format() const override { return "MJPG"; }

 private:
  std::unique_ptr<CameraDevice> m_pDevice;
  std::string m_sName;
  std::ostream &m_log;
  cv::Mat m_buffer;  // the compressed frame
  JpegDecoder m_decoder;
};

}  // namespace

std::unique_ptr<CameraDevice> videoCaptureDevice(const cv::VideoCapture &capture) {
  return std::make_unique<VideoCaptureDevice>(capture);
}

// The lowest byte is the first character: 0x47504A4D gives "MJPG". One unprintable byte makes the
// whole text empty, as for a code of 0.
std::string fourccText(int fourcc) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((static_cast<unsigned>(fourcc) >> shift) & 0xffU);
    if (c < ' ' || c > '~') return "";
    text += c;
  }
  return text;
}

std::unique_ptr<FrameSource> openCameraFormat(std::unique_ptr<CameraDevice> device,
                                              std::unique_ptr<FrameSource> converted, const std::string &name,
                                              std::ostream &log) {
  const int fourcc = device->fourcc();
  // The device is switched only after its format is known to be Motion-JPEG; if it refuses, the
  // converting source is used and still named "MJPG".
  if (fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') && device->deliverCompressed())
    return std::make_unique<MjpgCameraSource>(std::move(device), name, log);
  return std::make_unique<NamedFormatSource>(std::move(converted), fourccText(fourcc));
}

}  // namespace camarm::vision
