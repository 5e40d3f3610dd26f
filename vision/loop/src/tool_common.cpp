// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/tool_common.hpp"

#include <iostream>
#include <sstream>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/parameter_files.hpp"

namespace camarm::vision {

// Holds the steps that tools share: reporting parsed arguments, loading parameter files, opening
// the source and the display, and running a body under a catch-all. Streams, openers and the clock
// come in through ToolEnvironment, so a caller can replace them, and systemEnvironment() supplies
// the real ones. On a failure they detect, the loaders and openers write a line and return false,
// null or no value, which leaves the exit to the caller.
bool reportParseOutcome(const ParseOutcome &outcome, ToolEnvironment &env) {
  if (!outcome.errorText.empty()) env.err << outcome.errorText << std::flush;
  if (!outcome.outputText.empty()) env.out << outcome.outputText << std::flush;
  return outcome.run;
}

std::optional<LoadedIntrinsics> loadIntrinsics(const std::string &path, MaskPipeline &pipeline, ToolEnvironment &env) {
  cv::Mat cameraMatrix, distCoeffs;
  if (!readCameraParameters(path, cameraMatrix, distCoeffs, env.out)) {
    env.out << kIntrinsicsNotLoadedLine << std::endl;
    return std::nullopt;
  }
  // A refused file has returned above, so the pipeline then keeps the intrinsics it had.
  pipeline.setIntrinsics(cameraMatrix, distCoeffs);
  return LoadedIntrinsics{path, cameraMatrix, distCoeffs};
}

bool loadColorThresholds(const std::string &path, HsvThresholds &thresholds, ToolEnvironment &env) {
  if (readColorParameters(path, thresholds, env.out)) return true;
  env.out << "[ERROR] Color parameters could not be loaded!" << std::endl;
  return false;
}

std::unique_ptr<FrameSource> openSource(const std::string &source, Resolution resolution, const char *failureLine,
                                        ToolEnvironment &env, bool playOnce) {
  FrameSourceRequest request = parseFrameSourceRequest(source);
  request.playOnce = playOnce;
  std::unique_ptr<FrameSource> opened = env.openSource(request, resolution, env.out);
  if (!opened) env.out << failureLine << std::endl;
  return opened;
}

std::unique_ptr<Display> openDisplay(ToolEnvironment &env) {
  if (!env.displayAvailable()) {
    env.out << kNoDisplayLine << std::endl;
    return nullptr;
  }
  return env.makeDisplay();
}

int runGuarded(ToolEnvironment &env, int failureStatus, const std::function<int()> &body) {
  std::string what;
  try {
    return body();
  } catch (const std::exception &error) {
    // The text is copied because the exception object may be gone once the handler ends.
    what = error.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  // OpenCV's messages span lines; a log line does not.
  for (char &c : what) {
    // Each line break becomes one space, so "a\r\nb\n" turns into "a", two spaces and "b"; the
    // space at the end is trimmed below.
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!what.empty() && what.back() == ' ') what.pop_back();
  env.out << "[ERROR] Unexpected failure, shutting down: " << what << std::endl;
  return failureStatus;
}

std::string thresholdsText(const HsvThresholds &t, bool hueWrap) {
  std::ostringstream text;
  text << "H " << t.lowH << "-" << t.highH << "  S " << t.lowS << "-" << t.highS << "  V " << t.lowV << "-" << t.highV;
  // A low hue above the high one means a range across 0: 170-10 takes in 170 and up as well as 0
  // to 10.
  if (hueWrap && t.lowH > t.highH) text << " (hue wraps through 0)";
  return text.str();
}

ToolEnvironment systemEnvironment() {
  return ToolEnvironment{std::cout,          std::cerr,  openFrameSource, [] { return displayAvailable(); },
                         makeHighGuiDisplay, steadyNowMs};
}

}  // namespace camarm::vision
