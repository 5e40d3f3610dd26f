// SPDX-License-Identifier: Apache-2.0
// camarm.params: the six parameter file kinds through the typed readers and writers of param_file.hpp,
// so that Python refuses the documents C++ refuses, for the same reasons.
#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "bindings.hpp"
#include "camarm/param_file.hpp"
#include "errors.hpp"
#include "ndarray.hpp"
#include "path.hpp"

namespace camarm::python {
namespace {

// The stereo rig and chessboard records with numpy arrays in place of matrices.
struct StereoRigArrays {
  // Each field starts as None, which toMat turns into an empty matrix when the rig is written. The
  // field names match camarm::StereoRig's, so that forEachRigField can visit both types.
  py::object leftCameraMatrix = py::none(), leftCameraDistortion = py::none();
  py::object rightCameraMatrix = py::none(), rightCameraDistortion = py::none();
  py::object leftStereoMapX = py::none(), leftStereoMapY = py::none();
  py::object rightStereoMapX = py::none(), rightStereoMapY = py::none();
  py::object q = py::none();
};

// The two point lists start as null handles, not None, so whoever creates this record must fill
// them before Python sees it; readChessboard does. The Python class has no constructor, so reading
// a file is how a script gets one.
struct ChessboardArrays {
  py::object objPoints, imagePoints;
  py::object cameraChessboardTransform = py::none();
};

// Runs a reader or writer without the GIL (a stereo rig's maps take a while) and raises on failure.
template <typename Call>
void runFileCall(const std::string &path, Call call) {
  camarm::FileResult result;
  {
    // The inner scope ends the release before the failure check, since raising creates Python
    // objects and needs the GIL again. For the same reason `call` must work on C++ data only: the
    // writers here convert their arrays before they call this, and the readers afterwards.
    py::gil_scoped_release released;
    result = call();
  }
  if (!result.done()) raiseParamFileError(path, result);
}

// The pattern of the readers here: the typed reader fills a local record, and a failure leaves
// through runFileCall's exception, so a partly read record is never returned.
camarm::ColorThresholds readColor(const FsPath &file) {
  const std::string &path = file.value;
  camarm::ColorThresholds thresholds;
  runFileCall(path, [&] { return camarm::readColorThresholds(path, thresholds); });
  return thresholds;
}

void writeColor(const FsPath &file, const camarm::ColorThresholds &thresholds) {
  const std::string &path = file.value;
  runFileCall(path, [&] { return camarm::writeColorThresholds(path, thresholds); });
}

py::tuple readCamera(const FsPath &file) {
  const std::string &path = file.value;
  camarm::CameraIntrinsics intrinsics;
  // Tries both layouts behind one call, so the Python caller does not have to say which kind of
  // file it has.
  runFileCall(path, [&] { return camarm::readCameraIntrinsicsOrRosCalibration(path, intrinsics); });
  return py::make_tuple(toArray(intrinsics.cameraMatrix), toArray(intrinsics.distortionCoefficients));
}

void writeCamera(const FsPath &file, const py::handle &cameraMatrix, const py::handle &distortion) {
  const std::string &path = file.value;
  // The names given to toMat are the Python argument names, so a TypeError or ValueError points at
  // the argument the caller wrote. Both conversions finish before the file is touched, and a bad
  // array therefore leaves an existing file as it was.
  const camarm::CameraIntrinsics intrinsics{toMat(cameraMatrix, "camera_matrix"), toMat(distortion, "distortion")};
  runFileCall(path, [&] { return camarm::writeCameraIntrinsics(path, intrinsics); });
}

// The rig's fields, in file order, by their Python names.
template <typename Rig, typename Visit>
void forEachRigField(Rig &rig, Visit visit) {
  visit("left_camera_matrix", rig.leftCameraMatrix);
  visit("left_camera_distortion", rig.leftCameraDistortion);
  visit("right_camera_matrix", rig.rightCameraMatrix);
  visit("right_camera_distortion", rig.rightCameraDistortion);
  visit("left_stereo_map_x", rig.leftStereoMapX);
  visit("left_stereo_map_y", rig.leftStereoMapY);
  visit("right_stereo_map_x", rig.rightStereoMapX);
  visit("right_stereo_map_y", rig.rightStereoMapY);
  visit("q", rig.q);
}

StereoRigArrays readStereo(const FsPath &file) {
  const std::string &path = file.value;
  camarm::StereoRig rig;
  runFileCall(path, [&] { return camarm::readStereoRig(path, rig); });
  StereoRigArrays arrays;
  std::vector<cv::Mat *> mats;
  // Collects pointers into `rig`, which stays in place until the function returns. The second
  // visit walks the same order, so the i-th array receives the i-th matrix.
  forEachRigField(rig, [&](const char *, cv::Mat &mat) { mats.push_back(&mat); });
  size_t i = 0;
  // toArray shares the buffer, so the large maps are not copied, and the arrays keep their
  // matrices alive after `rig` is gone. A matrix left empty becomes None.
  forEachRigField(arrays, [&](const char *, py::object &array) { array = toArray(*mats[i++]); });
  return arrays;
}

void writeStereo(const FsPath &file, StereoRigArrays &arrays) {
  const std::string &path = file.value;
  std::vector<cv::Mat> mats;
  // The array contents are copied here, with the GIL still held, so Python threads that change the
  // arrays during the write cannot affect the file. The field name is passed on for the error
  // message.
  forEachRigField(arrays, [&](const char *name, py::object &array) { mats.push_back(toMat(array, name)); });
  camarm::StereoRig rig;
  size_t i = 0;
  // Assigning a cv::Mat shares its buffer, so this step moves no element data.
  forEachRigField(rig, [&](const char *, cv::Mat &mat) { mat = mats[i++]; });
  runFileCall(path, [&] { return camarm::writeStereoRig(path, rig); });
}

camarm::DisparitySettings readDisparity(const FsPath &file) {
  const std::string &path = file.value;
  camarm::DisparitySettings settings;
  runFileCall(path, [&] { return camarm::readDisparitySettings(path, settings); });
  return settings;
}

void writeDisparity(const FsPath &file, const camarm::DisparitySettings &settings) {
  const std::string &path = file.value;
  runFileCall(path, [&] { return camarm::writeDisparitySettings(path, settings); });
}

ChessboardArrays readChessboard(const FsPath &file) {
  const std::string &path = file.value;
  camarm::ChessboardCalibration calibration;
  runFileCall(path, [&] { return camarm::readChessboardCalibration(path, calibration); });
  ChessboardArrays arrays;
  // The points are copied, unlike the matrices: the vector inside `calibration` frees its memory
  // when this function returns. A Point3f is three consecutive floats and a Point2f two, hence the
  // 3 and 2 columns.
  arrays.objPoints =
      pointsToArray(reinterpret_cast<const float *>(calibration.objPoints.data()), calibration.objPoints.size(), 3);
  arrays.imagePoints =
      pointsToArray(reinterpret_cast<const float *>(calibration.imagePoints.data()), calibration.imagePoints.size(), 2);
  arrays.cameraChessboardTransform = toArray(calibration.cameraChessboardTransform);
  return arrays;
}

template <typename Point>
std::vector<Point> pointsOf(const py::handle &value, int columns, const std::string &what) {
  const auto array = pointArray(value, columns, what);
  // Reads each row as one Point, which holds only if Point is exactly `columns` packed floats, so
  // the template argument and `columns` must be changed together. The pointer belongs to `array`;
  // the returned vector has its own copy.
  const auto *first = reinterpret_cast<const Point *>(array.data());
  return std::vector<Point>(first, first + array.shape(0));
}

void writeChessboard(const FsPath &file, const py::handle &objPoints, const py::handle &imagePoints,
                     const py::handle &transform) {
  const std::string &path = file.value;
  camarm::ChessboardCalibration calibration;
  // The two lists are converted independently and their lengths are not compared here.
  calibration.objPoints = pointsOf<cv::Point3f>(objPoints, 3, "obj_points");
  calibration.imagePoints = pointsOf<cv::Point2f>(imagePoints, 2, "image_points");
  calibration.cameraChessboardTransform = toMat(transform, "camera_chessboard_transform");
  runFileCall(path, [&] { return camarm::writeChessboardCalibration(path, calibration); });
}

void writeRobotCamera(const FsPath &file, const py::handle &transform) {
  const std::string &path = file.value;
  const cv::Mat mat = toMat(transform, "robot_cam_transform");
  runFileCall(path, [&] { return camarm::writeRobotCameraTransform(path, mat); });
}

// Keyword construction and a repr listing every field, for the two records of plain integers.
template <typename Record, typename Fields>
void defineIntRecord(py::class_<Record> &cls, const Fields &fields) {
  for (const auto &field : fields) cls.def_readwrite(field.first, field.second);
  // `fields` is captured by value because the lambdas live as long as the Python class, long after
  // the caller's vector is gone. The names inside are string literals, so the copied pointers stay
  // valid.
  cls.def(py::init([fields](const py::kwargs &values) {
            Record record;
            for (const auto &item : values) {
              const std::string name = py::str(item.first);
              bool known = false;
              for (const auto &field : fields) {
                // The member pointer selects the field, and the cast throws when the value does
                // not convert to a C++ int.
                if (name == field.first) record.*(field.second) = item.second.template cast<int>(), known = true;
              }
              // A misspelt keyword such as low_hue raises a TypeError naming it, where it would
              // otherwise leave the default in place unnoticed.
              if (!known)
                throw py::type_error(std::string(py::str(py::type::of<Record>().attr("__name__"))) + " has no field '" +
                                     name + "'");
            }
            return record;
          }),
          "Every field given by keyword; the others keep their defaults.");
  cls.def("__eq__", [fields](const Record &a, const Record &b) {
    for (const auto &field : fields)
      if (a.*(field.second) != b.*(field.second)) return false;
    return true;
  });
  cls.def("__repr__", [fields](const Record &record) {
    std::string text = std::string(py::str(py::type::of<Record>().attr("__name__"))) + "(";
    for (size_t i = 0; i < fields.size(); ++i)
      text += (i > 0 ? ", " : "") + std::string(fields[i].first) + "=" + std::to_string(record.*(fields[i].second));
    return text + ")";
  });
}

}  // namespace

void defineParams(py::module_ &m) {
  m.doc() =
      "The robot's parameter files: OpenCV FileStorage documents (XML, YAML or JSON by the file name, "
      "gzip-compressed with a trailing .gz).\n\nReaders look every key up by name; a missing key gives 0, None "
      "for a matrix and an empty array for a point list. Writers replace the whole file atomically. A failure "
      "raises camarm.ParamFileError.";

  using Color = camarm::ColorThresholds;
  py::class_<Color> color(m, "ColorThresholds",
                          "The six HSV bounds of the colour threshold file; hue 0..179, saturation and value "
                          "0..255 by convention (not checked). The defaults pass every pixel.");
  // The order of this list is the order of the repr; the names are the keywords and attributes in
  // Python.
  const std::vector<std::pair<const char *, int Color::*>> colorFields = {
      {"low_h", &Color::lowH},   {"high_h", &Color::highH}, {"low_s", &Color::lowS},
      {"high_s", &Color::highS}, {"low_v", &Color::lowV},   {"high_v", &Color::highV}};
  defineIntRecord(color, colorFields);

  using Disparity = camarm::DisparitySettings;
  py::class_<Disparity> disparity(m, "DisparitySettings", "The block matching settings of the disparity file.");
  const std::vector<std::pair<const char *, int Disparity::*>> disparityFields = {
      {"num_disparities", &Disparity::numDisparities},     {"block_size", &Disparity::blockSize},
      {"pre_filter_type", &Disparity::preFilterType},      {"pre_filter_size", &Disparity::preFilterSize},
      {"pre_filter_cap", &Disparity::preFilterCap},        {"min_disparity", &Disparity::minDisparity},
      {"texture_threshold", &Disparity::textureThreshold}, {"uniqueness_ratio", &Disparity::uniquenessRatio},
      {"speckle_range", &Disparity::speckleRange},         {"speckle_window_size", &Disparity::speckleWindowSize},
      {"disp12_max_diff", &Disparity::disp12MaxDiff}};
  defineIntRecord(disparity, disparityFields);

  py::class_<StereoRigArrays> rig(m, "StereoRig",
                                  "The stereo rig file: both cameras' intrinsics, the four rectification maps and "
                                  "Q, each a numpy array of its own element type or None.");
  rig.def(py::init([](const py::kwargs &values) {
            StereoRigArrays arrays;
            for (const auto &item : values) {
              const std::string name = py::str(item.first);
              bool known = false;
              forEachRigField(arrays, [&](const char *field, py::object &array) {
                // Stores a reference to the caller's object as it is. Neither its type nor its
                // shape is looked at until writeStereo hands it to toMat, so a wrong value is
                // reported on writing.
                if (name == field) array = py::reinterpret_borrow<py::object>(item.second), known = true;
              });
              if (!known) throw py::type_error("StereoRig has no field '" + name + "'");
            }
            return arrays;
          }),
          "Every array given by keyword; the others are None.");
  // Visited for its field names alone; its None values are never used. Each name becomes one
  // property.
  StereoRigArrays names;
  forEachRigField(names, [&](const char *field, py::object &) {
    rig.def_property(
        field,
        [field](StereoRigArrays &r) {
          py::object value;
          forEachRigField(r, [&](const char *f, py::object &array) {
            if (std::string(f) == field) value = array;
          });
          return value;
        },
        [field](StereoRigArrays &r, py::object value) {
          forEachRigField(r, [&](const char *f, py::object &array) {
            if (std::string(f) == field) array = value;
          });
        });
  });

  // The class must be registered for readChessboard to return its record; writing takes the three
  // parts as separate arguments instead.
  py::class_<ChessboardArrays>(m, "ChessboardCalibration",
                               "The camera/chessboard calibration file: obj_points (n, 3) and image_points (m, 2) "
                               "float32 arrays and the transform (an array or None).")
      .def_readwrite("obj_points", &ChessboardArrays::objPoints)
      .def_readwrite("image_points", &ChessboardArrays::imagePoints)
      .def_readwrite("camera_chessboard_transform", &ChessboardArrays::cameraChessboardTransform);

  m.def("read_color_parameters", &readColor, py::arg("path"), "The colour threshold file (lowH .. highV).");
  m.def("write_color_parameters", &writeColor, py::arg("path"), py::arg("thresholds"));
  m.def("read_camera_parameters", &readCamera, py::arg("path"),
        "(camera_matrix, distortion) from the camera intrinsics file, or from a ROS camera calibration YAML "
        "(plumb_bob or rational_polynomial), as numpy arrays of the file's element type (None when absent).");
  m.def("write_camera_parameters", &writeCamera, py::arg("path"), py::arg("camera_matrix"), py::arg("distortion"),
        "Writes camera_matrix and distortion_coefficients; a 1-D array is written as one row.");
  m.def("read_stereo_parameters", &readStereo, py::arg("path"));
  m.def("write_stereo_parameters", &writeStereo, py::arg("path"), py::arg("rig"));
  m.def("read_disparity_parameters", &readDisparity, py::arg("path"));
  m.def("write_disparity_parameters", &writeDisparity, py::arg("path"), py::arg("settings"));
  m.def("read_chessboard_calibration", &readChessboard, py::arg("path"));
  m.def("write_chessboard_calibration", &writeChessboard, py::arg("path"), py::arg("obj_points"),
        py::arg("image_points"), py::arg("camera_chessboard_transform"),
        "Writes the point lists (float32; (n, 3) and (m, 2)) and the transform.");
  m.def("write_robot_camera_transform", &writeRobotCamera, py::arg("path"), py::arg("robot_cam_transform"),
        "The robot/camera transform file; it has no reader.");
}

}  // namespace camarm::python
