// SPDX-License-Identifier: Apache-2.0
// Where the frames of the camera loop come from: a V4L2 camera, or a video file, image sequence or still
// image that starts again at its end or, when asked, is played once. Every source delivers 8-bit BGR frames no larger
// than the limits below, whatever the camera or file holds.
#ifndef CAMARM_VISION_FRAME_SOURCE_HPP
#define CAMARM_VISION_FRAME_SOURCE_HPP

#include <memory>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::vision {

// The largest frames the tools take: 8192 pixels a side and no more pixels than DCI 8K (8192x4320), the
// largest picture video cameras deliver (8K UHD is 7680x4320). A frame of the limit is about 106 MB in
// BGR; the loop holds a few images of its size.
inline constexpr int kMaxFrameSide = 8192;
inline constexpr long long kMaxFramePixels = 8192LL * 4320;

bool frameSizeAllowed(long long width, long long height);

// The frame size requested from a camera: -r N asks for N x N, -r WxH for W x H.
struct Resolution {
  int width = 800;
  int height = 800;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame into `frame` (its buffer is reused when it fits); false when none comes, after the
  // source's own [ERROR] line when it refused a frame (too large, unreadable).
  virtual bool read(cv::Mat &frame) = 0;
  // The format a camera delivers ("MJPG", "YUYV"), for the status line; "" for files.
  virtual std::string format() const { return {}; }
};

enum class SourceKind { CameraIndex, DevicePath, File };

// The frame source a tool's source argument asks for.
struct FrameSourceRequest {
  SourceKind kind = SourceKind::CameraIndex;
  int index = 0;     // CameraIndex
  std::string path;  // DevicePath, File
  // File: the recording is played once and its end is a failed read (a still image gives one frame).
  bool playOnce = false;
};

// "" is camera 0, a number is a camera index, "/dev/..." a device; anything else is a file.
FrameSourceRequest parseFrameSourceRequest(const std::string &text);

// Opens the source; null when it cannot be opened, after an [ERROR] line on `log` that names a file
// source and the reason ("Could not open the frame source: PATH (REASON) !", or the refused frame). Cameras (index or
// device) go through V4L2 with the resolution requested as frame height and then frame width before the
// open test. A file name with one printf number (%d, %04d) is an image sequence. The source keeps `log`
// for the lines of later refusals.
std::unique_ptr<FrameSource> openFrameSource(const FrameSourceRequest &request, Resolution resolution,
                                             std::ostream &log);

// Converts `frame` in place to 8-bit BGR: 1 channel is grey, 2 grey and alpha, 4 BGRA; 16-bit and wider
// integers are scaled from their full range (65535 becomes 255), floating point from 0..1. False, with
// the reason in `problem`, for a frame beyond the size limits or with more than 4 channels. `scratch` is
// a buffer the conversion may keep between calls.
bool conformFrame(cv::Mat &frame, cv::Mat &scratch, std::string &problem);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_FRAME_SOURCE_HPP
