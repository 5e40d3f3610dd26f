// SPDX-License-Identifier: Apache-2.0
// What StereoCalib and DisparityTune share: the pair of pictures of a stereo rig from two frame sources
// or one side-by-side source, the options that choose them, the number parsing of their command lines,
// and the rectification of a calibrated rig into the stereo rig file's maps and Q.
#ifndef CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_PAIR_HPP
#define CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_PAIR_HPP

#include <memory>
#include <ostream>
#include <string>

#include <camarm/param_file.hpp>
#include <opencv2/core.hpp>

#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::vision {

// -d LEFT -e RIGHT, or -d SOURCE -S for one source with the left picture in the left half.
struct PairSources {
  std::string left;   // -d: empty means camera index 0
  std::string right;  // -e
  bool sideBySide = false;
  Resolution resolution;  // -r, asked of each camera (of the whole frame with -S)
};

// The error text when the options do not name a pair (no -e and no -S, or both); empty when they do.
std::string pairSourcesProblem(const PairSources &sources);

// Both pictures of one moment of the rig.
class PairSource {
 public:
  virtual ~PairSource() = default;
  // False when either side delivers no frame, when the two pictures differ in size (after an [ERROR]
  // line), or, for a single pass, at the end of the recording.
  virtual bool read(cv::Mat &left, cv::Mat &right) = 0;
  // Whether the last false read was the end of a single pass.
  virtual bool ended() const = 0;
};

// Null after `failureLine` when a source does not open. File sources start again at their end; a
// `singlePass` source ends instead: a still image after its one pair, a clip or image sequence when
// its first left picture comes back after a different one or has not changed for 1000 pairs.
std::unique_ptr<PairSource> openPairSource(const PairSources &sources, bool singlePass, const char *failureLine,
                                           ToolEnvironment &env);

// A calibrated rig: each camera's intrinsics and the right camera's pose relative to the left one
// (x_right = rotation * x_left + translation).
struct CalibratedPair {
  cv::Size picture;
  cv::Mat leftCameraMatrix, leftDistortion, rightCameraMatrix, rightDistortion;
  cv::Mat rotation, translation;  // 3x3 and 3x1, CV_64F
};

// The rectification of a calibrated rig.
struct Rectification {
  cv::Mat r1, r2, p1, p2, q;
};

// Rectifies with both principal points at the same place (zero disparity at infinity) and the picture
// scaled so that it holds only valid pixels.
Rectification rectify(const CalibratedPair &pair);

// The stereo rig file of a calibrated rig: both cameras' intrinsics, the four rectification maps as
// 32-bit float x and y maps, and Q.
camarm::StereoRig stereoRigOf(const CalibratedPair &pair, const Rectification &rectification);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_STEREO_CALIB_STEREO_PAIR_HPP
