// SPDX-License-Identifier: Apache-2.0
// The stereo recordings of the demo generator, with the truth they were rendered with beside them: a
// chessboard calibration recording in both layouts (two clips, one side-by-side clip) for StereoCalib,
// and a pair of boards at known depths with its stereo rig file for DisparityTune.
#ifndef CAMARM_VISION_DEMO_STEREO_CLIPS_HPP
#define CAMARM_VISION_DEMO_STEREO_CLIPS_HPP

#include <string>

#include <opencv2/core.hpp>

namespace camarm::demo {

struct StereoClipOptions {
  std::string outDir;
  int frames = 40;
  cv::Size size{640, 480};  // of each camera's picture
  double fps = 30.0;
};

// OUTPUT_DIR/stereo_left.avi, stereo_right.avi, stereo_side_by_side.avi and stereo_true_rig.xml. False
// after a line on standard error.
bool writeStereoChessboardClips(const StereoClipOptions &options);

// OUTPUT_DIR/depth_left.png, depth_right.png, depth_side_by_side.png, depth_truth.txt ("x y z" of every
// board's centre in the left camera's frame, nearest first, then the wall's depth) and
// data/stereo_params.xml, the rig rectified as StereoCalib rectifies it.
bool writeStereoDepthScene(const StereoClipOptions &options);

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_STEREO_CLIPS_HPP
