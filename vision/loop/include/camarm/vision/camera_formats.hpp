// SPDX-License-Identifier: Apache-2.0
// Camera frames by the format the camera delivers: Motion-JPEG frames are taken compressed from the
// capture and decoded by libjpeg-turbo's TurboJPEG API straight into the frame; every other format
// takes OpenCV's own conversion as before.
#ifndef CAMARM_VISION_CAMERA_FORMATS_HPP
#define CAMARM_VISION_CAMERA_FORMATS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

// Decodes JPEG frames into 8-bit BGR, with the bytes cv::imdecode gives for the same buffer (the
// accurate integer transform and smooth chroma upsampling of the same library). Keeps its decoder
// between frames.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder &) = delete;
  JpegDecoder &operator=(const JpegDecoder &) = delete;

  enum class Outcome { Decoded, Damaged, TooLarge };

  // `frame`'s buffer is reused when it fits. Damaged: not a JPEG, or one the decoder had to patch up
  // (a truncated frame, corrupt data), whose picture is not what the camera saw. TooLarge: beyond the
  // tools' frame size limits, with its size in `width` and `height`; nothing is decoded.
  Outcome decode(const uint8_t *data, size_t size, cv::Mat &frame);
  int width() const { return m_iWidth; }
  int height() const { return m_iHeight; }

 private:
  void *m_pHandle;
  int m_iWidth = 0, m_iHeight = 0;
};

// What the camera source asks of the capture: a small seam, so that the decode path runs in tests on
// buffers without a camera.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // The FOURCC of the format the camera delivers (CAP_PROP_FOURCC), 0 when unknown.
  virtual int fourcc() = 0;
  // Asks for the frames as delivered, without OpenCV's conversion (CAP_PROP_CONVERT_RGB off); false
  // when the back end will not.
  virtual bool deliverCompressed() = 0;
  // The next delivered buffer, its bytes in one row.
  virtual bool read(cv::Mat &buffer) = 0;
};

std::unique_ptr<CameraDevice> videoCaptureDevice(const cv::VideoCapture &capture);

// "MJPG", "YUYV", ...: the four characters, or "" for 0 or unprintable codes.
std::string fourccText(int fourcc);

// The camera's source: a Motion-JPEG camera that gives its compressed buffers is decoded here;
// otherwise `converted`, the source of OpenCV's conversion, is used. Either way the source's format()
// names the format the camera delivers. A damaged frame ends like a failed read; a frame beyond the
// size limits is refused with an [ERROR] line on `log` naming `name`.
std::unique_ptr<FrameSource> openCameraFormat(std::unique_ptr<CameraDevice> device,
                                              std::unique_ptr<FrameSource> converted, const std::string &name,
                                              std::ostream &log);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_CAMERA_FORMATS_HPP
