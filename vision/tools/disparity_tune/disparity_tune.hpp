// SPDX-License-Identifier: Apache-2.0
// DisparityTune: the eleven settings of the block matcher tuned with track bars on the rectified pairs of
// a stereo rig, and saved as the disparity parameter file; or, with --once, the disparity of one pair
// written as a 16-bit picture for scripts.
#ifndef CAMARM_VISION_TOOLS_DISPARITY_TUNE_DISPARITY_TUNE_HPP
#define CAMARM_VISION_TOOLS_DISPARITY_TUNE_DISPARITY_TUNE_HPP

#include <string>

#include <camarm/param_file.hpp>
#include <opencv2/core.hpp>

#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"
#include "stereo_pair.hpp"

namespace camarm::vision {

inline constexpr int kDisparityDone = 0;
inline constexpr int kDisparityOptionError = 1;      // also: no display without --once
inline constexpr int kDisparityNotLoaded = 2;        // the rig or the -l file, or pictures the maps do not fit
inline constexpr int kDisparityNotWritten = 3;       // the --once picture
inline constexpr int kDisparitySourceNotOpen = 255;  // also: an unexpected failure

struct DisparityTuneSettings {
  PairSources sources;                                     // -d, -e, -S, -r
  std::string rigPath = "./data/stereo_params.xml";        // -c
  std::string outputPath = "./data/disparity_params.xml";  // -o: where 's' saves
  std::string startPath;                                   // -l: start the bars from this file
  std::string oncePath;                                    // --once: the disparity of the first pair
};

inline constexpr char kDisparityTuneOptions[] = ":d:e:Sr:c:o:l:h";

// Also takes --once FILE (or --once=FILE) anywhere before a "--".
ParseOutcome parseDisparityTuneOptions(int argc, char **argv, DisparityTuneSettings &settings);
std::string disparityTuneUsage();

int runDisparityTune(int argc, char **argv, ToolEnvironment &env);

// The settings the bars start from without -l.
camarm::DisparitySettings defaultDisparitySettings();

// The nearest settings the block matcher takes for pictures of `picture` and the bars can show:
// numDisparities a multiple of 16 from 16 to 256, blockSize and preFilterSize odd from 5 to 255 (the
// block also smaller than the picture), preFilterType 0 or 1, preFilterCap 1 to 63, the others within
// their bars (minDisparity 0 to 128, textureThreshold, uniquenessRatio, speckleRange and disp12MaxDiff 0
// to 100, speckleWindowSize 0 to 200). Ties go to the larger value.
camarm::DisparitySettings snapToMatcherRules(camarm::DisparitySettings settings, cv::Size picture);

// The bars after a key wait: `moved`, with every value the matcher does not take brought to the nearest
// one it does, except that a value moved off a valid one `before` by less than the rule's step (a key
// press on a bar of multiples of 16) goes on to the next valid value in that direction.
camarm::DisparitySettings snapMovedBars(const camarm::DisparitySettings &before, camarm::DisparitySettings moved,
                                        cv::Size picture);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_DISPARITY_TUNE_DISPARITY_TUNE_HPP
