// SPDX-License-Identifier: Apache-2.0
// Start-up steps every vision tool shares.
#ifndef CAMARM_VISION_TOOL_COMMON_HPP
#define CAMARM_VISION_TOOL_COMMON_HPP

#include <functional>
#include <memory>
#include <string>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/mask_pipeline.hpp"
#include "camarm/vision/options.hpp"
#include "camarm/vision/tool_environment.hpp"

namespace camarm::vision {

// Writes the parse outcome's texts; returns true when the tool should run.
bool reportParseOutcome(const ParseOutcome &outcome, ToolEnvironment &env);

// Loads the intrinsics into the pipeline, or warns that the run goes on without undistortion; what was
// loaded, for the loop to check against the picture size.
std::optional<LoadedIntrinsics> loadIntrinsics(const std::string &path, MaskPipeline &pipeline, ToolEnvironment &env);

// Reads the colour threshold file; false after the reader's lines and the line that the tool cannot go
// on without it.
bool loadColorThresholds(const std::string &path, HsvThresholds &thresholds, ToolEnvironment &env);

// Opens the source that the text of -d names, asking a camera for `resolution`; null after
// `failureLine` when it does not open. With `playOnce` a recording ends at its end instead of starting
// again.
std::unique_ptr<FrameSource> openSource(const std::string &source, Resolution resolution, const char *failureLine,
                                        ToolEnvironment &env, bool playOnce = false);

// Null (after the no-display line) when no window can be opened.
std::unique_ptr<Display> openDisplay(ToolEnvironment &env);

// Runs `body`; an exception that escapes it becomes an [ERROR] line and `failureStatus`.
int runGuarded(ToolEnvironment &env, int failureStatus, const std::function<int()> &body);

// "H 0-179  S 0-255  V 0-255", with a note when the hue range wraps through 0.
std::string thresholdsText(const HsvThresholds &t, bool hueWrap);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOL_COMMON_HPP
