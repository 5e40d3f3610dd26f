// SPDX-License-Identifier: Apache-2.0
// The decode of a camera's Motion-JPEG frame: cv::imdecode into a reused frame (what OpenCV's camera
// back end does with the buffer) against the TurboJPEG decoder of the tools' camera source, on
// camera-like frames (the demo scene through its lens, JPEG quality 80 as webcams send) of 640x480,
// 800x800 and 1920x1080, 4:2:0 and 4:2:2. Items per second are frames per second; after the run a
// table gives TurboJPEG's rate over imdecode's.
//
//   bench_camera_decode --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <turbojpeg.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <map>
#include <tuple>
#include <vector>

#include "camarm/vision/camera_formats.hpp"
#include "demo_scene.hpp"
#include "ratio_reporter.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(const cv::Mat &picture, int subsampling) {
  tjhandle handle = tjInitCompress();
  unsigned char *out = nullptr;
  unsigned long size = 0;
  Bytes jpeg;
  if (tjCompress2(handle, picture.data, picture.cols, static_cast<int>(picture.step[0]), picture.rows, TJPF_BGR, &out,
                  &size, subsampling, 80, 0) == 0)
    jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

const Bytes &frameOf(const benchmark::State &state) {
  static std::map<std::tuple<int64_t, int64_t, int64_t>, Bytes> frames;
  const auto key = std::make_tuple(state.range(0), state.range(1), state.range(2));
  auto found = frames.find(key);
  if (found != frames.end()) return found->second;
  const camarm::demo::SceneRenderer scene(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  cv::Mat picture;
  cv::Point centre;
  scene.render(0.3, picture, centre);
  return frames.emplace(key, compress(picture, state.range(2) == 422 ? TJSAMP_422 : TJSAMP_420)).first->second;
}

void BM_Imdecode(benchmark::State &state) {
  const Bytes &jpeg = frameOf(state);
  const cv::Mat buffer(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<uint8_t *>(jpeg.data()));
  cv::Mat frame;
  for (auto _ : state) {
    cv::imdecode(buffer, cv::IMREAD_COLOR, &frame);
    if (frame.empty()) state.SkipWithError("imdecode failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TurboJpeg(benchmark::State &state) {
  const Bytes &jpeg = frameOf(state);
  camarm::vision::JpegDecoder decoder;
  cv::Mat frame;
  for (auto _ : state) {
    if (decoder.decode(jpeg.data(), jpeg.size(), frame) != camarm::vision::JpegDecoder::Outcome::Decoded)
      state.SkipWithError("TurboJPEG failed");
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  for (const auto &size : {std::make_pair(640, 480), std::make_pair(800, 800), std::make_pair(1920, 1080)}) {
    for (const int subsampling : {420, 422}) {
      for (auto form : {std::make_pair("BM_Imdecode", &BM_Imdecode), std::make_pair("BM_TurboJpeg", &BM_TurboJpeg)})
        benchmark::RegisterBenchmark(form.first, form.second)
            ->ArgNames({"w", "h", "sampling"})
            ->Args({size.first, size.second, subsampling})
            ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  camarm::bench::RatioReporter reporter("BM_Imdecode", "BM_TurboJpeg");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
