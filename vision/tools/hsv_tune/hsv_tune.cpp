// SPDX-License-Identifier: Apache-2.0
#include "hsv_tune.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "camarm/vision/tool_common.hpp"

namespace camarm::vision {
namespace {

// Lets the user find colour thresholds on live pictures by moving track bars or clicking on a
// pixel, and saves them on a key. The table of bars ties each track bar to one threshold, so
// creating the bars and moving them after a click walk the same list. The tool object owns the
// thresholds: the bars write into them, the camera loop reads them for the mask, and its hooks
// show the status and handle the key. The run therefore sets up the tool first, then source and
// display, then the bars and the click, and the loop last.
struct Bar {
  const char *name;
  // A pointer to the member and not to a value, so the same table works on the tool's thresholds
  // and on a freshly picked set.
  int HsvThresholds::*value;
  int maximum;
};

// The six bars of "Control", in their order.
const Bar kBars[] = {{"LowH", &HsvThresholds::lowH, 179}, {"HighH", &HsvThresholds::highH, 179},
                     {"LowS", &HsvThresholds::lowS, 255}, {"HighS", &HsvThresholds::highS, 255},
                     {"LowV", &HsvThresholds::lowV, 255}, {"HighV", &HsvThresholds::highV, 255}};

// The camera loop drives this object through the LoopTool hooks, while clicks arrive through pick.
// Both use the last frame and the same thresholds.
class HsvTuneTool : public LoopTool {
 public:
  HsvTuneTool(HsvThresholds first, const HsvTuneSettings &settings, std::ostream &out)
      : m_thresholds(first),
        m_sOutputPath(settings.outputPath),
        m_bHueWrap(settings.common.hueWrap),
        m_bMasked(settings.maskedWindow),
        m_out(out),
        m_sSaveStatus("s saves to " + m_sOutputPath) {}

  // Hands out the thresholds themselves, because the track bars keep referring to them; the object
  // must stay in place while the windows exist.
  HsvThresholds &bars() { return m_thresholds; }
  const HsvThresholds &thresholds() const override { return m_thresholds; }
  // Nothing is computed from the mask here; what this tool adds is shown in afterFrameShown.
  void work(cv::Mat &, const cv::Mat &) override {}
  const char *readFailureLine() const override { return "[WARNING] Cannot read a frame from video stream"; }

  void afterFrameShown(Display &display, const cv::Mat &frame, const cv::Mat &mask) override {
    // Assigning a cv::Mat shares the pixels and copies none of them.
    m_shown = frame;  // what a click on "Original" picks from, until the next frame is read
    if (m_bMasked) {
      m_masked.create(frame.size(), frame.type());
      // create keeps the old buffer while size and type stay the same, and the masked copy writes
      // only selected pixels, so without clearing, the colours of earlier frames would remain.
      m_masked.setTo(cv::Scalar::all(0));
      frame.copyTo(m_masked, mask);
      display.show(kMaskedWindow, m_masked);
    }
    // Renewed every frame, since a bar may have moved since the last one.
    display.setStatus(kThresholdedWindow, thresholdsText(m_thresholds, m_bHueWrap));
    display.setStatus(kControlWindow, m_sSaveStatus);
  }
  std::vector<std::string> ownWindows() const override {
    if (m_bMasked) return {kControlWindow, kMaskedWindow};
    return {kControlWindow};
  }

  void onKey(char key) override {
    if (key != 's') return;
    // The values of this moment, which include bars moved during the last key wait.
    if (writeColorParameters(m_sOutputPath, m_thresholds, m_out)) {
      m_out << "[INFO] Color parameters saved to file: " << m_sOutputPath << std::endl;
      m_sSaveStatus = "saved to " + m_sOutputPath;
    } else {
      // The outcome is also shown in the window's status, where it stays until the next save.
      m_sSaveStatus = "SAVE FAILED: " + m_sOutputPath;
    }
  }

  // A left click on "Original": the bars move to a range around the pixel's colour.
  void pick(cv::Point at, Display &display) {
    // Nothing can be picked before the first frame or beside the picture. The rectangle excludes
    // its right and lower edge: at a width of 640, x may be 0 to 639.
    if (m_shown.empty() || !cv::Rect(0, 0, m_shown.cols, m_shown.rows).contains(at)) return;
    // A 1 x 1 view onto the pixel in the frame, without a copy, so that cvtColor can convert a
    // single colour. It takes the frame as 8-bit BGR, and ptr wants the row first.
    cv::Mat pixel(1, 1, CV_8UC3, m_shown.ptr(at.y, at.x)), hsv;
    cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
    const cv::Vec3b colour = hsv.at<cv::Vec3b>(0, 0);
    const HsvThresholds t = thresholdsAround(colour, m_bHueWrap);
    for (const Bar &bar : kBars) display.setTrackbarPosition(bar.name, kControlWindow, t.*bar.value);
    // Stored here as well, so the next frame uses the picked values whether or not moving a bar
    // writes them back.
    m_thresholds = t;
    // The cast to int makes the stream print numbers; a byte would come out as a character.
    m_out << "[INFO] Picked HSV (" << int(colour[0]) << ", " << int(colour[1]) << ", " << int(colour[2]) << ") at ("
          << at.x << ", " << at.y << "): lowH " << t.lowH << " highH " << t.highH << " lowS " << t.lowS << " highS "
          << t.highS << " lowV " << t.lowV << " highV " << t.highV << std::endl;
  }

 private:
  HsvThresholds m_thresholds;
  std::string m_sOutputPath;
  bool m_bHueWrap;
  bool m_bMasked;
  std::ostream &m_out;
  std::string m_sSaveStatus;
  cv::Mat m_shown, m_masked;
};

// A bar cannot show a position outside its range, so values from a file are brought into it.
HsvThresholds clampToBars(HsvThresholds t) {
  // OpenCV stores the hue of 8-bit pictures in steps of 2 degrees, so it ends at 179, while the
  // other two use the whole byte.
  const auto hue = [](int v) { return std::clamp(v, 0, 179); };
  const auto byte = [](int v) { return std::clamp(v, 0, 255); };
  return HsvThresholds{hue(t.lowH), hue(t.highH), byte(t.lowS), byte(t.highS), byte(t.lowV), byte(t.highV)};
}

// No path is no error: first keeps the values it has. It is also unchanged when loading fails,
// because the file is read into a set of its own.
bool loadStartValues(const std::string &path, HsvThresholds &first, ToolEnvironment &env) {
  if (path.empty()) return true;
  HsvThresholds t;
  if (!loadColorThresholds(path, t, env)) return false;
  first = clampToBars(t);
  return true;
}

void createBars(Display &display, HsvThresholds &bars) {
  display.createControlWindow(kControlWindow);
  // Passes the threshold itself as the bar's variable, so its present value is the start position.
  for (const Bar &bar : kBars) display.addTrackbar(bar.name, kControlWindow, bars.*bar.value, bar.maximum);
}

int runHsvTuneUnguarded(int argc, char **argv, ToolEnvironment &env) {
  HsvTuneSettings settings;
  const ParseOutcome parsed = parseHsvTuneOptions(argc, argv, settings);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;
  const CommonSettings &common = settings.common;

  HsvThresholds first;
  if (!loadStartValues(settings.startPath, first, env)) return 1;
  // Declared before the display: the track bars store into the tool's thresholds for as long as the
  // windows exist.
  HsvTuneTool tool(first, settings, env.out);
  MaskPipeline pipeline(common.elementSize, common.hueWrap);
  std::optional<LoadedIntrinsics> intrinsics = loadIntrinsics(common.intrinsicsPath, pipeline, env);

  // The source is opened before the display, so no window appears when the camera cannot be
  // opened.
  std::unique_ptr<FrameSource> source =
      openSource(common.source, common.resolution, "[ERROR] Cannot open the webcam", env);
  if (!source) return 1;
  std::unique_ptr<Display> display = openDisplay(env);
  if (!display) return 1;

  createBars(*display, tool.bars());
  // A reference to the display itself, so the click handler does not depend on the unique_ptr that
  // holds it.
  Display &windows = *display;
  display->onLeftClick(kOriginalWindow, [&tool, &windows](cv::Point at) { tool.pick(at, windows); });
  LoopContext context{*source, *display, pipeline, env.out, env.nowMs};
  context.intrinsics = std::move(intrinsics);
  return runCameraLoop(context, tool, common.frameRate);
}

}  // namespace

// The hue is a circle and is treated apart from saturation and value, which simply stop at 0 and
// 255.
HsvThresholds thresholdsAround(cv::Vec3b hsv, bool hueWrap) {
  const int h = hsv[0], s = hsv[1], v = hsv[2];
  HsvThresholds t;
  t.lowH = h - kPickHueMargin;
  t.highH = h + kPickHueMargin;
  // With a margin of 10, say, hue 175 gives 165 to 185, which wraps to 165 to 5; a low bound above
  // the high one means the range runs through 0. Hue 3 gives -7 to 13 and wraps to 173 to 13.
  // Without wrapping the same hues are cut to 165 to 179 and 0 to 13, so part of the reds is left
  // out.
  if (hueWrap) {
    if (t.lowH < 0) t.lowH += 180;
    if (t.highH > 179) t.highH -= 180;
  } else {
    t.lowH = std::max(t.lowH, 0);
    t.highH = std::min(t.highH, 179);
  }
  t.lowS = std::max(s - kPickSaturationMargin, 0);
  t.highS = std::min(s + kPickSaturationMargin, 255);
  t.lowV = std::max(v - kPickValueMargin, 0);
  t.highV = std::min(v + kPickValueMargin, 255);
  return t;
}

int runHsvTune(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, 1, [&] { return runHsvTuneUnguarded(argc, argv, env); });
}

}  // namespace camarm::vision
