// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/camera_loop.hpp"

#include "camarm/vision/parameter_files.hpp"
#include "camarm/vision/stop_signals.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace camarm::vision {

// Drives a tool's run frame by frame: read, threshold, let the tool work, show both windows, then
// wait for a key until the frame's period is over. FramePacer holds the schedule, with startFrame
// called before keyWaitMs in each round; a frame rate not above 0 makes it step, waiting for a key
// instead of a time. RateMeter measures the speed for the status text. The loop ends on a failed
// read, a status from the tool, Esc, a closed window or a signal, and the tool's status is the
// only source of a result other than 0.
FramePacer::FramePacer(float frameRate)
    : m_bStep(!(frameRate > 0.0f)), m_dPeriodMs(m_bStep ? 0.0 : 1000.0 / static_cast<double>(frameRate)) {}

// Starts follow the schedule, not the clock, so that small delays do not add up. With a 40 ms
// period and the last start at 1000, a call at 1043 records 1040 and the next wait is 3 ms
// shorter; a call at 1090 is more than a period late, so the schedule restarts at 1090 instead of
// rushing to catch up.
void FramePacer::startFrame(double nowMs) {
  const double scheduled = m_dFrameStartMs + m_dPeriodMs;
  const bool offSchedule = !m_bStarted || nowMs - scheduled > m_dPeriodMs || scheduled - nowMs > m_dPeriodMs;
  m_dFrameStartMs = offSchedule ? nowMs : scheduled;
  m_bStarted = true;
}

int FramePacer::keyWaitMs(double nowMs) const {
  if (m_bStep) return 0;
  const double remaining = m_dFrameStartMs + m_dPeriodMs - nowMs;
  // Written as a negation so that NaN also gives 1.
  if (!(remaining >= 1.0)) return 1;  // also a rate above 1000: 0 would wait for a key
  // The epsilon keeps rounding noise of the schedule from costing a whole millisecond.
  return static_cast<int>(std::min(remaining + 1e-6, 1e9));
}

void RateMeter::tick(double nowMs) {
  // A negative count means no tick yet: the first one only starts the window, as no frame has been
  // completed.
  if (m_iFrames < 0) {
    m_dSinceMs = nowMs;
    m_iFrames = 0;
    return;
  }
  ++m_iFrames;
  const double elapsed = nowMs - m_dSinceMs;
  if (elapsed < 500.0) return;
  // Ticks every 40 ms close the window at 520 ms with 13 frames: 1000 * 13 / 520 = 25. Until the
  // next window closes, the rate stays at this value.
  m_dRate = 1000.0 * m_iFrames / elapsed;
  m_dSinceMs = nowMs;
  m_iFrames = 0;
}

double steadyNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::string loopStatus(double rate, bool undistort, bool intrinsics, const std::string &format) {
  char line[128];
  std::snprintf(line, sizeof line, "%.1f fps | undistortion %s | %s", rate, undistort ? "on" : "off",
                intrinsics ? "intrinsics loaded" : "no intrinsics");
  // The format is appended outside the fixed buffer, so its length cannot cut the line short.
  return format.empty() ? line : line + (" | " + format);
}

// The first of the tool's windows that the user has closed, if any.
std::optional<std::string> closedWindow(Display &display, const LoopTool &tool) {
  std::vector<std::string> windows{kOriginalWindow, kThresholdedWindow};
  for (std::string &own : tool.ownWindows()) windows.push_back(std::move(own));
  for (const std::string &window : windows) {
    if (display.closed(window)) return window;
  }
  return std::nullopt;
}

// Intrinsics that cannot describe a picture of `size` would warp it beyond use: the run goes on without
// them, as for a file that does not load.
void dropUnfitIntrinsics(LoopContext &context, cv::Size size) {
  // Also the way out for later picture sizes once the intrinsics have been dropped.
  if (!context.intrinsics) return;
  const LoadedIntrinsics &loaded = *context.intrinsics;
  const std::string problem = intrinsicsFitProblem(loaded.cameraMatrix, loaded.distCoeffs, size);
  if (problem.empty()) return;
  context.out << "[ERROR] The camera intrinsics do not fit the picture of " << size.width << "x" << size.height << ": "
              << loaded.path << " !" << std::endl;
  context.out << "[ERROR] Reason: " << problem << std::endl;
  context.out << kIntrinsicsNotLoadedLine << std::endl;
  context.pipeline.setIntrinsics(cv::Mat(), cv::Mat());
  // Must stay last: `loaded` refers into this optional, and its path is printed above.
  context.intrinsics.reset();
}

}  // namespace

std::string windowClosedLine(const std::string &window) {
  return "[INFO] Window \"" + window + "\" closed by user -> Shutting down!";
}

int runCameraLoop(LoopContext &context, LoopTool &tool, float frameRate) {
  FramePacer pacer(frameRate);
  RateMeter meter;
  bool undistort = true;
  cv::Mat frame, mask;
  cv::Size checkedSize;
  for (;;) {
    pacer.startFrame(context.nowMs());
    meter.tick(context.nowMs());
    if (!context.source.read(frame)) {
      context.out << tool.readFailureLine() << std::endl;
      return 0;
    }
    // checkedSize starts at 0x0, so the first frame is checked, and later ones only when the size
    // changes. It has to happen before process, which would otherwise warp the frame with unfit
    // intrinsics.
    if (frame.size() != checkedSize) {
      checkedSize = frame.size();
      dropUnfitIntrinsics(context, checkedSize);
    }
    context.pipeline.process(frame, tool.thresholds(), undistort, mask);
    tool.work(frame, mask);
    // Asked before anything is shown, so the frame that finishes the tool's work is neither
    // displayed nor followed by a key wait.
    if (const std::optional<int> status = tool.endStatus()) return *status;
    context.display.show(kThresholdedWindow, mask);
    tool.afterMaskShown(frame);
    context.display.show(kOriginalWindow, frame);
    tool.afterFrameShown(context.display, frame, mask);
    context.display.setStatus(kOriginalWindow, loopStatus(meter.rate(), undistort, context.pipeline.hasIntrinsics(),
                                                          context.source.format()) +
                                                   tool.originalStatus());
    // Only the low byte of the key code counts; no key (-1) matches none of the keys.
    const char key = static_cast<char>(context.display.waitKey(pacer.keyWaitMs(context.nowMs())));
    if (key == 27) {
      context.out << kEscLine << std::endl;
      return 0;
    }
    // Looked at after the key wait, in which HighGUI handles window events, and before the next
    // round's show would bring a closed window back.
    if (const std::optional<std::string> window = closedWindow(context.display, tool)) {
      context.out << windowClosedLine(*window) << std::endl;
      return 0;
    }
    // An empty pendingSignal counts as no signal.
    if (const int signal = context.pendingSignal ? context.pendingSignal() : 0) {
      context.out << "[INFO] " << StopSignals::name(signal) << " received -> Shutting down!" << std::endl;
      return 0;
    }
    // Takes effect from the next frame; the tool's onKey still receives the 'u' as well.
    if (key == 'u') {
      undistort = !undistort;
      context.out << "[INFO] Image undistorted: " << undistort << std::endl;
    }
    tool.onKey(key);
  }
}

}  // namespace camarm::vision
