// SPDX-License-Identifier: Apache-2.0
// MaskPipeline::process from C++ at 800x800 on the demo scene (undistortion on, OpenCV's default
// threads), for process_ratios.py, which times the same call from Python on the same frame:
//
//   bench_python_process --write-scene DIR    writes DIR/frame.png, DIR/camera.xml, DIR/color.xml, exits
//   bench_python_process [benchmark options]  runs the benchmarks
//
// BM_OwnFrame: the frame is a matrix of its own, as a C++ program's camera read gives, so the pipeline
// hands its undistorted picture over by exchanging buffers. BM_CallerFrame: the frame is a view of
// memory the caller holds (what a numpy array is to the pipeline), so the picture is copied into it.
// Each iteration refills the frame from the delivered picture first, as Python's side does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camarm/param_file.hpp"
#include "camarm/vision/mask_pipeline.hpp"
#include "demo_scene.hpp"

namespace {

const cv::Size kSize(800, 800);
constexpr int kElementSize = 5;

struct Scene {
  cv::Mat frame;
  camarm::demo::Lens lens;
  camarm::ColorThresholds thresholds;
};

const Scene &scene() {
  static const Scene s = [] {
    Scene made;
    const camarm::demo::SceneRenderer renderer(kSize);
    cv::Point centre;
    renderer.render(0.1, made.frame, centre);
    made.lens = renderer.lens();
    const camarm::demo::BallThresholds ball;
    made.thresholds = {ball.lowH, ball.highH, ball.lowS, ball.highS, ball.lowV, ball.highV};
    return made;
  }();
  return s;
}

bool writeScene(const std::string &dir) {
  const Scene &s = scene();
  return cv::imwrite(dir + "/frame.png", s.frame) &&
         camarm::writeCameraIntrinsics(dir + "/camera.xml", {s.lens.cameraMatrix, s.lens.distCoeffs}).done() &&
         camarm::writeColorThresholds(dir + "/color.xml", s.thresholds).done();
}

void run(benchmark::State &state, cv::Mat &frame) {
  const Scene &s = scene();
  camarm::vision::MaskPipeline pipeline(kElementSize);
  pipeline.setIntrinsics(s.lens.cameraMatrix, s.lens.distCoeffs);
  cv::Mat mask;
  for (auto _ : state) {
    s.frame.copyTo(frame);
    pipeline.process(frame, s.thresholds, true, mask);
    benchmark::DoNotOptimize(pipeline.moments());
  }
}

void BM_OwnFrame(benchmark::State &state) {
  cv::setNumThreads(-1);
  cv::Mat frame;
  run(state, frame);
}

void BM_CallerFrame(benchmark::State &state) {
  cv::setNumThreads(-1);
  std::vector<uint8_t> memory(static_cast<size_t>(kSize.area()) * 3);
  cv::Mat frame(kSize, CV_8UC3, memory.data());
  run(state, frame);
}

BENCHMARK(BM_OwnFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CallerFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-scene") == 0) return writeScene(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
