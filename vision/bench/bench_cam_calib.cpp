// SPDX-License-Identifier: Apache-2.0
// CamCalib's two costs, side by side: finding and refining the corners of N views, and solving for the
// intrinsics from them, for 15 and 40 views of the demo's chessboard (640x480, one pose per frame).
// Also the detector on a frame without a board, which bounds the interactive preview's frame rate.
#include "chessboard_scene.hpp"
#include "demo_scene.hpp"

#include <camarm/vision/calibration.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using camarm::vision::Calibration;
using camarm::vision::Chessboard;
using camarm::vision::View;

const cv::Size kPicture(640, 480);
const Chessboard kBoard{cv::Size(9, 6), 1.0};

// Grey frames of the first 40 poses, rendered once per run.
const std::vector<cv::Mat> &greyFrames() {
  static const std::vector<cv::Mat> frames = [] {
    const camarm::demo::ChessboardRenderer scene(kPicture, kBoard.innerCorners);
    std::vector<cv::Mat> grey(40);
    cv::Mat frame;
    for (int i = 0; i < 40; ++i) {
      scene.render(i, frame);
      cv::cvtColor(frame, grey[static_cast<size_t>(i)], cv::COLOR_BGR2GRAY);
    }
    return grey;
  }();
  return frames;
}

std::vector<View> detectViews(size_t count) {
  std::vector<View> views;
  for (size_t i = 0; i < count; ++i) {
    const cv::Mat &grey = greyFrames()[i];
    View view;
    view.frame = static_cast<long>(i);
    if (!camarm::vision::findBoard(grey, kBoard.innerCorners, view.corners)) continue;
    camarm::vision::refineCorners(grey, kBoard.innerCorners, view.corners);
    views.push_back(std::move(view));
  }
  return views;
}

void BM_DetectAndRefine(benchmark::State &state) {
  const auto count = static_cast<size_t>(state.range(0));
  greyFrames();
  size_t found = 0;
  for (auto _ : state) {
    const std::vector<View> views = detectViews(count);
    found = views.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["views"] = static_cast<double>(found);
}
BENCHMARK(BM_DetectAndRefine)->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_Solve(benchmark::State &state) {
  const std::vector<View> views = detectViews(static_cast<size_t>(state.range(0)));
  Calibration result;
  std::string error;
  for (auto _ : state) {
    if (!camarm::vision::calibrate(views, kBoard, kPicture, result, error)) state.SkipWithError(error.c_str());
    benchmark::ClobberMemory();
  }
  state.counters["views"] = static_cast<double>(views.size());
  state.counters["rms_px"] = result.rms;
}
BENCHMARK(BM_Solve)->Arg(15)->Arg(40)->Unit(benchmark::kMillisecond);

// A frame without a board but with a tiled, textured floor (the ball clip's): argument 0 is the
// detector with its own quick test, 1 is findBoard.
void BM_FindBoardOnTiledFloor(benchmark::State &state) {
  const camarm::demo::SceneRenderer scene(kPicture);
  cv::Mat frame, grey;
  cv::Point centre;
  scene.render(0.0, frame, centre);
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> corners;
  const int detectorFlags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
  for (auto _ : state) {
    const bool found = state.range(0) == 0
                           ? cv::findChessboardCorners(grey, kBoard.innerCorners, corners, detectorFlags)
                           : camarm::vision::findBoard(grey, kBoard.innerCorners, corners);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindBoardOnTiledFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
