// SPDX-License-Identifier: Apache-2.0
// The frame loop both tools share: read, mask, the tool's own work, show, key wait, common keys.
#ifndef CAMARM_VISION_CAMERA_LOOP_HPP
#define CAMARM_VISION_CAMERA_LOOP_HPP

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camarm/vision/display.hpp"
#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision {

// Holds a frame rate: the key wait is what remains of the frame period since the frame's scheduled
// start (at least 1 ms), so reading, masking and showing do not slow the loop below the rate. Frame
// starts follow a fixed schedule; when the loop falls more than a period behind, the schedule restarts
// from the present instead of rushing to catch up.
class FramePacer {
 public:
  explicit FramePacer(float frameRate);
  // Step mode (rate 0 or below, or not a number): every key wait lasts until a key is pressed.
  bool stepMode() const { return m_bStep; }
  void startFrame(double nowMs);
  // The delay for waitKey: 0 in step mode, else at least 1.
  int keyWaitMs(double nowMs) const;

 private:
  bool m_bStep;
  double m_dPeriodMs;
  double m_dFrameStartMs = 0.0;
  bool m_bStarted = false;
};

// Frames per second over the last half second or more.
class RateMeter {
 public:
  void tick(double nowMs);
  // 0 until the first half second has passed.
  double rate() const { return m_dRate; }

 private:
  double m_dSinceMs = 0.0;
  int m_iFrames = -1;
  double m_dRate = 0.0;
};

// What a tool adds to the shared loop.
class LoopTool {
 public:
  virtual ~LoopTool() = default;
  virtual const HsvThresholds &thresholds() const = 0;
  // After the mask is made and before it is shown; `frame` may be drawn on before "Original" shows it.
  virtual void work(cv::Mat &frame, const cv::Mat &mask) = 0;
  // Set by work to end the run with this status at once (a failure of the tool's own output).
  virtual std::optional<int> endStatus() const { return std::nullopt; }
  virtual void afterMaskShown(cv::Mat &frame) { (void)frame; }
  // After "Original" is shown: the tool's own windows and status lines.
  virtual void afterFrameShown(Display &display, const cv::Mat &frame, const cv::Mat &mask) {
    (void)display, (void)frame, (void)mask;
  }
  // The tool's windows besides "Original" and "Thresholded Image"; closing any of them ends the run.
  virtual std::vector<std::string> ownWindows() const { return {}; }
  // Appended to the status line of "Original".
  virtual std::string originalStatus() const { return {}; }
  // Any key but ESC, after the common keys are handled.
  virtual void onKey(char key) { (void)key; }
  // The warning printed when a frame cannot be read.
  virtual const char *readFailureLine() const = 0;
};

// Intrinsics set in the pipeline, kept to check them against the size of the frames they undistort.
struct LoadedIntrinsics {
  std::string path;
  cv::Mat cameraMatrix, distCoeffs;
};

struct LoopContext {
  FrameSource &source;
  Display &display;
  MaskPipeline &pipeline;
  std::ostream &out;
  std::function<double()> nowMs;  // a monotonic clock in milliseconds
  // The number of a signal that asks the run to end, or 0; none when empty.
  std::function<int()> pendingSignal = {};
  // The pipeline's intrinsics, if any: at each new frame size they are checked against the picture, and
  // dropped (with the lines of a file that does not load) when they cannot describe it.
  std::optional<LoadedIntrinsics> intrinsics = {};
};

inline constexpr char kIntrinsicsNotLoadedLine[] = "[WARNING] Camera intrinsic parameters could not be loaded!";

// What a run that ESC or a closed window ends says last, in every tool.
inline constexpr char kEscLine[] = "[INFO] esc key is pressed by user -> Shuting down!";
std::string windowClosedLine(const std::string &window);

// Runs until ESC, a closed window, a signal from pendingSignal or a failed read (status 0 for all), or
// until the tool ends it. Undistortion starts on and 'u' toggles it; frames are undistorted only when
// the pipeline has intrinsics. "Original" says in its status line what the loop is doing.
int runCameraLoop(LoopContext &context, LoopTool &tool, float frameRate);

double steadyNowMs();

}  // namespace camarm::vision

#endif  // CAMARM_VISION_CAMERA_LOOP_HPP
