// SPDX-License-Identifier: Apache-2.0
// The readers and writers of the robot's file kinds, and the ROS camera calibration file.
#include <cstddef>

#include "camarm/param_file.hpp"
#include "document_input.hpp"
#include "param_keys.hpp"

namespace camarm {
namespace {

namespace keys = param_keys;

// A missing key sets the value to 0 and raises nothing, so a field absent from the file doesn't
// keep what the caller had in it.
void readNode(const cv::FileStorage &storage, const char *key, int &value) {
  cv::read(storage[key], value, 0);
}

void readNode(const cv::FileStorage &storage, const char *key, double &value) {
  cv::read(storage[key], value, 0.0);
}

// A missing key leaves an empty matrix, which is how a caller can tell that the file had none.
void readNode(const cv::FileStorage &storage, const char *key, cv::Mat &value) {
  cv::read(storage[key], value, cv::Mat());
}

// A point list is one raw block of floats; the storage layer resizes the vector to the number of whole
// points and reads the block, raising its assertion when the count of numbers does not divide.
template <typename Point>
void readNode(const cv::FileStorage &storage, const char *key, std::vector<Point> &points) {
  const cv::FileNode node = storage[key];
  // Cleared by hand so that an absent key gives an empty list, in line with the other overloads,
  // and no points of an earlier read stay behind.
  if (node.empty()) {
    points.clear();
    return;
  }
  node >> points;
}

// `format` names the numbers of one point, such as "3f" for three floats, and must match the
// memory layout of Point, since the points are written as raw memory.
template <typename Point>
void writePointList(cv::FileStorage &storage, const char *key, const std::vector<Point> &points, const char *format) {
  storage.startWriteStruct(key, cv::FileNode::SEQ | cv::FileNode::FLOW);
  // The length is in bytes: ten points of three 4-byte floats make 120. An empty list skips this
  // call but still gets its key with an empty sequence.
  if (!points.empty()) storage.writeRaw(format, points.data(), points.size() * sizeof(Point));
  storage.endWriteStruct();
}

// The nodes of a file kind whose values are plain numbers or matrices, in file order: one table serves
// its reader and its writer, so that the two cannot disagree on a key or on the order.
template <typename Record, typename Value>
struct Field {
  // Only the pointer is kept, so the key must outlive the table; the tables below use constants.
  const char *key;
  Value Record::*member;
};

// Picks the readNode overload by the type of the member and looks each node up by key, so a file
// with its nodes in another order reads the same. Values go straight into `record`: if one raises
// an exception, the fields before it have already changed.
template <typename Record, typename Value, std::size_t N>
void readFields(const cv::FileStorage &storage, const Field<Record, Value> (&fields)[N], Record &record) {
  for (const Field<Record, Value> &field : fields) readNode(storage, field.key, record.*field.member);
}

template <typename Record, typename Value, std::size_t N>
void writeFields(cv::FileStorage &storage, const Field<Record, Value> (&fields)[N], const Record &record) {
  // The storage layer takes a key and then its value, so the two must stay paired in this order.
  for (const Field<Record, Value> &field : fields) storage << field.key << record.*field.member;
}

// The order of the rows is the order of the nodes in a written file. A new setting needs just a
// row here to be both read and written.
constexpr Field<ColorThresholds, int> kColorThresholdFields[] = {
    {keys::kLowH, &ColorThresholds::lowH}, {keys::kHighH, &ColorThresholds::highH},
    {keys::kLowS, &ColorThresholds::lowS}, {keys::kHighS, &ColorThresholds::highS},
    {keys::kLowV, &ColorThresholds::lowV}, {keys::kHighV, &ColorThresholds::highV},
};

constexpr Field<CameraIntrinsics, cv::Mat> kIntrinsicsFields[] = {
    {keys::kCameraMatrix, &CameraIntrinsics::cameraMatrix},
    {keys::kDistortionCoefficients, &CameraIntrinsics::distortionCoefficients},
};

constexpr Field<StereoRig, cv::Mat> kStereoRigFields[] = {
    {keys::kLeftCameraMatrix, &StereoRig::leftCameraMatrix},
    {keys::kLeftCameraDistortion, &StereoRig::leftCameraDistortion},
    {keys::kRightCameraMatrix, &StereoRig::rightCameraMatrix},
    {keys::kRightCameraDistortion, &StereoRig::rightCameraDistortion},
    {keys::kLeftStereoMapX, &StereoRig::leftStereoMapX},
    {keys::kLeftStereoMapY, &StereoRig::leftStereoMapY},
    {keys::kRightStereoMapX, &StereoRig::rightStereoMapX},
    {keys::kRightStereoMapY, &StereoRig::rightStereoMapY},
    {keys::kQ, &StereoRig::q},
};

constexpr Field<DisparitySettings, int> kDisparityFields[] = {
    {keys::kNumDisparities, &DisparitySettings::numDisparities},
    {keys::kBlockSize, &DisparitySettings::blockSize},
    {keys::kPreFilterType, &DisparitySettings::preFilterType},
    {keys::kPreFilterSize, &DisparitySettings::preFilterSize},
    {keys::kPreFilterCap, &DisparitySettings::preFilterCap},
    {keys::kMinDisparity, &DisparitySettings::minDisparity},
    {keys::kTextureThreshold, &DisparitySettings::textureThreshold},
    {keys::kUniquenessRatio, &DisparitySettings::uniquenessRatio},
    {keys::kSpeckleRange, &DisparitySettings::speckleRange},
    {keys::kSpeckleWindowSize, &DisparitySettings::speckleWindowSize},
    {keys::kDisp12MaxDiff, &DisparitySettings::disp12MaxDiff},
};

// After the jacobian.
constexpr Field<FollowSettings, double> kFollowNumberFields[] = {
    {keys::kGain, &FollowSettings::gain},
    {keys::kDeadBand, &FollowSettings::deadBand},
    {keys::kMaxStep, &FollowSettings::maxStep},
};

// Opens the document within `limits` and parses it only if that worked. An exception raised while
// the fields are read comes back from parseDocument as a CannotParse result instead of leaving
// this function.
template <typename Record, typename Value, std::size_t N>
FileResult readRecord(const std::string &path, const Field<Record, Value> (&fields)[N], Record &record,
                      const detail::DocumentLimits &limits) {
  detail::OpenedDocument document;
  FileResult opened = detail::openDocument(path, document, limits);
  if (!opened.done()) return opened;
  return detail::parseDocument(document, path,
                               [&](const cv::FileStorage &storage) { readFields(storage, fields, record); });
}

// The callback may run a second time when saving falls back from the in-memory file to a string,
// so it must do no more than write the record to the storage it is given.
template <typename Record, typename Value, std::size_t N>
FileResult writeRecord(const std::string &path, const Field<Record, Value> (&fields)[N], const Record &record) {
  return saveParameterFile(path, [&](cv::FileStorage &storage) { writeFields(storage, fields, record); });
}

// ---- ROS camera calibration files ----
//
// Written by ROS's camera calibration as plain YAML without the storage layer's "%YAML" line:
//   camera_matrix: {rows: 3, cols: 3, data: [fx, 0, cx, 0, fy, cy, 0, 0, 1]}
//   distortion_model: plumb_bob            (k1 k2 p1 p2 k3; rational_polynomial adds k4 k5 k6)
//   distortion_coefficients: {rows: 1, cols: 5, data: [...]}
// plus the image size, camera name, rectification and projection matrices, which are not needed here.
// Both supported models give their coefficients in the order cv::undistort takes them.

constexpr char kDistortionModel[] = "distortion_model";
// The line break matters: the text put after this header has to begin on a line of its own.
constexpr char kRosHeader[] = "%YAML:1.0\n";

// The storage layer's own matrices are also maps with rows, cols and data, but they carry an
// element type in "dt" as well. Its absence is what marks the ROS layout.
bool isRosMatrix(const cv::FileNode &node) {
  return node.isMap() && !node["rows"].empty() && !node["cols"].empty() && node["data"].isSeq() && node["dt"].empty();
}

// The camera matrix alone decides. A file without one doesn't count as ROS, whatever else it
// holds.
bool isRosCalibration(const cv::FileStorage &storage) {
  return isRosMatrix(storage[keys::kCameraMatrix]);
}

// For a document that parses but whose values cannot be used. The key is kept on its own for the
// caller and also leads the readable reason.
FileResult unusable(const std::string &key, std::string reason) {
  FileResult result;
  result.status = FileResult::Status::UnusableContent;
  result.key = key;
  result.reason = key + ": " + std::move(reason);
  return result;
}

// A missing node is no error and gives an empty matrix. On failure `matrix` keeps its old value,
// because the numbers are gathered in a local matrix first.
FileResult readRosMatrix(const cv::FileStorage &storage, const char *key, cv::Mat &matrix) {
  const cv::FileNode node = storage[key];
  if (node.empty()) {
    matrix = cv::Mat();
    return {};
  }
  if (!isRosMatrix(node)) return unusable(key, "not a map of rows, cols and data");
  const cv::FileNode data = node["data"];
  const int rows = static_cast<int>(node["rows"]), cols = static_cast<int>(node["cols"]);
  // The signs are tested first because -3 x -3 would also give 9. The product is taken in long
  // long, as 65536 x 65536 doesn't fit an int.
  if (rows < 0 || cols < 0 || static_cast<long long>(rows) * cols != static_cast<long long>(data.size()))
    return unusable(key, std::to_string(rows) + "x" + std::to_string(cols) + " does not match the " +
                             std::to_string(data.size()) + " values of data");
  cv::Mat values(rows, cols, CV_64F);
  int i = 0;
  // With cols at 0 the check above has made sure that data is empty, so the division by cols below
  // is never reached. Whole numbers are accepted too, since a file may write 0 and 1 without a
  // decimal point.
  for (const cv::FileNode &value : data) {
    if (!value.isInt() && !value.isReal()) return unusable(key, "data holds a value that is not a number");
    // The data runs row by row: with 3 columns, value 5 goes to row 1, column 2, which is cy in a
    // camera matrix.
    values.at<double>(i / cols, i % cols) = static_cast<double>(value);
    ++i;
  }
  matrix = values;
  return {};
}

// A file that names no distortion model is accepted; a model that is named must be one of the two
// supported.
FileResult readRosCalibration(const cv::FileStorage &storage, CameraIntrinsics &intrinsics) {
  const cv::FileNode model = storage[kDistortionModel];
  if (!model.empty()) {
    const std::string name = model.isString() ? static_cast<std::string>(model) : std::string("(not a name)");
    if (name != "plumb_bob" && name != "rational_polynomial")
      return unusable(kDistortionModel,
                      "the distortion model " + name + " is not supported (plumb_bob and rational_polynomial are)");
  }
  // Both matrices are read into a local record and handed over together, so a bad second matrix
  // cannot leave the caller with a new camera matrix beside old coefficients. The first failure is
  // the one returned.
  CameraIntrinsics read;
  FileResult result = readRosMatrix(storage, keys::kCameraMatrix, read.cameraMatrix);
  if (result.done()) result = readRosMatrix(storage, keys::kDistortionCoefficients, read.distortionCoefficients);
  if (result.done()) intrinsics = read;
  return result;
}

// Reads either kind of intrinsics file from a document already open; a content result of the ROS
// reader travels out through `content`.
FileResult parseIntrinsics(const detail::OpenedDocument &document, const std::string &path,
                           CameraIntrinsics &intrinsics) {
  // Stays at its initial success when the file has the storage layer's own layout, where
  // readFields reports trouble by exception alone.
  FileResult content;
  FileResult parsed = detail::parseDocument(document, path, [&](const cv::FileStorage &storage) {
    if (isRosCalibration(storage)) {
      content = readRosCalibration(storage, intrinsics);
    } else {
      readFields(storage, kIntrinsicsFields, intrinsics);
    }
  });
  // A parse failure comes first, as `content` says nothing reliable if the callback was never
  // reached or was cut short.
  return parsed.done() ? content : parsed;
}

}  // namespace

FileResult readColorThresholds(const std::string &path, ColorThresholds &thresholds) {
  return readRecord(path, kColorThresholdFields, thresholds, detail::smallDocumentLimits());
}

FileResult writeColorThresholds(const std::string &path, const ColorThresholds &thresholds) {
  return writeRecord(path, kColorThresholdFields, thresholds);
}

// Takes the storage layer's own matrix layout only; readCameraIntrinsicsOrRosCalibration is the
// one that also tells the ROS layout apart.
FileResult readCameraIntrinsics(const std::string &path, CameraIntrinsics &intrinsics) {
  return readRecord(path, kIntrinsicsFields, intrinsics, detail::smallDocumentLimits());
}

FileResult writeCameraIntrinsics(const std::string &path, const CameraIntrinsics &intrinsics) {
  return writeRecord(path, kIntrinsicsFields, intrinsics);
}

// A document with a signature is parsed as it stands and may hold either layout. One without is
// tried again with a header put before it, and is accepted only if it then proves to be a ROS
// calibration.
FileResult readCameraIntrinsicsOrRosCalibration(const std::string &path, CameraIntrinsics &intrinsics) {
  detail::OpenedDocument document;
  FileResult opened = detail::openDocument(path, document, detail::smallDocumentLimits());
  if (!opened.done()) return opened;
  if (document.hasSignature) return parseIntrinsics(document, path, intrinsics);

  // Without the storage layer's first line the document can only be a ROS file; anything else keeps
  // the storage layer's own complaint about the original text.
  detail::OpenedDocument amended;
  // After this the text is in memory and storagePath is empty, so both parses below work from the
  // same bytes. That also serves standard input, which cannot be read from a pipe twice.
  FileResult loaded = detail::loadDocumentText(document);
  if (!loaded.done()) return loaded;
  // `amended` has no storagePath, which makes parseDocument take its text. The original stays
  // unchanged for the error path.
  amended.text = kRosHeader + document.text;
  bool ros = false;
  CameraIntrinsics read;
  FileResult content;
  const FileResult parsed = detail::parseDocument(amended, path, [&](const cv::FileStorage &storage) {
    ros = isRosCalibration(storage);
    if (ros) content = readRosCalibration(storage, read);
  });
  if (!ros || !parsed.done()) return detail::parseDocument(document, path, [](const cv::FileStorage &) {});
  if (content.done()) intrinsics = read;
  return content;
}

// Uses the wide bounds, as the stereo maps make this file far larger than the kinds that hold a
// handful of numbers.
FileResult readStereoRig(const std::string &path, StereoRig &rig) {
  return readRecord(path, kStereoRigFields, rig, detail::anyDocumentLimits());
}

FileResult writeStereoRig(const std::string &path, const StereoRig &rig) {
  return writeRecord(path, kStereoRigFields, rig);
}

FileResult readDisparitySettings(const std::string &path, DisparitySettings &settings) {
  return readRecord(path, kDisparityFields, settings, detail::smallDocumentLimits());
}

FileResult writeDisparitySettings(const std::string &path, const DisparitySettings &settings) {
  return writeRecord(path, kDisparityFields, settings);
}

// Point lists can be long, so this goes through readParameterFile, which applies the bounds of any
// parameter file rather than the small ones.
FileResult readChessboardCalibration(const std::string &path, ChessboardCalibration &calibration) {
  return readParameterFile(path, [&](const cv::FileStorage &storage) {
    readNode(storage, keys::kObjPoints, calibration.objPoints);
    readNode(storage, keys::kImagePoints, calibration.imagePoints);
    readNode(storage, keys::kCameraChessboardTransform, calibration.cameraChessboardTransform);
  });
}

FileResult writeChessboardCalibration(const std::string &path, const ChessboardCalibration &calibration) {
  return saveParameterFile(path, [&](cv::FileStorage &storage) {
    // Three floats for each object point and two for each image point; changing either point type
    // means changing its format too.
    writePointList(storage, keys::kObjPoints, calibration.objPoints, "3f");
    writePointList(storage, keys::kImagePoints, calibration.imagePoints, "2f");
    storage << keys::kCameraChessboardTransform << calibration.cameraChessboardTransform;
  });
}

// The jacobian is a matrix and the rest are doubles, so one field table cannot hold them all; the
// matrix is read on its own and the table covers the numbers.
FileResult readFollowSettings(const std::string &path, FollowSettings &settings) {
  detail::OpenedDocument document;
  FileResult opened = detail::openDocument(path, document, detail::smallDocumentLimits());
  if (!opened.done()) return opened;
  return detail::parseDocument(document, path, [&](const cv::FileStorage &storage) {
    readNode(storage, keys::kJacobian, settings.jacobian);
    readFields(storage, kFollowNumberFields, settings);
  });
}

FileResult writeFollowSettings(const std::string &path, const FollowSettings &settings) {
  return saveParameterFile(path, [&](cv::FileStorage &storage) {
    // Written before the numbers to keep the file order that the field table assumes.
    storage << keys::kJacobian << settings.jacobian;
    writeFields(storage, kFollowNumberFields, settings);
  });
}

// A single matrix under a single key, so it is written directly, without a field table.
FileResult writeRobotCameraTransform(const std::string &path, const cv::Mat &robotCamTransform) {
  return saveParameterFile(path,
                           [&](cv::FileStorage &storage) { storage << keys::kRobotCamTransform << robotCamTransform; });
}

}  // namespace camarm
