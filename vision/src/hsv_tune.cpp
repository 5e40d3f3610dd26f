/*
 * Lets a user tune six HSV bounds on track bars against live camera frames and save them with the
 * `s` key. `runHsvTune` parses the options, loads optional start values, opens the source and then
 * the display, and hands all of it to `runCameraLoop`. The bars, the loop and the save share a
 * single `HsvThresholds` held by the tool: the bars change it, the loop reads it through
 * `thresholds()`, and `onKey` writes it out.
 */
#include <algorithm>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "camarm/vision/tools.hpp"
#include "tool_common.hpp"

namespace camarm::vision {
namespace {

class HsvTuneTool : public LoopTool {
 public:
  HsvTuneTool(HsvThresholds first, std::string outputPath, std::ostream &out)
      : m_thresholds(first), m_sOutputPath(std::move(outputPath)), m_out(out) {}

  // Hands out the member itself, not a copy, so a change made through this reference shows up in
  // the next `thresholds()` call.
  HsvThresholds &bars() { return m_thresholds; }
  const HsvThresholds &thresholds() const override { return m_thresholds; }
  void work(cv::Mat &, const cv::Mat &) override {}
  const char *readFailureLine() const override { return "[WARNING] Cannot read a frame from video stream"; }

  void onKey(char key) override {
    if (key != 's') return;
    // The values of this moment, which include bars moved during the last key wait.
    if (writeColorParameters(m_sOutputPath, m_thresholds, m_out))
      m_out << "[INFO] Color parameters saved to file: " << m_sOutputPath << std::endl;
  }

 private:
  HsvThresholds m_thresholds;
  std::string m_sOutputPath;
  std::ostream &m_out;
};

// A bar cannot show a position outside its range, so values from a file are brought into it.
HsvThresholds clampToBars(HsvThresholds t) {
  // Hue stops at 179 because OpenCV stores 8-bit hue in half degrees; a file value of 200 becomes
  // 179 and -5 becomes 0. Each bound is clamped alone, so a low hue above the high one, such as
  // 170 and 10, stays that way, and the mask pipeline can read it as a wrapped range.
  const auto hue = [](int v) { return std::clamp(v, 0, 179); };
  const auto byte = [](int v) { return std::clamp(v, 0, 255); };
  return HsvThresholds{hue(t.lowH), hue(t.highH), byte(t.lowS), byte(t.highS), byte(t.lowV), byte(t.highV)};
}

bool loadStartValues(const std::string &path, HsvThresholds &first, ToolEnvironment &env) {
  // Without a start file this succeeds and leaves `first` at its defaults.
  if (path.empty()) return true;
  HsvThresholds t;
  if (!readColorParameters(path, t, env.out)) {
    env.out << "[ERROR] Color parameters could not be loaded!" << std::endl;
    return false;
  }
  first = clampToBars(t);
  return true;
}

// The window has to exist before bars are attached to it by name. The maxima match the limits in
// `clampToBars`, so every start position fits its bar.
void createBars(Display &display, HsvThresholds &bars) {
  display.createControlWindow(kControlWindow);
  display.addTrackbar("LowH", kControlWindow, bars.lowH, 179);
  display.addTrackbar("HighH", kControlWindow, bars.highH, 179);
  display.addTrackbar("LowS", kControlWindow, bars.lowS, 255);
  display.addTrackbar("HighS", kControlWindow, bars.highS, 255);
  display.addTrackbar("LowV", kControlWindow, bars.lowV, 255);
  display.addTrackbar("HighV", kControlWindow, bars.highV, 255);
}

}  // namespace

int runHsvTune(int argc, char **argv, ToolEnvironment &env) {
  HsvTuneSettings settings;
  const ParseOutcome parsed = parseHsvTuneOptions(argc, argv, settings);
  if (!detail::reportParseOutcome(parsed, env)) return parsed.exitStatus;
  const CommonSettings &common = settings.common;

  HsvThresholds first;
  if (!loadStartValues(settings.startPath, first, env)) return 1;
  // Declared before the display: the track bars store into the tool's thresholds for as long as the
  // windows exist.
  HsvTuneTool tool(first, settings.outputPath, env.out);
  MaskPipeline pipeline(common.elementSize, common.hueWrap);
  detail::loadIntrinsics(common.intrinsicsPath, pipeline, env);

  std::unique_ptr<FrameSource> source = env.openSource(parseSourceSpec(common.source), common.resolution);
  if (!source) {
    env.out << "[ERROR] Cannot open the webcam" << std::endl;
    return 1;
  }
  std::unique_ptr<Display> display = detail::openDisplay(env);
  if (!display) return 1;

  createBars(*display, tool.bars());
  LoopContext context{*source, *display, pipeline, env.out, env.nowMs};
  return runCameraLoop(context, tool, common.frameRate);
}

}  // namespace camarm::vision
