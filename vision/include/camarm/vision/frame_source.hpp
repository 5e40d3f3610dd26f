// Where the frames of the camera loop come from: a V4L2 camera, or a video file, image sequence or still
// image that starts again at its end.
#ifndef CAMARM_VISION_FRAME_SOURCE_HPP
#define CAMARM_VISION_FRAME_SOURCE_HPP

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::vision {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next 8-bit BGR frame into `frame` (its buffer is reused when it fits); false when none comes.
  virtual bool read(cv::Mat &frame) = 0;
};

enum class SourceKind { CameraIndex, DevicePath, File };

struct SourceSpec {
  SourceKind kind = SourceKind::CameraIndex;
  int index = 0;     // CameraIndex
  std::string path;  // DevicePath, File
};

// "" is camera 0, a number is a camera index, "/dev/..." a device; anything else is a file.
SourceSpec parseSourceSpec(const std::string &text);

// Opens the source; null when it cannot be opened. Cameras (index or device) go through V4L2 with the
// resolution requested as frame height and then frame width before the open test.
std::unique_ptr<FrameSource> openFrameSource(const SourceSpec &wanted, int resolution);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_FRAME_SOURCE_HPP
