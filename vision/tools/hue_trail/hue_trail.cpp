// SPDX-License-Identifier: Apache-2.0
#include "hue_trail.hpp"

#include <opencv2/imgproc.hpp>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/stop_signals.hpp"
#include "camarm/vision/tool_common.hpp"
#include "track_file.hpp"
#include "trail.hpp"

namespace camarm::vision {
namespace {

struct TrailOutputs {
  bool headless = false;
  bool markCentre = false;
  bool hueWrap = false;
  TrackFile *track = nullptr;  // null: no CSV
  std::function<double()> nowMs;
  std::ostream *out = nullptr;
};

class HueTrailTool : public LoopTool {
 public:
  HueTrailTool(HsvThresholds thresholds, int minArea, TrailOutputs outputs, const MaskPipeline &pipeline)
      : m_thresholds(thresholds), m_iMinArea(minArea), m_outputs(std::move(outputs)), m_pipeline(pipeline) {}

  // With windows the trail takes the size of a first frame read only for that purpose (it has no track
  // line, so the first line is frame 1); when that read fails, the first frame of the loop gives the
  // size instead. Without windows there is no trail, and no frame is read for its size.
  void learnFrameSize(FrameSource &source) {
    if (m_outputs.headless) return;
    cv::Mat first;
    if (!source.read(first)) return;
    m_trail.reset(first.size());
    ++m_iFrame;
  }

  const HsvThresholds &thresholds() const override { return m_thresholds; }
  // The mask's moments come with it from the pipeline.
  void work(cv::Mat &frame, const cv::Mat & /*mask*/) override {
    if (m_outputs.headless) {
      m_sighting = sightObject(m_pipeline.moments(), m_iMinArea);  // no window shows a trail: none is drawn
    } else {
      m_trail.fitTo(frame.size());
      m_sighting = m_trail.extend(m_pipeline.moments(), m_iMinArea);
    }
    if (m_outputs.track != nullptr) writeTrackLine();
    ++m_iFrame;
  }
  std::optional<int> endStatus() const override { return m_endStatus; }
  void afterMaskShown(cv::Mat &frame) override {
    if (m_outputs.headless) return;  // no window shows the picture
    m_trail.overlay(frame);
    // Cyan, so that the current centre stands out from the red trail.
    if (m_outputs.markCentre && m_sighting.centre)
      cv::drawMarker(frame, *m_sighting.centre, cv::Scalar(255, 255, 0), cv::MARKER_CROSS, 21, 2, cv::LINE_8);
  }
  void afterFrameShown(Display &display, const cv::Mat &, const cv::Mat &) override {
    display.setStatus(kThresholdedWindow, thresholdsText(m_thresholds, m_outputs.hueWrap) + " | minimum area " +
                                              std::to_string(m_iMinArea));
  }
  std::string originalStatus() const override {
    const std::string area = std::to_string(static_cast<long long>(m_sighting.area));
    if (!m_sighting.centre) return " | no object, area " + area;
    return " | centre (" + std::to_string(m_sighting.centre->x) + ", " + std::to_string(m_sighting.centre->y) +
           "), area " + area;
  }
  const char *readFailureLine() const override { return "[WARNING] Could not read a new frame from video stream"; }

 private:
  // `frame` is the frame's index in the source: every frame the source delivered counts.
  void writeTrackLine() {
    const double now = m_outputs.nowMs();
    if (!m_bLineWritten) m_dFirstMs = now;
    m_bLineWritten = true;
    if (!m_outputs.track->write(m_iFrame, now - m_dFirstMs, m_sighting, *m_outputs.out)) m_endStatus = 255;
  }

  HsvThresholds m_thresholds;
  int m_iMinArea;
  TrailOutputs m_outputs;
  const MaskPipeline &m_pipeline;
  Trail m_trail;
  Sighting m_sighting;
  long m_iFrame = 0;  // the source's index of the frame at hand
  bool m_bLineWritten = false;
  double m_dFirstMs = 0.0;
  std::optional<int> m_endStatus;
};

int runHueTrailUnguarded(int argc, char **argv, ToolEnvironment &env) {
  HueTrailSettings settings;
  const ParseOutcome parsed = parseHueTrailOptions(argc, argv, settings);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;
  const CommonSettings &common = settings.common;

  HsvThresholds t;
  if (!loadColorThresholds(settings.colorPath, t, env)) return 255;
  MaskPipeline pipeline(common.elementSize, common.hueWrap);
  std::optional<LoadedIntrinsics> intrinsics = loadIntrinsics(common.intrinsicsPath, pipeline, env);

  std::unique_ptr<FrameSource> source =
      openSource(common.source, common.resolution, "[ERROR] Could not open the camera!", env, settings.headless);
  if (!source) return 255;
  std::unique_ptr<Display> display = settings.headless ? env.makeHeadless() : openDisplay(env);
  if (!display) return 1;

  TrackFile track;
  if (!settings.trackPath.empty() && !track.open(settings.trackPath, env.out)) return 255;
  // A run that writes data or has no window to close ends cleanly on SIGINT and SIGTERM, so that its
  // file is complete; otherwise the signals keep their usual effect.
  std::optional<StopSignals> signals;
  if (settings.headless || track.isOpen()) signals.emplace();

  TrailOutputs outputs{
      settings.headless, settings.markCentre, common.hueWrap, track.isOpen() ? &track : nullptr, env.nowMs, &env.out};
  HueTrailTool tool(t, settings.minArea, std::move(outputs), pipeline);
  tool.learnFrameSize(*source);
  LoopContext context{*source, *display, pipeline, env.out, env.nowMs};
  context.intrinsics = std::move(intrinsics);
  if (signals) context.pendingSignal = StopSignals::received;
  return runCameraLoop(context, tool, common.frameRate);
}

}  // namespace

int runHueTrail(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, 255, [&] { return runHueTrailUnguarded(argc, argv, env); });
}

}  // namespace camarm::vision
