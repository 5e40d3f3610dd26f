// SPDX-License-Identifier: Apache-2.0
// StereoCalib: both cameras of a stereo rig and their relative pose from views of a printed chessboard
// seen by both at once, rectified and saved as the stereo rig file, interactively or headless.
#ifndef CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_CALIB_HPP
#define CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_CALIB_HPP

#include <string>

#include <opencv2/core.hpp>

#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"
#include "stereo_pair.hpp"

namespace camarm::vision {

// Exit statuses of StereoCalib, as CamCalib's.
inline constexpr int kStereoSaved = 0;
inline constexpr int kStereoOptionError = 1;  // also: no display for the interactive mode
inline constexpr int kStereoNotEnoughViews = 2;
inline constexpr int kStereoNotSaved = 3;
inline constexpr int kStereoSourceNotOpen = 255;  // also: an unexpected failure

struct StereoCalibSettings {
  PairSources sources;                                  // -d, -e, -S, -r
  cv::Size innerCorners{9, 6};                          // -p COLSxROWS
  double squareSize = 1.0;                              // -q
  int views = 15;                                       // -k
  std::string outputPath = "./data/stereo_params.xml";  // -o
  std::string leftIntrinsicsPath, rightIntrinsicsPath;  // -i, -j: empty means none
  bool headless = false;                                // -n
};

inline constexpr char kStereoCalibOptions[] = ":d:e:Sp:q:k:o:i:j:r:nh";

ParseOutcome parseStereoCalibOptions(int argc, char **argv, StereoCalibSettings &settings);
std::string stereoCalibUsage();

int runStereoCalib(int argc, char **argv, ToolEnvironment &env);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_CALIB_HPP
