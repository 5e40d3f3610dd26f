/*
 * Shared start-up steps for the vision tools: reporting how command-line parsing went, loading
 * lens data into the mask pipeline, and making a display when one is available. Everything goes
 * through the caller's ToolEnvironment, which systemEnvironment fills with the real streams, frame
 * source, display and clock.
 */
#include "tool_common.hpp"

#include <iostream>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/parameter_files.hpp"

namespace camarm::vision {
namespace detail {

bool reportParseOutcome(const ParseOutcome &outcome, ToolEnvironment &env) {
  if (!outcome.errorText.empty()) env.err << outcome.errorText << std::flush;
  if (!outcome.usageText.empty()) env.out << outcome.usageText << std::flush;
  return outcome.run;
}

void loadIntrinsics(const std::string &path, MaskPipeline &pipeline, ToolEnvironment &env) {
  cv::Mat cameraMatrix, distCoeffs;
  if (!readCameraParameters(path, cameraMatrix, distCoeffs, env.out)) {
    env.out << "[WARNING] Camera intrinsic parameters could not be loaded!" << std::endl;
    return;
  }
  // Reached only after a successful read, so a failed load warns and leaves the pipeline's
  // intrinsics as they were.
  pipeline.setIntrinsics(cameraMatrix, distCoeffs);
}

std::unique_ptr<Display> openDisplay(ToolEnvironment &env) {
  if (!env.displayAvailable()) {
    env.out << kNoDisplayLine << std::endl;
    return nullptr;
  }
  return env.makeDisplay();
}

}  // namespace detail

ToolEnvironment systemEnvironment() {
  return ToolEnvironment{std::cout, std::cerr, openFrameSource, displayAvailable, makeHighGuiDisplay, steadyNowMs};
}

}  // namespace camarm::vision
