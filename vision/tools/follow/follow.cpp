// SPDX-License-Identifier: Apache-2.0
#include "follow.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "camarm/ServoBus.hpp"
#include "camarm/param_file.hpp"
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/stop_signals.hpp"
#include "camarm/vision/tool_common.hpp"
#include "follow_learn.hpp"
#include "follow_loop.hpp"
#include "servo_arm.hpp"
#include "trail.hpp"

namespace camarm::follow {
namespace {

using namespace camarm::vision;

// These defaults count here, not the initialisers in ControlSettings (gain 0.5, dead band 1.0),
// since controlSettings assigns all three fields on every path.
constexpr double kDefaultGain = 0.3;
constexpr double kDefaultDeadBand = 2;
constexpr double kDefaultMaxStep = 2;
constexpr double kProbeDegrees = 4;
// Together with kProbeDegrees: a joint asked for 4 degrees must shift the object by at least 4
// pixels, or learning refuses it.
constexpr double kMinProbePixels = 4;
constexpr int kSettleFrames = 5;  // frames a probe waits before its centre counts: the joints have arrived

// The settings file's values, then the command line's, then the defaults for what neither gives.
ControlSettings controlSettings(const FollowOptions &options, const camarm::FollowSettings &file, bool fileRead) {
  ControlSettings settings;
  if (fileRead && file.jacobian.rows == 2 && file.jacobian.cols == 2) {
    cv::Mat j;
    // The pointer constructor below reads four doubles in a row, so the file's matrix is first
    // converted to CV_64F, whatever element type it was stored with.
    file.jacobian.convertTo(j, CV_64F);
    settings.jacobian = cv::Matx22d(j.ptr<double>());
  }
  // A file value of zero or below counts as not given: a file gain of 0 without --gain yields 0.3.
  // A command-line value is taken here as it is.
  settings.gain = options.gain.value_or(fileRead && file.gain > 0 ? file.gain : kDefaultGain);
  settings.deadBand = options.deadBand.value_or(fileRead && file.deadBand > 0 ? file.deadBand : kDefaultDeadBand);
  settings.maxStep = options.maxStep.value_or(fileRead && file.maxStep > 0 ? file.maxStep : kDefaultMaxStep);
  // Only the command line sets this one. The joint limits and retryFrames keep the values
  // ControlSettings starts with.
  settings.lostFrames = options.lostFrames;
  return settings;
}

camarm::FollowSettings fileSettings(const ControlSettings &settings) {
  camarm::FollowSettings file;
  // The `true` makes the Mat copy the numbers. Without it the Mat would point into the temporary
  // Matx, which is gone when the statement ends.
  file.jacobian = cv::Mat(cv::Matx22d(settings.jacobian), true);
  file.gain = settings.gain;
  file.deadBand = settings.deadBand;
  file.maxStep = settings.maxStep;
  return file;
}

// Joins the camera loop to FollowLoop: work() stores the frame's sighting and report, and
// afterMaskShown() and originalStatus() only show what it stored, so they describe the last frame
// worked on. The options, arm, pipeline and output stream are held by reference and must outlive
// the tool.
class FollowTool : public LoopTool {
 public:
  FollowTool(HsvThresholds thresholds, const FollowOptions &options, Arm &arm, const ControlSettings &settings,
             const MaskPipeline &pipeline, std::ostream &out, std::function<double()> nowMs)
      : m_thresholds(thresholds),
        m_options(options),
        m_arm(arm),
        m_settings(settings),
        m_pipeline(pipeline),
        m_out(out),
        m_nowMs(std::move(nowMs)) {}

  // No path means no CSV and counts as success, so that the caller ends the run only on a real
  // failure. An existing file is emptied.
  bool openCsv() {
    if (m_options.csvPath.empty()) return true;
    m_csv.open(m_options.csvPath, std::ios::trunc);
    if (!m_csv) {
      m_out << "[ERROR] Could not open the CSV file " << m_options.csvPath << std::endl;
      return false;
    }
    m_csv << "frame,t_ms,found,x,y,error_x,error_y,joint1,joint2,joint3\n";
    return true;
  }

  const HsvThresholds &thresholds() const override { return m_thresholds; }
  void work(cv::Mat &frame, const cv::Mat & /*mask*/) override {
    // The loop is built on the first frame because the default set point needs the picture's size:
    // 640 x 480 gives (320, 240). It is kept from then on, even if a later frame had another size.
    if (!m_loop) {
      const cv::Point2d centre(frame.cols / 2.0, frame.rows / 2.0);
      m_loop.emplace(m_arm, m_settings, m_options.setPoint.value_or(centre));
      m_setPoint = m_options.setPoint.value_or(centre);
    }
    // The centre comes from the pipeline's moments and not from the mask argument, so the pipeline
    // must have processed this same frame before work() is called.
    m_sighting = sightObject(m_pipeline.moments(), m_options.minArea);
    const bool found = m_sighting.centre.has_value();
    m_report = m_loop->frame(found, found ? cv::Point2d(*m_sighting.centre) : cv::Point2d());
    if (!m_report.message.empty()) m_out << "[WARNING] " << m_report.message << std::endl;
    if (m_readOnce || m_report.readOk) m_last = m_report.present;
    m_readOnce = m_readOnce || m_report.readOk;
    if (m_csv.is_open()) writeCsvLine(found);
    ++m_iFrame;
  }
  // Stays empty unless writing a CSV line fails.
  std::optional<int> endStatus() const override { return m_endStatus; }
  void afterMaskShown(cv::Mat &frame) override {
    if (m_options.headless) return;
    const cv::Point target(cvRound(m_setPoint.x), cvRound(m_setPoint.y));
    cv::drawMarker(frame, target, cv::Scalar(255, 255, 255), cv::MARKER_CROSS, 25, 1);
    if (!m_sighting.centre) return;
    cv::drawMarker(frame, *m_sighting.centre, cv::Scalar(255, 255, 0), cv::MARKER_CROSS, 21, 2);
    // The arrow points from the set point to the object, which is the direction of the error that
    // the loop works to reduce.
    cv::arrowedLine(frame, target, *m_sighting.centre, cv::Scalar(0, 255, 255), 2);
  }
  std::string originalStatus() const override {
    if (!m_sighting.centre) return " | no object";
    char text[96];
    // The error is object minus set point: with the set point at (320, 240) and the object at
    // (350, 230) the text reads "error (30, -10) px".
    std::snprintf(text, sizeof text, " | error (%.0f, %.0f) px", m_report.error[0], m_report.error[1]);
    return text;
  }
  const char *readFailureLine() const override { return "[WARNING] Could not read a new frame from video stream"; }

  // The arm stops where it is.
  void stop() {
    // Before the first frame there is no loop, and so no goal of this tool to cancel.
    if (!m_loop) return;
    std::string failure;
    if (!m_loop->stop(failure)) m_out << "[WARNING] The arm could not be stopped: " << failure << std::endl;
  }

 private:
  void writeCsvLine(bool found) {
    const double now = m_nowMs();
    // Times count from the first line written, which therefore shows 0.0.
    if (m_iFrame == 0) m_dFirstMs = now;
    char line[256];
    const cv::Point centre = m_sighting.centre.value_or(cv::Point());
    // An unseen object gives zeros for the centre and the error, so a reader must look at `found`
    // before using them: (0, 0) is also a valid pixel.
    std::snprintf(line, sizeof line, "%ld,%.1f,%d,%d,%d,%.1f,%.1f,%.2f,%.2f,%.2f\n", m_iFrame, now - m_dFirstMs,
                  found ? 1 : 0, centre.x, centre.y, found ? m_report.error[0] : 0.0, found ? m_report.error[1] : 0.0,
                  m_last[0], m_last[1], m_last[2]);
    // On disk at once, for a program that follows the file.
    m_csv << line << std::flush;
    // A failed write, such as on a full disk, is passed on through endStatus().
    if (!m_csv) m_endStatus = 255;
  }

  HsvThresholds m_thresholds;
  const FollowOptions &m_options;
  Arm &m_arm;
  ControlSettings m_settings;
  const MaskPipeline &m_pipeline;
  std::ostream &m_out;
  std::function<double()> m_nowMs;
  std::optional<FollowLoop> m_loop;
  // A copy for drawing, as FollowLoop keeps its own private.
  cv::Point2d m_setPoint;
  Sighting m_sighting;
  FrameReport m_report;
  Joints m_last{};
  bool m_readOnce = false;
  std::ofstream m_csv;
  long m_iFrame = 0;
  double m_dFirstMs = 0;
  std::optional<int> m_endStatus;
};

// The centre after the arm has had kSettleFrames frames to get to its goals, the frames taken at the
// frame rate as a camera delivers them (a recording or a rendering delivers them at once).
std::optional<cv::Point2d> settledCentre(FrameSource &source, MaskPipeline &pipeline, const HsvThresholds &t,
                                         int minArea, float frameRate) {
  std::optional<cv::Point2d> centre;
  cv::Mat frame, mask;
  // A frame rate of zero or below means no waiting. At 30 frames per second the period is 33.3 ms,
  // so five frames give the joints about 167 ms.
  const auto period = std::chrono::duration<double>(frameRate > 0 ? 1.0 / frameRate : 0.0);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kSettleFrames; ++i) {
    // The deadline advances by a fixed period instead of being counted from now, so the time spent
    // reading and processing is not added to the wait.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    std::this_thread::sleep_until(next);
    // A source that runs out looks the same to the caller as an object that is not seen.
    if (!source.read(frame)) return std::nullopt;
    pipeline.process(frame, t, true, mask);
    const Sighting sighting = sightObject(pipeline.moments(), minArea);
    // Only the last frame counts: an object seen in the first four frames but not in the fifth
    // gives an empty result.
    centre.reset();
    if (sighting.centre) centre = cv::Point2d(*sighting.centre);
  }
  return centre;
}

// Measures the Jacobian and saves it with the gain, dead band and step limit in force,
// command-line values included. Status 1 means that learning was refused, 255 that the result
// could not be saved.
int learn(const FollowOptions &options, Arm &arm, FrameSource &source, MaskPipeline &pipeline, const HsvThresholds &t,
          ControlSettings settings, ToolEnvironment &env) {
  // The lambda keeps camera and pipeline out of learnJacobian. A full run calls it three times per
  // joint, six in all, which takes 30 frames or about a second at 30 per second.
  const LearnOutcome outcome = learnJacobian(
      arm, [&] { return settledCentre(source, pipeline, t, options.minArea, options.common.frameRate); }, kProbeDegrees,
      kMinProbePixels);
  if (!outcome.learned) {
    env.out << "[ERROR] The Jacobian was not learned: " << outcome.reason << std::endl;
    return 1;
  }
  settings.jacobian = outcome.jacobian;
  const camarm::FileResult saved = camarm::writeFollowSettings(options.settingsPath, fileSettings(settings));
  if (!saved.done()) {
    env.out << "[ERROR] Could not save " << options.settingsPath << ": " << saved.reason << std::endl;
    return 255;
  }
  char line[160];
  std::snprintf(line, sizeof line, "[INFO] Jacobian (pixels per degree): [%.2f %.2f; %.2f %.2f], saved in ",
                outcome.jacobian(0, 0), outcome.jacobian(0, 1), outcome.jacobian(1, 0), outcome.jacobian(1, 1));
  env.out << line << options.settingsPath << std::endl;
  return 0;
}

bool openBus(ServoBus &bus, const FollowOptions &options, ToolEnvironment &env) {
  bus.setLogStream(env.out);
  bus.setDeviceName(options.device);
  bus.setProtocolVersion(options.protocol);
  if (!bus.openPort()) {
    env.out << "[ERROR] Could not open the servos' port " << options.device << std::endl;
    return false;
  }
  if (!bus.setBaudRate(options.baudRate)) {
    env.out << "[ERROR] Could not set the line speed " << options.baudRate << std::endl;
    return false;
  }
  // Unlike the port and the line speed, this failure does not end the run.
  if (!bus.setControlMode(2)) env.out << "[WARNING] Joint mode could not be set on every servo" << std::endl;
  return true;
}

// The options, the colour file and the camera are checked before the servos' port is opened, so a
// mistake in those ends the run with the arm untouched.
int runFollowUnguarded(int argc, char **argv, ToolEnvironment &env) {
  FollowOptions options;
  const ParseOutcome parsed = parseFollowOptions(argc, argv, options);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;
  const CommonSettings &common = options.common;

  HsvThresholds t;
  if (!loadColorThresholds(options.colorPath, t, env)) return 255;
  camarm::FollowSettings file;
  // An unreadable file is no error at this point, as --learn may be about to write it;
  // controlSettings then ignores `file`.
  const bool fileRead = camarm::readFollowSettings(options.settingsPath, file).done();
  ControlSettings settings = controlSettings(options, file, fileRead);
  if (!options.learn && !invertible(settings.jacobian)) {
    env.out << "[ERROR] No usable Jacobian in " << options.settingsPath << ": run Follow --learn first" << std::endl;
    return 1;
  }
  MaskPipeline pipeline(common.elementSize, common.hueWrap);
  std::optional<LoadedIntrinsics> intrinsics = loadIntrinsics(common.intrinsicsPath, pipeline, env);
  std::unique_ptr<FrameSource> source =
      openSource(common.source, common.resolution, "[ERROR] Could not open the camera!", env, options.headless);
  if (!source) return 255;

  ServoBus bus;
  if (!openBus(bus, options, env)) return 255;
  ServoArm arm(bus);
  std::optional<StopSignals> signals;
  signals.emplace();
  // Learning shows nothing, so it branches off before a display is opened.
  if (options.learn) return learn(options, arm, *source, pipeline, t, settings, env);

  std::unique_ptr<Display> display = options.headless ? env.makeHeadless() : openDisplay(env);
  if (!display) return 1;
  FollowTool tool(t, options, arm, settings, pipeline, env.out, env.nowMs);
  if (!tool.openCsv()) return 255;
  LoopContext context{*source, *display, pipeline, env.out, env.nowMs};
  context.intrinsics = std::move(intrinsics);
  context.pendingSignal = StopSignals::received;
  const int status = runCameraLoop(context, tool, common.frameRate);
  // Must come before closePort(), because stopping reads the joints and sends goals over the bus.
  // A failure here prints a warning and leaves the exit status alone.
  tool.stop();
  bus.closePort();
  return status;
}

}  // namespace

int runFollow(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, 255, [&] { return runFollowUnguarded(argc, argv, env); });
}

}  // namespace camarm::follow
