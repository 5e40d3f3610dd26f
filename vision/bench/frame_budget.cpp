// SPDX-License-Identifier: Apache-2.0
// frame_budget SOURCE COLOUR_FILE [INTRINSICS_FILE] [FRAMES]: where a headless HueTrail frame goes. Reads
// FRAMES frames (default 600) from SOURCE as the tool does and times, per frame, the read (decoding
// included) and the colour mask pipeline (undistortion when the intrinsics load, HSV, threshold,
// opening and closing) apart. measure-headless.sh sets these against the tool's own frame rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/mask_pipeline.hpp"
#include "camarm/vision/parameter_files.hpp"

namespace {

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv) {
  using namespace camarm::vision;
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: frame_budget SOURCE COLOUR_FILE [INTRINSICS_FILE] [FRAMES]\n";
    return 2;
  }
  std::ostringstream quiet;
  HsvThresholds thresholds;
  if (!readColorParameters(argv[2], thresholds, std::cerr)) return 1;
  MaskPipeline pipeline(5);
  cv::Mat cameraMatrix, distCoeffs;
  if (argc > 3 && readCameraParameters(argv[3], cameraMatrix, distCoeffs, quiet))
    pipeline.setIntrinsics(cameraMatrix, distCoeffs);
  const int frames = argc > 4 ? std::atoi(argv[4]) : 600;
  std::unique_ptr<FrameSource> source = openFrameSource(parseFrameSourceRequest(argv[1]), Resolution{}, std::cerr);
  if (!source || frames < 1) return 1;

  cv::Mat frame, mask;
  for (int i = 0; i < 10; ++i) {  // warm-up: the first frames build the undistortion maps
    if (!source->read(frame)) return 1;
    pipeline.process(frame, thresholds, true, mask);
  }
  double readMs = 0.0, pipelineMs = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double start = nowMs();
    if (!source->read(frame)) return 1;
    const double read = nowMs();
    pipeline.process(frame, thresholds, true, mask);
    readMs += read - start;
    pipelineMs += nowMs() - read;
  }
  std::printf("%dx%d: read %.3f ms, pipeline %.3f ms per frame (%d frames, undistortion %s)\n", frame.cols, frame.rows,
              readMs / frames, pipelineMs / frames, frames, pipeline.hasIntrinsics() ? "on" : "off");
  return 0;
}
