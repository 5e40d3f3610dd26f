#include "camarm/ParamStore.hpp"

#include <iostream>

#include "camarm/param_file.hpp"
#include "camarm/param_keys.hpp"

namespace keys = camarm::param_keys;

namespace {

// Opens `path` for reading and hands the storage to `load`; on an open failure prints the reader's line.
template <typename Load>
bool readDocument(const std::string &path, const char *failureText, Load load) {
  cv::FileStorage storage(path, cv::FileStorage::READ);
  if (!storage.isOpened()) {
    std::cout << failureText << path << " !" << std::endl;
    return false;
  }
  load(storage);
  storage.release();
  return true;
}

bool writeDocument(const std::string &path, const char *failureText, const camarm::DocumentWriter &write) {
  if (camarm::saveParameterFile(path, write)) return true;
  std::cout << failureText << path << " !" << std::endl;
  return false;
}

void readNode(const cv::FileStorage &storage, const char *key, int &value) { cv::read(storage[key], value, 0); }

void readNode(const cv::FileStorage &storage, const char *key, cv::Mat &value) {
  cv::read(storage[key], value, cv::Mat());
}

// A point list is one raw block of floats; the storage layer resizes the vector to the number of whole
// points and reads the block, raising its assertion when the count of numbers does not divide.
template <typename Point>
void readNode(const cv::FileStorage &storage, const char *key, std::vector<Point> &points) {
  const cv::FileNode node = storage[key];
  if (node.empty()) {
    points.clear();
    return;
  }
  node >> points;
}

template <typename Point>
void writePointList(cv::FileStorage &storage, const char *key, const std::vector<Point> &points,
                    const char *format) {
  storage.startWriteStruct(key, cv::FileNode::SEQ | cv::FileNode::FLOW);
  if (!points.empty()) storage.writeRaw(format, points.data(), points.size() * sizeof(Point));
  storage.endWriteStruct();
}

}  // namespace

bool readMonoCameraCalibParameters(std::string path, cv::Mat &cameraMatrix, cv::Mat &distortionCoefficients) {
  return readDocument(path, "[ERROR] Could not open (READ) the mono camera calibration parameter file storage: ",
                      [&](const cv::FileStorage &fs) {
                        readNode(fs, keys::kCameraMatrix, cameraMatrix);
                        readNode(fs, keys::kDistortionCoefficients, distortionCoefficients);
                      });
}

bool writeMonoCameraParameters(std::string path, cv::Mat cameraMatrix, cv::Mat distortionCoefficients) {
  return writeDocument(path, "[ERROR] Could not open (WRITE) the mono camera parameter file storage: ",
                       [&](cv::FileStorage &fs) {
                         fs << keys::kCameraMatrix << cameraMatrix;
                         fs << keys::kDistortionCoefficients << distortionCoefficients;
                       });
}

bool readColorParameters(std::string path, int &lowH, int &highH, int &lowS, int &highS, int &lowV, int &highV) {
  return readDocument(path, "[ERROR] Could not open (READ) the color parameter file storage: ",
                      [&](const cv::FileStorage &fs) {
                        readNode(fs, keys::kLowH, lowH);
                        readNode(fs, keys::kHighH, highH);
                        readNode(fs, keys::kLowS, lowS);
                        readNode(fs, keys::kHighS, highS);
                        readNode(fs, keys::kLowV, lowV);
                        readNode(fs, keys::kHighV, highV);
                      });
}

bool writeColorParameters(std::string path, int lowH, int highH, int lowS, int highS, int lowV, int highV) {
  return writeDocument(path, "[ERROR] Could not open (WRITE) the color parameter file storage: ",
                       [&](cv::FileStorage &fs) {
                         fs << keys::kLowH << lowH;
                         fs << keys::kHighH << highH;
                         fs << keys::kLowS << lowS;
                         fs << keys::kHighS << highS;
                         fs << keys::kLowV << lowV;
                         fs << keys::kHighV << highV;
                       });
}

bool readStereoCameraParameters(std::string path, cv::Mat &leftCameraMatrix, cv::Mat &leftCameraDistortion,
                                cv::Mat &rightCameraMatrix, cv::Mat &rightCameraDistortion,
                                cv::Mat &leftStereoMapX, cv::Mat &leftStereoMapY, cv::Mat &rightStereoMapX,
                                cv::Mat &rightStereoMapY, cv::Mat &Q) {
  return readDocument(path, "[ERROR] Could not open (READ) the stereo camera parameter file storage: ",
                      [&](const cv::FileStorage &fs) {
                        readNode(fs, keys::kLeftCameraMatrix, leftCameraMatrix);
                        readNode(fs, keys::kLeftCameraDistortion, leftCameraDistortion);
                        readNode(fs, keys::kRightCameraMatrix, rightCameraMatrix);
                        readNode(fs, keys::kRightCameraDistortion, rightCameraDistortion);
                        readNode(fs, keys::kLeftStereoMapX, leftStereoMapX);
                        readNode(fs, keys::kLeftStereoMapY, leftStereoMapY);
                        readNode(fs, keys::kRightStereoMapX, rightStereoMapX);
                        readNode(fs, keys::kRightStereoMapY, rightStereoMapY);
                        readNode(fs, keys::kQ, Q);
                      });
}

bool writeStereoCameraParameters(std::string path, cv::Mat leftCameraMatrix, cv::Mat leftCameraDistortion,
                                 cv::Mat rightCameraMatrix, cv::Mat rightCameraDistortion, cv::Mat leftStereoMapX,
                                 cv::Mat leftStereoMapY, cv::Mat rightStereoMapX, cv::Mat rightStereoMapY,
                                 cv::Mat Q) {
  return writeDocument(path, "[ERROR] Could not open (WRITE) the stereo camera parameter file storage: ",
                       [&](cv::FileStorage &fs) {
                         fs << keys::kLeftCameraMatrix << leftCameraMatrix;
                         fs << keys::kLeftCameraDistortion << leftCameraDistortion;
                         fs << keys::kRightCameraMatrix << rightCameraMatrix;
                         fs << keys::kRightCameraDistortion << rightCameraDistortion;
                         fs << keys::kLeftStereoMapX << leftStereoMapX;
                         fs << keys::kLeftStereoMapY << leftStereoMapY;
                         fs << keys::kRightStereoMapX << rightStereoMapX;
                         fs << keys::kRightStereoMapY << rightStereoMapY;
                         fs << keys::kQ << Q;
                       });
}

bool readDisparityParameters(std::string path, int &numDisparities, int &blockSize, int &preFilterType,
                             int &preFilterSize, int &preFilterCap, int &minDisparity, int &textureThreshold,
                             int &uniquenessRatio, int &speckleRange, int &speckleWindowSize, int &disp12MaxDiff) {
  return readDocument(path, "[ERROR] Could not open (READ) the disparity parameter file storage: ",
                      [&](const cv::FileStorage &fs) {
                        readNode(fs, keys::kNumDisparities, numDisparities);
                        readNode(fs, keys::kBlockSize, blockSize);
                        readNode(fs, keys::kPreFilterType, preFilterType);
                        readNode(fs, keys::kPreFilterSize, preFilterSize);
                        readNode(fs, keys::kPreFilterCap, preFilterCap);
                        readNode(fs, keys::kMinDisparity, minDisparity);
                        readNode(fs, keys::kTextureThreshold, textureThreshold);
                        readNode(fs, keys::kUniquenessRatio, uniquenessRatio);
                        readNode(fs, keys::kSpeckleRange, speckleRange);
                        readNode(fs, keys::kSpeckleWindowSize, speckleWindowSize);
                        readNode(fs, keys::kDisp12MaxDiff, disp12MaxDiff);
                      });
}

bool writeDisparityParameters(std::string path, int numDisparities, int blockSize, int preFilterType,
                              int preFilterSize, int preFilterCap, int textureThreshold, int uniquenessRatio,
                              int speckleRange, int speckleWindowSize, int disp12MaxDiff, int minDisparity) {
  return writeDocument(path, "[ERROR] Could not open (WRITE) the disparity parameter file storage: ",
                       [&](cv::FileStorage &fs) {
                         fs << keys::kNumDisparities << numDisparities;
                         fs << keys::kBlockSize << blockSize;
                         fs << keys::kPreFilterType << preFilterType;
                         fs << keys::kPreFilterSize << preFilterSize;
                         fs << keys::kPreFilterCap << preFilterCap;
                         fs << keys::kMinDisparity << minDisparity;
                         fs << keys::kTextureThreshold << textureThreshold;
                         fs << keys::kUniquenessRatio << uniquenessRatio;
                         fs << keys::kSpeckleRange << speckleRange;
                         fs << keys::kSpeckleWindowSize << speckleWindowSize;
                         fs << keys::kDisp12MaxDiff << disp12MaxDiff;
                       });
}

bool readCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> &objPoints,
                                               std::vector<cv::Point_<float>> &imagePoints,
                                               cv::Mat &cameraChessboardTransform) {
  return readDocument(path,
                      "[ERROR] Could not open (READ) the camera/chessboard calibration parameter file storage: ",
                      [&](const cv::FileStorage &fs) {
                        readNode(fs, keys::kObjPoints, objPoints);
                        readNode(fs, keys::kImagePoints, imagePoints);
                        readNode(fs, keys::kCameraChessboardTransform, cameraChessboardTransform);
                      });
}

bool writeCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> objPoints,
                                                std::vector<cv::Point_<float>> imagePoints,
                                                cv::Mat cameraChessboardTransform) {
  return writeDocument(path,
                       "[ERROR] Could not open (WRITE) the camera/chessboard calibration parameter file storage: ",
                       [&](cv::FileStorage &fs) {
                         writePointList(fs, keys::kObjPoints, objPoints, "3f");
                         writePointList(fs, keys::kImagePoints, imagePoints, "2f");
                         fs << keys::kCameraChessboardTransform << cameraChessboardTransform;
                       });
}

bool writeCamRobotCalibrationParameters(std::string path, cv::Mat robotCamTransform) {
  return writeDocument(path, "[ERROR] Could not open (WRITE) the camera/robot calibration parameter file storage: ",
                       [&](cv::FileStorage &fs) { fs << keys::kRobotCamTransform << robotCamTransform; });
}
