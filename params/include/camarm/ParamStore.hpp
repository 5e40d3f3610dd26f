// SPDX-License-Identifier: Apache-2.0
// ParamStore: the readers and writers of the robot's parameter files.
//
// Every file is an OpenCV FileStorage document whose top-level map holds one named node per key of its
// file kind; the syntax (XML, YAML or JSON, optionally gzip-compressed with a trailing ".gz") follows the
// file name. Each function serves one file kind in one direction, takes the path first and returns true
// on success. On an open failure it prints one line to standard output,
//   "[ERROR] Could not open (READ|WRITE) the <file kind> parameter file storage: <path> !"
// and returns false.
//
// Readers look every key up by name (order and extra nodes in the document do not matter) and, once the
// file has opened, assign every out-parameter: a missing key gives 0, an empty matrix or an empty point
// list. When the file does not open, no out-parameter is touched.
//
// Writers emit the keys in the fixed order of their file kind and replace the whole file. A save never
// destroys a good file: the document is serialised completely in memory, written to a new file in the
// same directory, flushed to disk and renamed over the old one. A save whose bytes cannot all be written
// (a full disk, an I/O error, a FIFO that nobody reads) fails like an open failure: the WRITE line,
// false, and the old file as it was. A symbolic link is written through; a replaced file keeps its
// permission bits (and, for root, its owner and group).
//
// Values are neither checked nor converted, and no directories are created.
//
// Files that are not regular (a FIFO, a socket, a directory, a device other than /dev/stdin) do not open
// for reading: the READ line and false, at once.
//
// Exceptions: cv::Exception raised by the storage layer while opening,
// parsing or converting reaches the caller; for example a point list whose count of numbers is not a
// multiple of 3 (3-D) or 2 (2-D) raises "(remaining % cn) == 0". Out-parameters loaded before the failing
// key then keep their new values; that key's and those after it keep their old ones. A document that no
// real parameter file resembles is refused before parsing with a cv::Exception of the storage layer's
// parse-error kind (cv::Error::StsParseError): nested deeper than 64 levels, larger than 512 MiB (also
// once inflated), or holding more than 64 Mi values; so is any other exception while reading
// (std::bad_alloc included).
#ifndef CAMARM_PARAMSTORE_HPP
#define CAMARM_PARAMSTORE_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Camera intrinsics file: camera_matrix, distortion_coefficients.
bool readMonoCameraCalibParameters(std::string path, cv::Mat &cameraMatrix, cv::Mat &distortionCoefficients);
bool writeMonoCameraParameters(std::string path, cv::Mat cameraMatrix, cv::Mat distortionCoefficients);

// Colour threshold file: lowH, highH, lowS, highS, lowV, highV.
bool readColorParameters(std::string path, int &lowH, int &highH, int &lowS, int &highS, int &lowV, int &highV);
bool writeColorParameters(std::string path, int lowH, int highH, int lowS, int highS, int lowV, int highV);

// Stereo rig file: Left_Camera_Matrix, Left_Camera_Distortion, Right_Camera_Matrix,
// Right_Camera_Distortion, Left_Stereo_Map_x, Left_Stereo_Map_y, Right_Stereo_Map_x, Right_Stereo_Map_y, Q.
bool readStereoCameraParameters(std::string path, cv::Mat &leftCameraMatrix, cv::Mat &leftCameraDistortion,
                                cv::Mat &rightCameraMatrix, cv::Mat &rightCameraDistortion, cv::Mat &leftStereoMapX,
                                cv::Mat &leftStereoMapY, cv::Mat &rightStereoMapX, cv::Mat &rightStereoMapY,
                                cv::Mat &Q);
bool writeStereoCameraParameters(std::string path, cv::Mat leftCameraMatrix, cv::Mat leftCameraDistortion,
                                 cv::Mat rightCameraMatrix, cv::Mat rightCameraDistortion, cv::Mat leftStereoMapX,
                                 cv::Mat leftStereoMapY, cv::Mat rightStereoMapX, cv::Mat rightStereoMapY, cv::Mat Q);

// Disparity parameter file, in document order: numDisparities, blockSize, preFilterType, preFilterSize,
// preFilterCap, minDisparity, textureThreshold, uniquenessRatio, speckleRange, speckleWindowSize,
// disp12MaxDiff. The reader's out-parameters follow that order. The writer takes minDisparity last, yet
// writes it sixth; every value goes to the key of its own name.
bool readDisparityParameters(std::string path, int &numDisparities, int &blockSize, int &preFilterType,
                             int &preFilterSize, int &preFilterCap, int &minDisparity, int &textureThreshold,
                             int &uniquenessRatio, int &speckleRange, int &speckleWindowSize, int &disp12MaxDiff);
bool writeDisparityParameters(std::string path, int numDisparities, int blockSize, int preFilterType, int preFilterSize,
                              int preFilterCap, int textureThreshold, int uniquenessRatio, int speckleRange,
                              int speckleWindowSize, int disp12MaxDiff, int minDisparity);

// Camera/chessboard calibration file: objPoints (3-D point list), imagePoints (2-D point list),
// cameraChessboardTransform. A point list is one flow-style sequence of raw floats, x, y(, z) point after
// point.
bool readCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> &objPoints,
                                               std::vector<cv::Point_<float>> &imagePoints,
                                               cv::Mat &cameraChessboardTransform);
bool writeCameraChessboardCalibrationParameters(std::string path, std::vector<cv::Point3_<float>> objPoints,
                                                std::vector<cv::Point_<float>> imagePoints,
                                                cv::Mat cameraChessboardTransform);

// Robot/camera transform file: robotCamTransform. Written only; there is no reader.
bool writeCamRobotCalibrationParameters(std::string path, cv::Mat robotCamTransform);

#endif  // CAMARM_PARAMSTORE_HPP
