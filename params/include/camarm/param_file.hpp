// SPDX-License-Identifier: Apache-2.0
// The robot's parameter files: one reader and one writer per file kind, on typed records, each telling
// what happened. ParamStore and the vision tools are thin layers over these that print their own lines.
//
// A parameter file is an OpenCV FileStorage document (XML, YAML or JSON; a name ending in ".gz" is
// gzip-compressed) whose top-level map holds one named node per key of its file kind. Readers look every
// key up by name (order and extra nodes do not matter) and assign every field of the record in key
// order: a missing key gives 0, an empty matrix or an empty list. Writers emit the keys in the file
// kind's order and replace the whole file. Values are neither checked nor converted.
#ifndef CAMARM_PARAM_FILE_HPP
#define CAMARM_PARAM_FILE_HPP

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace camarm {

// What became of a read or a save.
struct FileResult {
  enum class Status {
    Done,
    CannotOpen,       // reason: the system's error text, or why the file is not one to read
    CannotParse,      // reason: the storage layer's message, or the bound the document breaks
    UnusableContent,  // key and reason: which node, and why it cannot be used
  };
  Status status = Status::Done;
  std::string reason;
  std::string key;
  // For CannotParse raised by the storage layer: its exception, for callers that pass it on unchanged.
  std::exception_ptr storageError;

  bool done() const { return status == Status::Done; }
};

// Bounds a document must keep to be parsed at all. The largest real file, a stereo rig with four
// 1920x1080 single-precision rectification maps, is 133 MB (XML) to 166 MB (JSON) of text holding 8.3
// million values, three levels deep.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{512} << 20;  // compressed or inflated
inline constexpr std::size_t kMaxDocumentValues = std::size_t{64} << 20;
inline constexpr int kMaxDocumentNesting = 64;
// The kinds that hold a handful of numbers (colour thresholds, camera intrinsics and ROS calibration
// files, disparity settings) have bounds of their own: the largest real one, a ROS calibration file,
// holds some 40 values in under a kilobyte. A document beyond them is refused before it is parsed, a
// ".gz" one as soon as its inflated text passes them.
inline constexpr std::size_t kMaxSmallDocumentBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSmallDocumentValues = 4096;

// Reads one document: the file is opened (a FIFO, socket, directory or device other than /dev/stdin is
// refused at once), checked against the bounds above (a ".gz" file is inflated with a running count,
// never to the end first), parsed, and handed to `read`. Any exception from the storage layer or from
// `read` (std::bad_alloc included) ends as CannotParse; fields `read` assigned before it keep their
// values.
using DocumentReader = std::function<void(const cv::FileStorage &)>;
FileResult readParameterFile(const std::string &path, const DocumentReader &read);

// Serialises the document that `write` streams (key, then value, with cv::operator<<) completely in
// memory, then replaces the file atomically: the bytes go to an unnamed temporary file in the target's
// directory (a named one where the file system has no unnamed files), are flushed to disk, and the file
// is renamed over the target; the directory is flushed last. A crash, a full disk or an I/O error
// leaves the old file as it was. A save killed while its temporary file has a name (all along for a
// named one, for an instant before the rename for an unnamed one) leaves that file, named
// `.param-<pid>-XXXXXX.tmp`; a later save in the directory removes it once no process holds it, before
// it writes (files of the older form `.param-XXXXXXXX.tmp` name no process and are left alone). A
// symbolic link is written through to the file it names (a loop fails); a replaced file keeps its
// permission bits, and its owner and group where the caller may set them (root). A read-only file is
// refused. A target that exists and is not a regular file (a device, a FIFO with a reader) is written
// into directly; a FIFO without a reader fails at once. No directories are created. Exceptions from
// `write` propagate before anything touches the file system.
using DocumentWriter = std::function<void(cv::FileStorage &)>;
FileResult saveParameterFile(const std::string &path, const DocumentWriter &write);

// ---- Records of the file kinds ----

// Colour threshold file: lowH, highH, lowS, highS, lowV, highV (hue 0..179, saturation and value
// 0..255 by convention; not checked). The defaults pass every pixel.
struct ColorThresholds {
  int lowH = 0, highH = 179, lowS = 0, highS = 255, lowV = 0, highV = 255;
};

inline bool operator==(const ColorThresholds &a, const ColorThresholds &b) {
  return a.lowH == b.lowH && a.highH == b.highH && a.lowS == b.lowS && a.highS == b.highS && a.lowV == b.lowV &&
         a.highV == b.highV;
}

// Camera intrinsics file: camera_matrix, distortion_coefficients.
struct CameraIntrinsics {
  cv::Mat cameraMatrix;
  cv::Mat distortionCoefficients;
};

// Stereo rig file, in file order.
struct StereoRig {
  cv::Mat leftCameraMatrix, leftCameraDistortion, rightCameraMatrix, rightCameraDistortion;
  cv::Mat leftStereoMapX, leftStereoMapY, rightStereoMapX, rightStereoMapY;
  cv::Mat q;
};

// Disparity parameter file, in file order.
struct DisparitySettings {
  int numDisparities = 0, blockSize = 0, preFilterType = 0, preFilterSize = 0, preFilterCap = 0;
  int minDisparity = 0, textureThreshold = 0, uniquenessRatio = 0, speckleRange = 0, speckleWindowSize = 0;
  int disp12MaxDiff = 0;
};

// Camera/chessboard calibration file: objPoints and imagePoints as flow sequences of raw floats (x, y(, z)
// point after point), then the transform.
struct ChessboardCalibration {
  std::vector<cv::Point3f> objPoints;
  std::vector<cv::Point2f> imagePoints;
  cv::Mat cameraChessboardTransform;
};

// Follow settings file: jacobian (2x2 doubles: picture pixels per degree of joint 1 in its first column,
// of joint 2 in its second), gain, dead_band (pixels), max_step (degrees per frame).
struct FollowSettings {
  cv::Mat jacobian;
  double gain = 0, deadBand = 0, maxStep = 0;
};

FileResult readColorThresholds(const std::string &path, ColorThresholds &thresholds);
FileResult writeColorThresholds(const std::string &path, const ColorThresholds &thresholds);

FileResult readCameraIntrinsics(const std::string &path, CameraIntrinsics &intrinsics);
FileResult writeCameraIntrinsics(const std::string &path, const CameraIntrinsics &intrinsics);

// The robot's own intrinsics file, or the calibration YAML of ROS's camera calibration (recognised by its
// content: camera_matrix and distortion_coefficients as maps of rows, cols and data). A ROS file
// whose distortion_model is neither plumb_bob nor rational_polynomial is UnusableContent naming the
// model, as is a rows x cols that does not match its data.
FileResult readCameraIntrinsicsOrRosCalibration(const std::string &path, CameraIntrinsics &intrinsics);

FileResult readStereoRig(const std::string &path, StereoRig &rig);
FileResult writeStereoRig(const std::string &path, const StereoRig &rig);

FileResult readDisparitySettings(const std::string &path, DisparitySettings &settings);
FileResult writeDisparitySettings(const std::string &path, const DisparitySettings &settings);

// A point-list node whose count of numbers is not a multiple of 3 (objPoints) or 2 (imagePoints) is the
// storage layer's assertion "(remaining % cn) == 0", as CannotParse.
FileResult readChessboardCalibration(const std::string &path, ChessboardCalibration &calibration);
FileResult writeChessboardCalibration(const std::string &path, const ChessboardCalibration &calibration);

FileResult readFollowSettings(const std::string &path, FollowSettings &settings);
FileResult writeFollowSettings(const std::string &path, const FollowSettings &settings);

// Robot/camera transform file: robotCamTransform. Its reader, which checks the transform, is in
// robot_transforms.hpp.
FileResult writeRobotCameraTransform(const std::string &path, const cv::Mat &robotCamTransform);

}  // namespace camarm

#endif  // CAMARM_PARAM_FILE_HPP
