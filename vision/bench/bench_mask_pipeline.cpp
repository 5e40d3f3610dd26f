// SPDX-License-Identifier: Apache-2.0
// The per-frame colour mask pipeline and the tracking tool's centre, three forms side by side:
//
// - Literal: the pipeline written the plain way: a deep copy and cv::undistort for the undistortion,
//   cvtColor, inRange, a structuring element built afresh before each of the four morphology steps,
//   every image allocated anew on every frame, then cv::moments of the mask.
// - Previous: the whole-image pipeline MaskPipeline had before it worked row by row (kept here only to
//   compare against): undistortion maps built once, cv::remap and a copy back into the frame, cvtColor,
//   inRange, the four steps through a scratch image; then cv::moments of the mask.
// - Pipeline: MaskPipeline::process and MaskPipeline::moments.
//
// All run on the same realistic frame (a green ball over a textured floor, seen through a lens with
// barrel distortion) with the same intrinsics and thresholds. Arguments of every benchmark: width,
// height, undistortion (1 on, 0 off), threads (0: OpenCV's default, 1: cv::setNumThreads(1)).
// BM_Stage_* benchmarks time the steps of the literal form and of MaskPipeline one by one on one thread.
//
//   bench_mask_pipeline --benchmark_format=json --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true > run.json
//   vision/bench/pipeline_ratios.py run.json
//
// turns a run into a table of medians and ratios. With --exclude_input_copy the per-iteration refill of
// the frame (the same for every form) is not timed.
#include "bit_mask.hpp"
#include "colour_test.hpp"
#include "demo_scene.hpp"
#include "lens_remap.hpp"
#include "literal_pipeline.hpp"
#include "noisy_scene.hpp"

#include <camarm/vision/mask_pipeline.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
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
const Scene &sceneOfSize(cv::Size size) {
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

// What the tracking tool takes from every mask.
cv::Point centreOf(double m00, double m10, double m01) {
  return m00 > 0 ? cv::Point(static_cast<int>(m10 / m00), static_cast<int>(m01 / m00)) : cv::Point(-1, -1);
}

cv::Point literalCentre(const cv::Mat &mask) {
  const cv::Moments m = cv::moments(mask, false);
  return centreOf(m.m00, m.m10, m.m01);
}

// The pipeline as it was before it worked row by row.
class PreviousPipeline {
 public:
  explicit PreviousPipeline(int elementSize)
      : m_element(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(elementSize, elementSize))) {}

  void setIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
    m_cameraMatrix = cameraMatrix.clone();
    m_distCoeffs = distCoeffs.clone();
    m_mapSize = cv::Size();
  }

  void process(cv::Mat &frame, const HsvThresholds &t, bool undistort, cv::Mat &mask) {
    if (undistort && !m_cameraMatrix.empty()) {
      if (frame.size() != m_mapSize) {
        cv::initUndistortRectifyMap(m_cameraMatrix, m_distCoeffs, cv::noArray(), m_cameraMatrix, frame.size(), CV_16SC2,
                                    m_map1, m_map2);
        m_mapSize = frame.size();
      }
      cv::remap(frame, m_undistorted, m_map1, m_map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      m_undistorted.copyTo(frame);
    }
    cv::cvtColor(frame, m_hsv, cv::COLOR_BGR2HSV);
    cv::inRange(m_hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), mask);
    const cv::Point centre(-1, -1);
    const cv::Scalar border = cv::morphologyDefaultBorderValue();
    cv::erode(mask, m_scratch, m_element, centre, 1, cv::BORDER_CONSTANT, border);
    cv::dilate(m_scratch, mask, m_element, centre, 1, cv::BORDER_CONSTANT, border);
    cv::dilate(mask, m_scratch, m_element, centre, 1, cv::BORDER_CONSTANT, border);
    cv::erode(m_scratch, mask, m_element, centre, 1, cv::BORDER_CONSTANT, border);
  }

 private:
  cv::Mat m_element, m_cameraMatrix, m_distCoeffs;
  cv::Size m_mapSize;
  cv::Mat m_map1, m_map2, m_undistorted, m_hsv, m_scratch;
};

struct BenchSetup {
  const Scene &scene;
  bool undistort;
};

// Reads the arguments and sets OpenCV's thread count; every benchmark sets its own, so none inherits
// another's.
BenchSetup setUp(const benchmark::State &state) {
  cv::setNumThreads(state.range(3) == 1 ? 1 : -1);
  return {sceneOfSize(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))),
          state.range(2) != 0};
}

void setLabel(benchmark::State &state) {
  state.SetLabel(state.range(3) == 1 ? "1 thread" : "default threads");
}

// Whether the refill of the frame buffer at the start of each iteration is left out of the times
// (--exclude_input_copy): it costs every form the same, a camera read's copy.
bool gExcludeInputCopy = false;

// Each iteration starts from the delivered frame, as a camera read does: the frame buffer is refilled
// in place (the same for every form), so only the pipeline differs.
void refill(benchmark::State &state, const cv::Mat &delivered, cv::Mat &frame) {
  if (!gExcludeInputCopy) {
    delivered.copyTo(frame);
    return;
  }
  state.PauseTiming();
  delivered.copyTo(frame);
  state.ResumeTiming();
}

void BM_Literal(benchmark::State &state) {
  const BenchSetup setup = setUp(state);
  const HsvThresholds thresholds = ballThresholds();
  cv::Mat frame;
  for (auto _ : state) {
    refill(state, setup.scene.frame, frame);
    cv::Mat mask;
    camarm::vision::testing::literalPipeline(frame, thresholds, false, kElementSize,
                                             setup.undistort ? setup.scene.lens.cameraMatrix : cv::Mat(),
                                             setup.scene.lens.distCoeffs, mask);
    benchmark::DoNotOptimize(literalCentre(mask));
  }
  setLabel(state);
}

// The centre the tracking tool takes from the mask: the previous pipeline leaves it to cv::moments,
// MaskPipeline has the moments from its last step.
cv::Point centreAfter(const PreviousPipeline &, const cv::Mat &mask) {
  return literalCentre(mask);
}

cv::Point centreAfter(const MaskPipeline &pipeline, const cv::Mat &) {
  const camarm::vision::MaskMoments m = pipeline.moments();
  return centreOf(m.m00, m.m10, m.m01);
}

template <typename Pipeline>
void runPipeline(benchmark::State &state, const Scene &scene, int elementSize, bool undistort) {
  const HsvThresholds thresholds = ballThresholds();
  Pipeline pipeline(elementSize);
  pipeline.setIntrinsics(scene.lens.cameraMatrix, scene.lens.distCoeffs);
  cv::Mat frame, mask;
  for (auto _ : state) {
    refill(state, scene.frame, frame);
    pipeline.process(frame, thresholds, undistort, mask);
    benchmark::DoNotOptimize(centreAfter(pipeline, mask));
  }
}

template <typename Pipeline>
void BM_Form(benchmark::State &state) {
  const BenchSetup setup = setUp(state);
  runPipeline<Pipeline>(state, setup.scene, kElementSize, setup.undistort);
  setLabel(state);
}

// ---- Other element sizes, 800x800, undistortion on, default threads ----

template <typename Pipeline>
void BM_ElementSize(benchmark::State &state) {
  cv::setNumThreads(-1);
  runPipeline<Pipeline>(state, sceneOfSize(cv::Size(800, 800)), static_cast<int>(state.range(0)), true);
}

// ---- Stages, one thread, one 800x800 frame ----

const cv::Size kStageSize(800, 800);

struct StageInput {
  const Scene &scene = sceneOfSize(kStageSize);
  cv::Mat undistorted, hsv, mask;
  StageInput() {
    cv::setNumThreads(1);
    cv::undistort(scene.frame, undistorted, scene.lens.cameraMatrix, scene.lens.distCoeffs);
    cv::cvtColor(undistorted, hsv, cv::COLOR_BGR2HSV);
    const HsvThresholds t = ballThresholds();
    cv::inRange(hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), mask);
  }
};

void BM_Stage_Literal_Undistort(benchmark::State &state) {
  StageInput in;
  cv::Mat out;
  for (auto _ : state) cv::undistort(in.scene.frame, out, in.scene.lens.cameraMatrix, in.scene.lens.distCoeffs);
}

void BM_Stage_Literal_Remap(benchmark::State &state) {
  StageInput in;
  cv::Mat map1, map2, out;
  cv::initUndistortRectifyMap(in.scene.lens.cameraMatrix, in.scene.lens.distCoeffs, cv::noArray(),
                              in.scene.lens.cameraMatrix, kStageSize, CV_16SC2, map1, map2);
  for (auto _ : state) cv::remap(in.scene.frame, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
}

void BM_Stage_Literal_CvtColor(benchmark::State &state) {
  StageInput in;
  cv::Mat out;
  for (auto _ : state) cv::cvtColor(in.undistorted, out, cv::COLOR_BGR2HSV);
}

void BM_Stage_Literal_InRange(benchmark::State &state) {
  StageInput in;
  const HsvThresholds t = ballThresholds();
  cv::Mat out;
  for (auto _ : state)
    cv::inRange(in.hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), out);
}

void BM_Stage_Literal_FourMorphologySteps(benchmark::State &state) {
  StageInput in;
  cv::Mat mask;
  for (auto _ : state) {
    in.mask.copyTo(mask);
    cv::erode(mask, mask, freshElement());
    cv::dilate(mask, mask, freshElement());
    cv::dilate(mask, mask, freshElement());
    cv::erode(mask, mask, freshElement());
  }
}

void BM_Stage_Literal_Moments(benchmark::State &state) {
  StageInput in;
  for (auto _ : state) benchmark::DoNotOptimize(literalCentre(in.mask));
}

void BM_Stage_Pipeline_RemapRows(benchmark::State &state) {
  StageInput in;
  const camarm::vision::pipeline::LensRemap lens(in.scene.lens.cameraMatrix, in.scene.lens.distCoeffs, kStageSize,
                                                 in.scene.frame.step[0]);
  cv::Mat out(kStageSize, CV_8UC3);
  for (auto _ : state)
    for (int y = 0; y < kStageSize.height; ++y) lens.remapRow(in.scene.frame, y, out.ptr<uint8_t>(y));
}

void BM_Stage_Pipeline_ClassifyRows(benchmark::State &state) {
  StageInput in;
  const camarm::vision::pipeline::ColourTest test(ballThresholds(), false);
  camarm::vision::pipeline::BitMask bits;
  bits.create(kStageSize);
  for (auto _ : state)
    for (int y = 0; y < kStageSize.height; ++y)
      test.classifyRow(in.undistorted.ptr<uint8_t>(y), kStageSize.width, bits.row(y));
}

void BM_Stage_Pipeline_FourBitRowSteps(benchmark::State &state) {
  using camarm::vision::pipeline::MorphOp;
  StageInput in;
  camarm::vision::pipeline::BitMask first, second;
  camarm::vision::pipeline::packMask(in.mask, first, true);
  second.create(kStageSize);
  const camarm::vision::pipeline::BitMorphology morphology(freshElement());
  const int rows = kStageSize.height;
  for (auto _ : state) {
    morphology.apply(MorphOp::erode, first, second, 0, rows, false);
    morphology.apply(MorphOp::dilate, second, first, 0, rows, false);
    morphology.apply(MorphOp::dilate, first, second, 0, rows, true);
    morphology.apply(MorphOp::erode, second, first, 0, rows, true);  // leaves the borders for the next round
  }
}

void BM_Stage_Pipeline_UnpackAndMoments(benchmark::State &state) {
  StageInput in;
  camarm::vision::pipeline::BitMask bits;
  camarm::vision::pipeline::packMask(in.mask, bits, false);
  cv::Mat mask(kStageSize, CV_8UC1);
  for (auto _ : state) {
    camarm::vision::pipeline::PixelSums sums;
    for (int y = 0; y < kStageSize.height; ++y)
      sums += camarm::vision::pipeline::unpackRow(bits, y, mask.ptr<uint8_t>(y));
    benchmark::DoNotOptimize(sums);
  }
}

// ---- Noisy textured scenes through strong lenses, arbitrary thresholds, one thread ----
//
// The scenes of noisy_scene.hpp, which the exactness tests check the pipeline on. BM_NoisyLiteral and
// BM_NoisyPipeline run the same scene; the scene number is the last argument.

using camarm::vision::testing::kNoisyScenes;
using camarm::vision::testing::makeNoisyScene;
using camarm::vision::testing::NoisyScene;

const NoisyScene &noisyScene(const benchmark::State &state) {
  static std::map<std::tuple<int64_t, int64_t, int64_t>, NoisyScene> scenes;
  const auto key = std::make_tuple(state.range(0), state.range(1), state.range(2));
  auto found = scenes.find(key);
  if (found == scenes.end())
    found =
        scenes
            .emplace(key, makeNoisyScene(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))),
                                         static_cast<int>(state.range(2))))
            .first;
  return found->second;
}

void BM_NoisyLiteral(benchmark::State &state) {
  cv::setNumThreads(1);  // the forms compare at one thread
  const NoisyScene &scene = noisyScene(state);
  cv::Mat frame;
  for (auto _ : state) {
    refill(state, scene.frame, frame);
    cv::Mat mask;
    camarm::vision::testing::literalPipeline(frame, scene.thresholds, false, kElementSize, scene.cameraMatrix,
                                             scene.distCoeffs, mask);
    benchmark::DoNotOptimize(literalCentre(mask));
  }
}

void BM_NoisyPipeline(benchmark::State &state) {
  cv::setNumThreads(1);
  const NoisyScene &scene = noisyScene(state);
  MaskPipeline pipeline(kElementSize);
  pipeline.setIntrinsics(scene.cameraMatrix, scene.distCoeffs);
  cv::Mat frame, mask;
  for (auto _ : state) {
    refill(state, scene.frame, frame);
    pipeline.process(frame, scene.thresholds, true, mask);
    benchmark::DoNotOptimize(centreAfter(pipeline, mask));
  }
}

// Undistortion alone, on the noisy scenes, on one thread (threads:1) or spread over OpenCV's threads in
// stripes of rows as the pipeline spreads it (threads:0); items per second are pixels per second. The
// cost per pixel grows with the frame where the remap tables no longer stay in cache.
void BM_NoisyRemapRows(benchmark::State &state) {
  cv::setNumThreads(state.range(3) == 1 ? 1 : -1);
  const NoisyScene &scene = noisyScene(state);
  const camarm::vision::pipeline::LensRemap lens(scene.cameraMatrix, scene.distCoeffs, scene.frame.size(),
                                                 scene.frame.step[0]);
  cv::Mat out(scene.frame.size(), CV_8UC3);
  const int stripes = std::min(out.rows, 4 * std::max(1, cv::getNumThreads()));
  for (auto _ : state) {
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range &range) {
          for (int y = out.rows * range.start / stripes; y < out.rows * range.end / stripes; ++y)
            lens.remapRow(scene.frame, y, out.ptr<uint8_t>(y));
        },
        stripes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.total()));
}

// The forms for one set of arguments are registered next to each other, so they run back to back and
// drift on a busy machine hits them alike (with --benchmark_enable_random_interleaving, repetitions
// of all of them are shuffled together). Real time is what counts with OpenCV's worker threads.
void registerForms(int width, int height, int undistort, int threads) {
  for (auto form :
       {std::make_pair("BM_Literal", &BM_Literal), std::make_pair("BM_Previous", &BM_Form<PreviousPipeline>),
        std::make_pair("BM_Pipeline", &BM_Form<MaskPipeline>)}) {
    benchmark::RegisterBenchmark(form.first, form.second)
        ->ArgNames({"w", "h", "undistort", "threads"})
        ->Args({width, height, undistort, threads})
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const auto &size : {std::make_pair(640, 480), std::make_pair(800, 800), std::make_pair(1920, 1080)})
    for (int undistort : {1, 0})
      for (int threads : {0, 1}) registerForms(size.first, size.second, undistort, threads);
  for (const auto &size : {std::make_pair(800, 800), std::make_pair(1920, 1080)})
    for (int scene = 0; scene < kNoisyScenes; ++scene)
      for (int threads : {1, 0}) {
        for (auto form : {std::make_pair("BM_NoisyLiteral", &BM_NoisyLiteral),
                          std::make_pair("BM_NoisyPipeline", &BM_NoisyPipeline),
                          std::make_pair("BM_NoisyRemapRows", &BM_NoisyRemapRows)}) {
          if (threads != 1 && form.second != &BM_NoisyRemapRows) continue;  // the forms compare at one thread
          benchmark::RegisterBenchmark(form.first, form.second)
              ->ArgNames({"w", "h", "scene", "threads"})
              ->Args({size.first, size.second, scene, threads})
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime();
        }
      }
  const std::pair<const char *, void (*)(benchmark::State &)> stages[] = {
      {"BM_Stage_Literal_Undistort", &BM_Stage_Literal_Undistort},
      {"BM_Stage_Literal_Remap", &BM_Stage_Literal_Remap},
      {"BM_Stage_Literal_CvtColor", &BM_Stage_Literal_CvtColor},
      {"BM_Stage_Literal_InRange", &BM_Stage_Literal_InRange},
      {"BM_Stage_Literal_FourMorphologySteps", &BM_Stage_Literal_FourMorphologySteps},
      {"BM_Stage_Literal_Moments", &BM_Stage_Literal_Moments},
      {"BM_Stage_Pipeline_RemapRows", &BM_Stage_Pipeline_RemapRows},
      {"BM_Stage_Pipeline_ClassifyRows", &BM_Stage_Pipeline_ClassifyRows},
      {"BM_Stage_Pipeline_FourBitRowSteps", &BM_Stage_Pipeline_FourBitRowSteps},
      {"BM_Stage_Pipeline_UnpackAndMoments", &BM_Stage_Pipeline_UnpackAndMoments}};
  // Sizes on either side of the fastest ones, up to the largest the bit rows serve and one beyond.
  for (int size : {1, 3, 4, 7, 15, 31, 64, 65}) {
    for (auto form : {std::make_pair("BM_ElementSize_Previous", &BM_ElementSize<PreviousPipeline>),
                      std::make_pair("BM_ElementSize_Pipeline", &BM_ElementSize<MaskPipeline>)})
      benchmark::RegisterBenchmark(form.first, form.second)
          ->ArgName("size")
          ->Arg(size)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  }
  for (const auto &stage : stages)
    benchmark::RegisterBenchmark(stage.first, stage.second)->Unit(benchmark::kMicrosecond);
  const auto own =
      std::remove_if(argv + 1, argv + argc, [](const char *a) { return std::strcmp(a, "--exclude_input_copy") == 0; });
  gExcludeInputCopy = own != argv + argc;
  argc = static_cast<int>(own - argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
