// SPDX-License-Identifier: Apache-2.0
// The C++ side of the Python tests' parameter file round trips, through ParamStore as a robot program
// calls it:
//   param_helper dump KIND PATH   reads the file and prints its fields, one a line
//   param_helper load KIND PATH   reads fields in that form from standard input and writes the file
// KIND: color, camera, stereo, disparity, chessboard, robot (load only: the file kind has no reader).
// A field line is its name and then: one integer; a matrix as rows, cols, OpenCV type and the values
// row by row; or a point list as its count and the coordinates point by point. Exit status 1 when
// ParamStore fails, 2 on a usage error.
#include <camarm/ParamStore.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

void printMat(const char *name, const cv::Mat &mat) {
  std::printf("%s %d %d %d", name, mat.rows, mat.cols, mat.empty() ? 0 : mat.type());
  cv::Mat values;
  if (!mat.empty()) mat.reshape(1, 1).convertTo(values, CV_64F);
  for (int i = 0; i < values.cols; ++i) std::printf(" %.17g", values.at<double>(0, i));
  std::printf("\n");
}

template <typename Point>
void printPoints(const char *name, const std::vector<Point> &points) {
  std::printf("%s %zu", name, points.size());
  const auto *first = reinterpret_cast<const float *>(points.data());
  for (size_t i = 0; i < points.size() * (sizeof(Point) / sizeof(float)); ++i)
    std::printf(" %.9g", static_cast<double>(first[i]));
  std::printf("\n");
}

// Every field line of standard input by name, the rest of the line as a stream.
std::map<std::string, std::string> readFields() {
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::getline(words, fields[name]);
  }
  return fields;
}

int intField(std::map<std::string, std::string> &fields, const char *name) {
  std::istringstream words(fields[name]);
  int value = 0;
  words >> value;
  return value;
}

cv::Mat matField(std::map<std::string, std::string> &fields, const char *name) {
  std::istringstream words(fields[name]);
  int rows = 0, cols = 0, type = 0;
  words >> rows >> cols >> type;
  if (rows == 0) return cv::Mat();
  cv::Mat values(1, rows * cols * CV_MAT_CN(type), CV_64F);
  for (int i = 0; i < values.cols; ++i) words >> values.at<double>(0, i);
  cv::Mat mat;
  values.reshape(CV_MAT_CN(type), rows).convertTo(mat, type);
  return mat;
}

template <typename Point>
std::vector<Point> pointsField(std::map<std::string, std::string> &fields, const char *name) {
  std::istringstream words(fields[name]);
  size_t count = 0;
  words >> count;
  std::vector<Point> points(count);
  auto *first = reinterpret_cast<float *>(points.data());
  for (size_t i = 0; i < count * (sizeof(Point) / sizeof(float)); ++i) words >> first[i];
  return points;
}

const char *const kColorNames[] = {"lowH", "highH", "lowS", "highS", "lowV", "highV"};
const char *const kStereoNames[] = {"Left_Camera_Matrix",      "Left_Camera_Distortion", "Right_Camera_Matrix",
                                    "Right_Camera_Distortion", "Left_Stereo_Map_x",      "Left_Stereo_Map_y",
                                    "Right_Stereo_Map_x",      "Right_Stereo_Map_y",     "Q"};
const char *const kDisparityNames[] = {"numDisparities", "blockSize",         "preFilterType",    "preFilterSize",
                                       "preFilterCap",   "minDisparity",      "textureThreshold", "uniquenessRatio",
                                       "speckleRange",   "speckleWindowSize", "disp12MaxDiff"};

bool dump(const std::string &kind, const std::string &path) {
  if (kind == "color") {
    int v[6] = {};
    if (!readColorParameters(path, v[0], v[1], v[2], v[3], v[4], v[5])) return false;
    for (int i = 0; i < 6; ++i) std::printf("%s %d\n", kColorNames[i], v[i]);
  } else if (kind == "camera") {
    cv::Mat k, d;
    if (!readMonoCameraCalibParameters(path, k, d)) return false;
    printMat("camera_matrix", k);
    printMat("distortion_coefficients", d);
  } else if (kind == "stereo") {
    cv::Mat m[9];
    if (!readStereoCameraParameters(path, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8])) return false;
    for (int i = 0; i < 9; ++i) printMat(kStereoNames[i], m[i]);
  } else if (kind == "disparity") {
    int v[11] = {};
    if (!readDisparityParameters(path, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10])) return false;
    for (int i = 0; i < 11; ++i) std::printf("%s %d\n", kDisparityNames[i], v[i]);
  } else if (kind == "chessboard") {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    cv::Mat transform;
    if (!readCameraChessboardCalibrationParameters(path, object, image, transform)) return false;
    printPoints("objPoints", object);
    printPoints("imagePoints", image);
    printMat("cameraChessboardTransform", transform);
  } else {
    return false;
  }
  return true;
}

bool load(const std::string &kind, const std::string &path) {
  auto f = readFields();
  if (kind == "color") {
    return writeColorParameters(path, intField(f, "lowH"), intField(f, "highH"), intField(f, "lowS"),
                                intField(f, "highS"), intField(f, "lowV"), intField(f, "highV"));
  }
  if (kind == "camera")
    return writeMonoCameraParameters(path, matField(f, "camera_matrix"), matField(f, "distortion_coefficients"));
  if (kind == "stereo") {
    cv::Mat m[9];
    for (int i = 0; i < 9; ++i) m[i] = matField(f, kStereoNames[i]);
    return writeStereoCameraParameters(path, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  if (kind == "disparity") {
    int v[11] = {};
    for (int i = 0; i < 11; ++i) v[i] = intField(f, kDisparityNames[i]);
    // The writer takes minDisparity (the sixth field) last.
    return writeDisparityParameters(path, v[0], v[1], v[2], v[3], v[4], v[6], v[7], v[8], v[9], v[10], v[5]);
  }
  if (kind == "chessboard") {
    return writeCameraChessboardCalibrationParameters(path, pointsField<cv::Point3f>(f, "objPoints"),
                                                      pointsField<cv::Point2f>(f, "imagePoints"),
                                                      matField(f, "cameraChessboardTransform"));
  }
  if (kind == "robot") return writeCamRobotCalibrationParameters(path, matField(f, "robotCamTransform"));
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: param_helper dump|load KIND PATH\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "dump") return dump(argv[2], argv[3]) ? 0 : 1;
  if (mode == "load") return load(argv[2], argv[3]) ? 0 : 1;
  std::fprintf(stderr, "usage: param_helper dump|load KIND PATH\n");
  return 2;
}
