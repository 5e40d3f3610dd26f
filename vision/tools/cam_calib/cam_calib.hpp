// SPDX-License-Identifier: Apache-2.0
// CamCalib: the camera intrinsics from views of a printed chessboard, interactively or headless.
#ifndef CAMARM_VISION_TOOLS_CAM_CALIB_CAM_CALIB_HPP
#define CAMARM_VISION_TOOLS_CAM_CALIB_CAM_CALIB_HPP

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camarm/vision/calibration.hpp"
#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::vision {

// Exit statuses of CamCalib.
inline constexpr int kCalibSaved = 0;
inline constexpr int kCalibOptionError = 1;  // also: no display for the interactive mode
inline constexpr int kCalibNotEnoughViews = 2;
inline constexpr int kCalibNotSaved = 3;
inline constexpr int kCalibSourceNotOpen = 255;  // also: an unexpected failure

// The solver's time grows with the cube of the views: about 4 s for 50 views, minutes for 200.
inline constexpr int kMaxCalibrationViews = 50;

struct CamCalibSettings {
  std::string source;                                               // -d: empty means camera index 0
  cv::Size innerCorners{9, 6};                                      // -p COLSxROWS
  double squareSize = 1.0;                                          // -q
  std::string outputPath = "./data/camera_calibration_params.xml";  // -o
  int views = 15;                                                   // -k
  std::string transformPath;                                        // -t: empty means none
  std::string robotCameraPath;                                      // -T: empty means none
  std::string robotBoardPath;                                       // -b: given exactly with -T
  Resolution resolution;                                            // -r, as the other tools request it
  bool headless = false;                                            // -n
  cv::Mat robotBoardTransform;                                      // read from -b before the source opens
};

inline constexpr char kCamCalibOptions[] = ":d:p:q:o:k:t:T:b:r:nh";

ParseOutcome parseCamCalibOptions(int argc, char **argv, CamCalibSettings &settings);
std::string camCalibUsage();

int runCamCalib(int argc, char **argv, ToolEnvironment &env);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_CAM_CALIB_CAM_CALIB_HPP
