// SPDX-License-Identifier: Apache-2.0
// A headless HueTrail (-n -f 0, undistortion on, a CSV track) against a bare cv::VideoCapture::read
// loop of the same Motion-JPEG clip, at 640x480, 800x800 and 1920x1080, in one run. An iteration is
// one run of kRunFrames frames, the clip of kClipFrames started again at its end by both (HueTrail's
// file source asked to loop, as it does with windows), so that HueTrail's start-up (the parameter
// files, the undistortion tables) counts as little as it does in a long run; items per second are
// frames per second, and a HueTrail run whose track has another number of lines is an error. The
// clips are rendered from the demo scene at start-up. After the run a table gives HueTrail's frame
// rate as a fraction of the bare read's.
//
//   bench_headless --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <camarm/ParamStore.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camarm/test_support/temp_dir.hpp"
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/tool_environment.hpp"
#include "demo_scene.hpp"
#include "hue_trail.hpp"
#include "ratio_reporter.hpp"

namespace {

using camarm::vision::FrameSource;

constexpr int kClipFrames = 60;
constexpr int kRunFrames = 10 * kClipFrames;

struct Clip {
  std::string video, colour, intrinsics, track;
};

Clip writeClip(const std::string &dir, cv::Size size) {
  const std::string stem = dir + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
  Clip clip{stem + ".avi", stem + "_color.xml", stem + "_intrinsics.xml", stem + "_track.csv"};
  const camarm::demo::SceneRenderer scene(size);
  const camarm::demo::BallThresholds t;
  writeColorParameters(clip.colour, t.lowH, t.highH, t.lowS, t.highS, t.lowV, t.highV);
  writeMonoCameraParameters(clip.intrinsics, scene.lens().cameraMatrix, scene.lens().distCoeffs);
  cv::VideoWriter writer(clip.video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, size);
  cv::Mat frame;
  cv::Point centre;
  for (int i = 0; i < kClipFrames; ++i) {
    scene.render(static_cast<double>(i) / kClipFrames, frame, centre);
    writer.write(frame);
  }
  return clip;
}

const Clip &clipOfSize(cv::Size size) {
  static const camarm::test::TempDir dir;
  static std::map<std::pair<int, int>, Clip> clips;
  auto found = clips.find({size.width, size.height});
  if (found == clips.end())
    found = clips.emplace(std::make_pair(size.width, size.height), writeClip(dir.path(), size)).first;
  return found->second;
}

cv::Size sizeOf(const benchmark::State &state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void BM_BareRead(benchmark::State &state) {
  const Clip &clip = clipOfSize(sizeOf(state));
  cv::Mat frame;
  for (auto _ : state) {
    cv::VideoCapture capture(clip.video, cv::CAP_FFMPEG);
    for (int i = 0; i < kRunFrames; ++i) {
      if (capture.read(frame)) continue;
      if (!capture.open(clip.video, cv::CAP_FFMPEG) || !capture.read(frame))
        state.SkipWithError("the clip is unreadable");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRunFrames);
}

// Ends its source after a number of frames, as the end of a file ends a run.
class FrameLimit : public FrameSource {
 public:
  FrameLimit(std::unique_ptr<FrameSource> source, int frames) : m_pSource(std::move(source)), m_iLeft(frames) {}
  bool read(cv::Mat &frame) override { return m_iLeft-- > 0 && m_pSource->read(frame); }

 private:
  std::unique_ptr<FrameSource> m_pSource;
  int m_iLeft;
};

// Lines of a track file: its header and one per frame.
int trackLines(const std::string &path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void BM_HueTrail(benchmark::State &state) {
  using namespace camarm::vision;
  const Clip &clip = clipOfSize(sizeOf(state));
  std::ostringstream out, err;
  ToolEnvironment env{
      out,
      err,
      [](FrameSourceRequest request, Resolution resolution, std::ostream &log) -> std::unique_ptr<FrameSource> {
        // -n plays a file once; the run goes on through the clip again, as the bare loop does.
        request.playOnce = false;
        std::unique_ptr<FrameSource> source = openFrameSource(request, resolution, log);
        if (!source) return nullptr;
        return std::make_unique<FrameLimit>(std::move(source), kRunFrames);
      },
      [] { return false; },
      [] { return makeHeadlessDisplay(); },
      steadyNowMs};
  std::vector<std::string> words{"HueTrail",      "-n", "-f",      "0", "-d", clip.video, "-c", clip.colour, "-i",
                                 clip.intrinsics, "-o", clip.track};
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    out.str(std::string());
    if (runHueTrail(static_cast<int>(words.size()), argv.data(), env) != 0) state.SkipWithError(out.str().c_str());
    if (trackLines(clip.track) != kRunFrames + 1) state.SkipWithError("the track has not one line per frame");
  }
  state.SetItemsProcessed(state.iterations() * kRunFrames);
}

}  // namespace

int main(int argc, char **argv) {
  for (const auto &size : {std::make_pair(640, 480), std::make_pair(800, 800), std::make_pair(1920, 1080)}) {
    for (auto form : {std::make_pair("BM_BareRead", &BM_BareRead), std::make_pair("BM_HueTrail", &BM_HueTrail)})
      benchmark::RegisterBenchmark(form.first, form.second)
          ->ArgNames({"w", "h"})
          ->Args({size.first, size.second})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  camarm::bench::RatioReporter reporter("BM_BareRead", "BM_HueTrail");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
