// SPDX-License-Identifier: Apache-2.0
// A small robot-side program: stores a colour threshold set and camera intrinsics, then loads them back.
#include <cstdio>
#include <iostream>
#include <string>

#include <camarm/ParamStore.hpp>

// Writes two parameter files into the directory given as the first argument, reads both back into
// fresh variables and prints a summary. Any step that returns false ends the program with status
// 1, after ParamStore has printed its own error line.
int main(int argc, char **argv) {
  const std::string directory = argc > 1 ? argv[1] : ".";
  if (directory == "-h" || directory == "--help") {
    std::printf(
        "usage: paramstore_example [DIRECTORY]\n"
        "Writes color_params.xml and camera_calibration_params.xml into DIRECTORY (default: .)\n"
        "and reads them back.\n");
    return 0;
  }
  // The directory must exist, since the writers create none.
  const std::string colorPath = directory + "/color_params.xml";
  const std::string cameraPath = directory + "/camera_calibration_params.xml";

  if (!writeColorParameters(colorPath, 0, 10, 120, 255, 70, 255)) return 1;
  const cv::Mat cameraMatrix = (cv::Mat_<double>(3, 3) << 600, 0, 320, 0, 600, 240, 0, 0, 1);
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -0.1, 0.01, 0, 0, 0);
  if (!writeMonoCameraParameters(cameraPath, cameraMatrix, distortion)) return 1;

  int lowH = 0, highH = 0, lowS = 0, highS = 0, lowV = 0, highV = 0;
  cv::Mat loadedMatrix, loadedDistortion;
  // On success the variables hold the six numbers saved above, so the summary shows H 0..10, S
  // 120..255, V 70..255.
  if (!readColorParameters(colorPath, lowH, highH, lowS, highS, lowV, highV)) return 1;
  if (!readMonoCameraCalibParameters(cameraPath, loadedMatrix, loadedDistortion)) return 1;

  std::cout << "[INFO] " << colorPath << ": H " << lowH << ".." << highH << ", S " << lowS << ".." << highS << ", V "
            << lowV << ".." << highV << std::endl;
  // total() counts elements, so the 1x5 distortion row prints as 5 values.
  std::cout << "[INFO] " << cameraPath << ": camera_matrix " << loadedMatrix.rows << "x" << loadedMatrix.cols
            << ", distortion_coefficients " << loadedDistortion.total() << " values" << std::endl;
  return 0;
}
