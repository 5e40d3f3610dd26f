// The per-frame colour mask pipeline, MaskPipeline against the literal per-frame form, side by side.
//
// The literal form is the pipeline written the plain way: a deep copy and cv::undistort for the
// undistortion, a structuring element built afresh before each of the four morphology steps, every
// image allocated anew on every frame. Both run on the same realistic frame (a green ball over a
// textured floor, seen through a lens with barrel distortion) with the same intrinsics and thresholds.
//
// Arguments of every benchmark: width, height, undistortion (1 on, 0 off), threads (0: OpenCV's
// default, 1: cv::setNumThreads(1)). vision/bench/pipeline_ratios.py turns a JSON run into ratios.
#include "demo_scene.hpp"

#include <camarm/vision/mask_pipeline.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <utility>

namespace {

using camarm::vision::HsvThresholds;
using camarm::vision::MaskPipeline;

constexpr int kElementSize = 5;

struct Scene {
  cv::Mat frame;
  camarm::demo::Lens lens;
};

// Rendering a scene takes a while at full HD, so each size is rendered once per run.
const Scene& sceneOfSize(cv::Size size) {
  static std::map<std::pair<int, int>, Scene> scenes;
  auto found = scenes.find({size.width, size.height});
  if (found != scenes.end()) return found->second;
  const camarm::demo::SceneRenderer renderer(size);
  Scene scene;
  cv::Point centre;
  renderer.render(0.1, scene.frame, centre);
  scene.lens = renderer.lens();
  return scenes.emplace(std::make_pair(size.width, size.height), std::move(scene)).first->second;
}

HsvThresholds ballThresholds() {
  const camarm::demo::BallThresholds ball;
  HsvThresholds t;
  t.lowH = ball.lowH;
  t.highH = ball.highH;
  t.lowS = ball.lowS;
  t.highS = ball.highS;
  t.lowV = ball.lowV;
  t.highV = ball.highV;
  return t;
}

cv::Mat freshElement() {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kElementSize, kElementSize), cv::Point(-1, -1));
}

void literalPipeline(cv::Mat& frame, const HsvThresholds& t, bool undistort, const camarm::demo::Lens& lens,
                     cv::Mat& mask) {
  if (undistort) {
    const cv::Mat copy = frame.clone();
    cv::undistort(copy, frame, lens.cameraMatrix, lens.distCoeffs, cv::noArray());
  }
  cv::Mat hsv;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV, 0);
  cv::Mat fresh;
  cv::inRange(hsv, cv::Scalar(t.lowH, t.lowS, t.lowV, 0), cv::Scalar(t.highH, t.highS, t.highV, 0), fresh);
  const cv::Point anchor(-1, -1);
  const cv::Scalar border = cv::morphologyDefaultBorderValue();
  cv::erode(fresh, fresh, freshElement(), anchor, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(fresh, fresh, freshElement(), anchor, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(fresh, fresh, freshElement(), anchor, 1, cv::BORDER_CONSTANT, border);
  cv::erode(fresh, fresh, freshElement(), anchor, 1, cv::BORDER_CONSTANT, border);
  mask = fresh;
}

struct BenchSetup {
  const Scene& scene;
  bool undistort;
};

// Reads the arguments and sets OpenCV's thread count; every benchmark sets its own, so none inherits
// another's.
BenchSetup setUp(const benchmark::State& state) {
  cv::setNumThreads(state.range(3) == 1 ? 1 : -1);
  return {sceneOfSize(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))),
          state.range(2) != 0};
}

void setLabel(benchmark::State& state) {
  state.SetLabel(state.range(3) == 1 ? "1 thread" : "default threads");
}

// Each iteration starts from the delivered frame, as a camera read does: the frame buffer is refilled
// in place (the same for both forms), so only the pipeline differs.
void BM_Literal(benchmark::State& state) {
  const BenchSetup setup = setUp(state);
  const HsvThresholds thresholds = ballThresholds();
  cv::Mat frame;
  for (auto _ : state) {
    setup.scene.frame.copyTo(frame);
    cv::Mat mask;
    literalPipeline(frame, thresholds, setup.undistort, setup.scene.lens, mask);
    benchmark::DoNotOptimize(mask.data);
  }
  setLabel(state);
}

void BM_Pipeline(benchmark::State& state) {
  const BenchSetup setup = setUp(state);
  const HsvThresholds thresholds = ballThresholds();
  MaskPipeline pipeline(kElementSize);
  pipeline.setIntrinsics(setup.scene.lens.cameraMatrix, setup.scene.lens.distCoeffs);
  cv::Mat frame, mask;
  for (auto _ : state) {
    setup.scene.frame.copyTo(frame);
    pipeline.process(frame, thresholds, setup.undistort, mask);
    benchmark::DoNotOptimize(mask.data);
  }
  setLabel(state);
}

// Both forms for one set of arguments are registered next to each other, so they run back to back and
// drift on a busy machine hits them alike. Real time is what counts with OpenCV's worker threads.
void registerPair(int width, int height, int undistort, int threads) {
  for (auto form : {std::make_pair("BM_Literal", &BM_Literal), std::make_pair("BM_Pipeline", &BM_Pipeline)}) {
    benchmark::RegisterBenchmark(form.first, form.second)
        ->ArgNames({"w", "h", "undistort", "threads"})
        ->Args({width, height, undistort, threads})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& size : {std::make_pair(640, 480), std::make_pair(800, 800), std::make_pair(1920, 1080)})
    for (int undistort : {1, 0})
      for (int threads : {0, 1}) registerPair(size.first, size.second, undistort, threads);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
