// SPDX-License-Identifier: Apache-2.0
// ParamStore: the eleven functions of the robot's programs over the readers and writers of
// camarm/param_file.hpp, with the library's lines and its exception contract.
#include "camarm/ParamStore.hpp"

#include <iostream>
#include <utility>

#include "camarm/param_file.hpp"

namespace {

using camarm::FileResult;

// A failure to parse reaches the caller as the storage layer's exception: the very one it raised, or,
// for a document refused before parsing or an exception of another kind, a parse error of its own.
[[noreturn]] void throwParseFailure(const FileResult &result) {
  // rethrow_exception does not return, so the line below is reached only when no stored exception
  // exists. The caller gets the original exception with its type, code and message intact.
  if (result.storageError) std::rethrow_exception(result.storageError);
  // Covers results that carry only a reason, such as a document nested deeper than 64 levels.
  // cv::error leaves by throwing, which the noreturn promise above depends on.
  cv::error(cv::Error::StsParseError, result.reason, "readParameterFile", __FILE__, __LINE__);
}

// The one place where a FileResult becomes the public contract: true when done, an exception for
// CannotParse, and a printed line with false for the other two statuses, CannotOpen and
// UnusableContent. The result's reason and key are not printed.
bool report(const FileResult &result, const char *failureText, const std::string &path) {
  if (result.done()) return true;
  // Tested before printing, because a parse failure must reach the caller as an exception without
  // the "Could not open" line.
  if (result.status == FileResult::Status::CannotParse) throwParseFailure(result);
  std::cout << failureText << path << " !" << std::endl;
  return false;
}

// Each text ends in a colon and a space because report appends the path and " !" directly. The
// wording is not uniform (the mono reader says "calibration parameter", the mono writer only
// "parameter"), so the lines are spelled out in full and cannot be built from one pattern.
constexpr char kReadMono[] = "[ERROR] Could not open (READ) the mono camera calibration parameter file storage: ";
constexpr char kWriteMono[] = "[ERROR] Could not open (WRITE) the mono camera parameter file storage: ";
constexpr char kReadColor[] = "[ERROR] Could not open (READ) the color parameter file storage: ";
constexpr char kWriteColor[] = "[ERROR] Could not open (WRITE) the color parameter file storage: ";
constexpr char kReadStereo[] = "[ERROR] Could not open (READ) the stereo camera parameter file storage: ";
constexpr char kWriteStereo[] = "[ERROR] Could not open (WRITE) the stereo camera parameter file storage: ";
constexpr char kReadDisparity[] = "[ERROR] Could not open (READ) the disparity parameter file storage: ";
constexpr char kWriteDisparity[] = "[ERROR] Could not open (WRITE) the disparity parameter file storage: ";
constexpr char kReadChessboard[] =
    "[ERROR] Could not open (READ) the camera/chessboard calibration parameter file storage: ";
constexpr char kWriteChessboard[] =
    "[ERROR] Could not open (WRITE) the camera/chessboard calibration parameter file storage: ";
constexpr char kWriteCamRobot[] =
    "[ERROR] Could not open (WRITE) the camera/robot calibration parameter file storage: ";

// The out-parameters travel through a record that starts with their own values, so that the fields a
// reader did not reach (it failed to open, or failed on an earlier key) come back as they were.
template <typename Record, typename Read, typename Exchange>
bool readThrough(const std::string &path, const char *failureText, Read read, Exchange exchange) {
  // The exchange callback must swap, not assign, so that calling it twice undoes itself. Take a
  // caller's highH of 10: the first call puts 10 in the record and the record's default 179 in the
  // caller's variable; if the file does not open, the second call brings the 10 back. This needs
  // every out-parameter to be a distinct variable.
  Record record;
  exchange(record);  // caller's values into the record
  FileResult result;
  try {
    result = read(path, record);
  } catch (...) {
    // Without this swap an exception leaving the reader would strand the caller with the record's
    // defaults, such as empty matrices, in place of its own values.
    exchange(record);
    throw;
  }
  // Must come before report, which may throw for CannotParse: by then the caller has to hold the
  // fields loaded before the failing key and its old values for the rest.
  exchange(record);  // and back
  return report(result, failureText, path);
}

}  // namespace

// The installed interface takes paths and matrices by value, and programs are built against it.
// NOLINTBEGIN(performance-unnecessary-value-param)
bool readMonoCameraCalibParameters(std::string path, cv::Mat &cameraMatrix, cv::Mat &distortionCoefficients) {
  return readThrough<camarm::CameraIntrinsics>(path, kReadMono, camarm::readCameraIntrinsics,
                                               [&](camarm::CameraIntrinsics &r) {
                                                 // Swapping matrices exchanges headers only, so no
                                                 // element data is copied in either direction.
                                                 std::swap(r.cameraMatrix, cameraMatrix);
                                                 std::swap(r.distortionCoefficients, distortionCoefficients);
                                               });
}

bool writeMonoCameraParameters(std::string path, cv::Mat cameraMatrix, cv::Mat distortionCoefficients) {
  // The braces fill CameraIntrinsics in declaration order. Both members are cv::Mat, so exchanging
  // the two arguments would still compile and save each under the other's key. path is not moved,
  // because report needs it after the save.
  return report(camarm::writeCameraIntrinsics(path, {std::move(cameraMatrix), std::move(distortionCoefficients)}),
                kWriteMono, path);
}

bool readColorParameters(std::string path, int &lowH, int &highH, int &lowS, int &highS, int &lowV, int &highV) {
  // Every field needs its own swap here. One left out would compile, but the value read for it
  // would be lost with the record and the caller's variable would stay unchanged.
  return readThrough<camarm::ColorThresholds>(path, kReadColor, camarm::readColorThresholds,
                                              [&](camarm::ColorThresholds &r) {
                                                std::swap(r.lowH, lowH);
                                                std::swap(r.highH, highH);
                                                std::swap(r.lowS, lowS);
                                                std::swap(r.highS, highS);
                                                std::swap(r.lowV, lowV);
                                                std::swap(r.highV, highV);
                                              });
}

bool writeColorParameters(std::string path, int lowH, int highH, int lowS, int highS, int lowV, int highV) {
  // Six plain ints matched by position: the order must stay that of the members of
  // ColorThresholds, low before high for each channel.
  return report(camarm::writeColorThresholds(path, {lowH, highH, lowS, highS, lowV, highV}), kWriteColor, path);
}

bool readStereoCameraParameters(std::string path, cv::Mat &leftCameraMatrix, cv::Mat &leftCameraDistortion,
                                cv::Mat &rightCameraMatrix, cv::Mat &rightCameraDistortion, cv::Mat &leftStereoMapX,
                                cv::Mat &leftStereoMapY, cv::Mat &rightStereoMapX, cv::Mat &rightStereoMapY,
                                cv::Mat &Q) {
  // The large rectification maps also travel by header swap, so going through the record costs
  // next to nothing beside parsing them.
  return readThrough<camarm::StereoRig>(path, kReadStereo, camarm::readStereoRig, [&](camarm::StereoRig &r) {
    std::swap(r.leftCameraMatrix, leftCameraMatrix);
    std::swap(r.leftCameraDistortion, leftCameraDistortion);
    std::swap(r.rightCameraMatrix, rightCameraMatrix);
    std::swap(r.rightCameraDistortion, rightCameraDistortion);
    std::swap(r.leftStereoMapX, leftStereoMapX);
    std::swap(r.leftStereoMapY, leftStereoMapY);
    std::swap(r.rightStereoMapX, rightStereoMapX);
    std::swap(r.rightStereoMapY, rightStereoMapY);
    std::swap(r.q, Q);
  });
}

bool writeStereoCameraParameters(std::string path, cv::Mat leftCameraMatrix, cv::Mat leftCameraDistortion,
                                 cv::Mat rightCameraMatrix, cv::Mat rightCameraDistortion, cv::Mat leftStereoMapX,
                                 cv::Mat leftStereoMapY, cv::Mat rightStereoMapX, cv::Mat rightStereoMapY, cv::Mat Q) {
  // Nine members of one type are filled by position, so this list must follow the declaration
  // order of StereoRig. The parameters are this function's own headers; moving them leaves the
  // caller's matrices as they are.
  const camarm::StereoRig rig{
      std::move(leftCameraMatrix),      std::move(leftCameraDistortion), std::move(rightCameraMatrix),
      std::move(rightCameraDistortion), std::move(leftStereoMapX),       std::move(leftStereoMapY),
      std::move(rightStereoMapX),       std::move(rightStereoMapY),      std::move(Q)};
  return report(camarm::writeStereoRig(path, rig), kWriteStereo, path);
}

bool readDisparityParameters(std::string path, int &numDisparities, int &blockSize, int &preFilterType,
                             int &preFilterSize, int &preFilterCap, int &minDisparity, int &textureThreshold,
                             int &uniquenessRatio, int &speckleRange, int &speckleWindowSize, int &disp12MaxDiff) {
  // Here minDisparity is sixth in the parameters as well as in the record, unlike in the writer
  // below.
  return readThrough<camarm::DisparitySettings>(path, kReadDisparity, camarm::readDisparitySettings,
                                                [&](camarm::DisparitySettings &r) {
                                                  std::swap(r.numDisparities, numDisparities);
                                                  std::swap(r.blockSize, blockSize);
                                                  std::swap(r.preFilterType, preFilterType);
                                                  std::swap(r.preFilterSize, preFilterSize);
                                                  std::swap(r.preFilterCap, preFilterCap);
                                                  std::swap(r.minDisparity, minDisparity);
                                                  std::swap(r.textureThreshold, textureThreshold);
                                                  std::swap(r.uniquenessRatio, uniquenessRatio);
                                                  std::swap(r.speckleRange, speckleRange);
                                                  std::swap(r.speckleWindowSize, speckleWindowSize);
                                                  std::swap(r.disp12MaxDiff, disp12MaxDiff);
                                                });
}

bool writeDisparityParameters(std::string path, int numDisparities, int blockSize, int preFilterType, int preFilterSize,
                              int preFilterCap, int textureThreshold, int uniquenessRatio, int speckleRange,
                              int speckleWindowSize, int disp12MaxDiff, int minDisparity) {
  // Assigned by name because the parameter order differs from the record's: minDisparity comes
  // last here but is the sixth member. Braces in parameter order would compile, yet put
  // textureThreshold into minDisparity and shift the values after it.
  camarm::DisparitySettings s;
  s.numDisparities = numDisparities;
  s.blockSize = blockSize;
  s.preFilterType = preFilterType;
  s.preFilterSize = preFilterSize;
  s.preFilterCap = preFilterCap;
  s.minDisparity = minDisparity;
  s.textureThreshold = textureThreshold;
  s.uniquenessRatio = uniquenessRatio;
  s.speckleRange = speckleRange;
  s.speckleWindowSize = speckleWindowSize;
  s.disp12MaxDiff = disp12MaxDiff;
  return report(camarm::writeDisparitySettings(path, s), kWriteDisparity, path);
}

bool readCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> &objPoints,
                                               std::vector<cv::Point_<float>> &imagePoints,
                                               cv::Mat &cameraChessboardTransform) {
  // Point3_<float> and Point_<float> are the types that Point3f and Point2f name, so the vectors
  // can be swapped whole, without copying points. If objPoints loads and imagePoints then holds 5
  // numbers, which is not a multiple of 2, the exception reaches a caller that has the new
  // objPoints but its old imagePoints and transform.
  return readThrough<camarm::ChessboardCalibration>(path, kReadChessboard, camarm::readChessboardCalibration,
                                                    [&](camarm::ChessboardCalibration &r) {
                                                      std::swap(r.objPoints, objPoints);
                                                      std::swap(r.imagePoints, imagePoints);
                                                      std::swap(r.cameraChessboardTransform, cameraChessboardTransform);
                                                    });
}

bool writeCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> objPoints,
                                                std::vector<cv::Point_<float>> imagePoints,
                                                cv::Mat cameraChessboardTransform) {
  // The by-value parameters are already private copies of the caller's lists, so moving them into
  // the record avoids copying every point a second time.
  const camarm::ChessboardCalibration calibration{std::move(objPoints), std::move(imagePoints),
                                                  std::move(cameraChessboardTransform)};
  return report(camarm::writeChessboardCalibration(path, calibration), kWriteChessboard, path);
}

bool writeCamRobotCalibrationParameters(std::string path, cv::Mat robotCamTransform) {
  // A single matrix needs no record, and the writer takes it by reference, so nothing is moved.
  // Its shape and values are saved as given; the check for a rigid transform happens only in the
  // reader declared in robot_transforms.hpp.
  return report(camarm::writeRobotCameraTransform(path, robotCamTransform), kWriteCamRobot, path);
}
// NOLINTEND(performance-unnecessary-value-param)
