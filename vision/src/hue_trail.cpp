/*
 * Follows a colour in live video and draws its trail over the picture. `runHueTrail` reads fixed
 * thresholds from a file, opens the source and the display, sizes the trail and enters
 * `runCameraLoop`. For a frame, `work` extends the trail from the mask, and `afterMaskShown` draws
 * the trail into the frame.
 */
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "camarm/vision/tools.hpp"
#include "camarm/vision/trail.hpp"
#include "tool_common.hpp"

namespace camarm::vision {
namespace {

class HueTrailTool : public LoopTool {
 public:
  HueTrailTool(HsvThresholds thresholds, int minArea) : m_thresholds(thresholds), m_iMinArea(minArea) {}

  // The trail takes the size of a first frame read only for that purpose; when that read fails, the
  // first frame of the loop gives the size instead.
  void learnFrameSize(FrameSource &source) {
    cv::Mat first;
    // The frame is dropped once its size is taken, so the loop starts with the source's next one.
    if (source.read(first)) m_trail.reset(first.size());
  }

  const HsvThresholds &thresholds() const override { return m_thresholds; }
  void work(cv::Mat &frame, const cv::Mat &mask) override {
    // Fitting comes before extending, so the trail has this frame's size when the mask is added.
    // Only the size of `frame` is used here; its pixels stay untouched until the overlay.
    m_trail.fitTo(frame.size());
    m_trail.extend(mask, m_iMinArea);
  }
  void afterMaskShown(cv::Mat &frame) override { m_trail.overlay(frame); }
  const char *readFailureLine() const override { return "[WARNING] Could not read a new frame from video stream"; }

 private:
  HsvThresholds m_thresholds;
  int m_iMinArea;
  Trail m_trail;
};

}  // namespace

int runHueTrail(int argc, char **argv, ToolEnvironment &env) {
  HueTrailSettings settings;
  const ParseOutcome parsed = parseHueTrailOptions(argc, argv, settings);
  if (!detail::reportParseOutcome(parsed, env)) return parsed.exitStatus;
  const CommonSettings &common = settings.common;

  HsvThresholds t;
  // The colour file is required here, and its values are used as read, without clamping.
  if (!readColorParameters(settings.colorPath, t, env.out)) {
    env.out << "[ERROR] Color parameters could not be loaded!" << std::endl;
    return 255;
  }
  MaskPipeline pipeline(common.elementSize, common.hueWrap);
  detail::loadIntrinsics(common.intrinsicsPath, pipeline, env);

  std::unique_ptr<FrameSource> source = env.openSource(parseSourceSpec(common.source), common.resolution);
  if (!source) {
    env.out << "[ERROR] Could not open the camera!" << std::endl;
    return 255;
  }
  std::unique_ptr<Display> display = detail::openDisplay(env);
  if (!display) return 1;

  HueTrailTool tool(t, settings.minArea);
  // Needs the opened source and has to run before the loop starts taking frames.
  tool.learnFrameSize(*source);
  LoopContext context{*source, *display, pipeline, env.out, env.nowMs};
  return runCameraLoop(context, tool, common.frameRate);
}

}  // namespace camarm::vision
