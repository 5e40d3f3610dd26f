// SPDX-License-Identifier: Apache-2.0
// Recorded frames, a scripted display, command lines, example lenses and random frames for the vision
// tests.
#ifndef CAMARM_VISION_TEST_SUPPORT_TEST_SUPPORT_HPP
#define CAMARM_VISION_TEST_SUPPORT_TEST_SUPPORT_HPP

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/display.hpp"
#include "camarm/vision/frame_source.hpp"

namespace camarm::vision::testing {

// Plays recorded frames once, each as a fresh copy (as a camera fills the caller's buffer), then fails.
// A frame left empty stands for one failed read.
class RecordedSource : public FrameSource {
 public:
  explicit RecordedSource(std::vector<cv::Mat> frames) : m_vFrames(std::move(frames)) {}
  bool read(cv::Mat &frame) override {
    if (m_uNext >= m_vFrames.size()) return false;
    const cv::Mat &recorded = m_vFrames[m_uNext++];
    if (recorded.empty()) return false;
    recorded.copyTo(frame);
    return true;
  }
  size_t framesRead() const { return m_uNext; }

 private:
  std::vector<cv::Mat> m_vFrames;
  size_t m_uNext = 0;
};

struct Bar {
  std::string name, window;
  int maximum = 0;
  int first = 0;
  int *value = nullptr;
};

// One waitKey call of the script: bars moved, clicks and anything else done during the wait, a window
// the user closes, then the key it returns.
struct KeyStep {
  KeyStep(int pressed = -1, std::vector<std::pair<std::string, int>> barMoves = {})
      : key(pressed), moves(std::move(barMoves)) {}
  static KeyStep click(std::string window, cv::Point at) {
    KeyStep step;
    step.clicks.emplace_back(std::move(window), at);
    return step;
  }
  static KeyStep hover(std::string window, cv::Point at) {
    KeyStep step;
    step.hovers.emplace_back(std::move(window), at);
    return step;
  }
  static KeyStep closing(std::string window) {
    KeyStep step;
    step.closes = std::move(window);
    return step;
  }
  static KeyStep doing(std::function<void()> action) {
    KeyStep step;
    step.during = std::move(action);
    return step;
  }
  int key;
  std::vector<std::pair<std::string, int>> moves;
  std::vector<std::pair<std::string, cv::Point>> clicks;
  std::vector<std::pair<std::string, cv::Point>> hovers;  // the pointer moved to a point
  std::string closes;
  std::function<void()> during;
};

class ScriptedDisplay : public Display {
 public:
  explicit ScriptedDisplay(std::vector<KeyStep> script) : m_vScript(std::move(script)) {}

  void show(const std::string &name, const cv::Mat &image) override { m_vShown.emplace_back(name, image.clone()); }
  void setStatus(const std::string &window, const std::string &text) override { m_statuses[window] = text; }
  void setTrackbarPosition(const std::string &bar, const std::string &, int position) override {
    moveBar(bar, position);
  }
  void onLeftClick(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_clickHandlers[window] = std::move(handler);
  }
  void onPointerMove(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_moveHandlers[window] = std::move(handler);
  }
  bool closed(const std::string &window) override { return window == m_sClosedWindow; }
  void createControlWindow(const std::string &name) override { m_vControlWindows.push_back(name); }
  void addTrackbar(const std::string &bar, const std::string &window, int &value, int maximum) override {
    m_vBars.push_back(Bar{bar, window, maximum, value, &value});
  }
  // After the script: no key, so a finite source ends the run; a guard stops a runaway loop with ESC.
  int waitKey(int delayMs) override {
    m_vDelays.push_back(delayMs);
    const size_t call = m_vDelays.size() - 1;
    if (call >= 10000) return 27;
    if (call >= m_vScript.size()) return -1;
    const KeyStep &step = m_vScript[call];
    for (const auto &move : step.moves) moveBar(move.first, move.second);
    for (const auto &click : step.clicks) {
      if (m_clickHandlers.count(click.first) != 0) m_clickHandlers[click.first](click.second);
    }
    for (const auto &hover : step.hovers) {
      if (m_moveHandlers.count(hover.first) != 0) m_moveHandlers[hover.first](hover.second);
    }
    if (step.during) step.during();
    if (!step.closes.empty()) m_sClosedWindow = step.closes;
    return step.key;
  }

  // The images shown in one window, in order.
  std::vector<cv::Mat> imagesOf(const std::string &name) const {
    std::vector<cv::Mat> images;
    for (const auto &entry : m_vShown) {
      if (entry.first == name) images.push_back(entry.second);
    }
    return images;
  }

  std::vector<std::pair<std::string, cv::Mat>> m_vShown;
  std::map<std::string, std::string> m_statuses;  // the last status line of each window
  std::map<std::string, std::function<void(cv::Point)>> m_clickHandlers;
  std::map<std::string, std::function<void(cv::Point)>> m_moveHandlers;
  std::string m_sClosedWindow;
  std::vector<std::string> m_vControlWindows;
  std::vector<Bar> m_vBars;
  std::vector<int> m_vDelays;

 private:
  void moveBar(const std::string &name, int position) {
    for (Bar &bar : m_vBars) {
      if (bar.name == name) *bar.value = position;
    }
  }
  std::vector<KeyStep> m_vScript;
};

// Hands a tool a display the test keeps, so it can be inspected after the run. With a clock, each key
// wait lasts its full delay on it.
class BorrowedDisplay : public Display {
 public:
  explicit BorrowedDisplay(Display &target, double *clockMs = nullptr) : m_target(target), m_pClockMs(clockMs) {}
  void show(const std::string &name, const cv::Mat &image) override { m_target.show(name, image); }
  int waitKey(int delayMs) override {
    if (m_pClockMs != nullptr) *m_pClockMs += delayMs;
    return m_target.waitKey(delayMs);
  }
  void createControlWindow(const std::string &name) override { m_target.createControlWindow(name); }
  void addTrackbar(const std::string &bar, const std::string &window, int &value, int maximum) override {
    m_target.addTrackbar(bar, window, value, maximum);
  }
  void setTrackbarPosition(const std::string &bar, const std::string &window, int position) override {
    m_target.setTrackbarPosition(bar, window, position);
  }
  void setStatus(const std::string &window, const std::string &text) override { m_target.setStatus(window, text); }
  void onLeftClick(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_target.onLeftClick(window, std::move(handler));
  }
  void onPointerMove(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_target.onPointerMove(window, std::move(handler));
  }
  bool closed(const std::string &window) override { return m_target.closed(window); }

 private:
  Display &m_target;
  double *m_pClockMs;
};

// Hands a tool a source the test keeps. After `framesBeforeThrow` frames (when not negative), a read
// throws as a broken back end might.
class BorrowedSource : public FrameSource {
 public:
  BorrowedSource(FrameSource &target, int framesBeforeThrow) : m_target(target), m_iLeft(framesBeforeThrow) {}
  bool read(cv::Mat &frame) override {
    if (m_iLeft == 0) CV_Error(cv::Error::StsError, "decoder gave up\non two lines");
    --m_iLeft;
    return m_target.read(frame);
  }

 private:
  FrameSource &m_target;
  int m_iLeft;
};

// A command line as main receives it: the program's name and the words, argv[argc] null.
class CommandLine {
 public:
  CommandLine(const std::string &program, const std::vector<std::string> &words) : m_vWords{program} {
    m_vWords.insert(m_vWords.end(), words.begin(), words.end());
    m_vArgv.reserve(m_vWords.size() + 1);
    for (std::string &word : m_vWords) m_vArgv.push_back(word.data());
    m_vArgv.push_back(nullptr);
  }
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  int argc() const { return static_cast<int>(m_vWords.size()); }
  char **argv() { return m_vArgv.data(); }

 private:
  std::vector<std::string> m_vWords;
  std::vector<char *> m_vArgv;
};

// A BGR frame of a textured green floor with a red disc at `centre`.
inline cv::Mat ballFrame(cv::Size size, cv::Point centre, int radius = 20) {
  cv::Mat frame(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const auto shade = static_cast<uchar>(90 + ((x / 8 + y / 8) % 2) * 30);
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(40, shade, 30);
    }
  }
  cv::circle(frame, centre, radius, cv::Scalar(20, 20, 230), cv::FILLED, cv::LINE_8);
  return frame;
}

// Realistic intrinsics for a frame of `size`: a 60-degree lens with barrel distortion.
inline cv::Mat exampleCameraMatrix(cv::Size size) {
  const double f = 0.9 * size.width;
  return (cv::Mat_<double>(3, 3) << f, 0, size.width / 2.0, 0, f, size.height / 2.0, 0, 0, 1);
}
inline cv::Mat exampleDistortion() {
  return (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.001, -0.0005, 0.0);
}

// A random pinhole camera for frames of `size`: focal length 0.4 to 2 frame widths, a little skew, the
// principal point in the middle part of the frame.
inline cv::Mat randomCameraMatrix(cv::RNG &rng, cv::Size size) {
  const double fx = rng.uniform(0.4, 2.0) * size.width;
  const double fy = fx * rng.uniform(0.9, 1.1);
  const double cx = size.width * rng.uniform(0.3, 0.7), cy = size.height * rng.uniform(0.3, 0.7);
  return (cv::Mat_<double>(3, 3) << fx, rng.uniform(-2.0, 2.0), cx, 0, fy, cy, 0, 0, 1);
}

// Random distortion coefficients: one of the `counts` (0 gives none), each within +-`range`, smaller for
// the higher orders.
inline cv::Mat randomDistortion(cv::RNG &rng, std::initializer_list<int> counts, double range) {
  const int n = counts.begin()[rng.uniform(0, static_cast<int>(counts.size()))];
  if (n == 0) return cv::Mat();
  cv::Mat d(1, n, CV_64F);
  // NOLINTNEXTLINE(bugprone-integer-division): the coefficients shrink in pairs
  for (int i = 0; i < n; ++i) d.at<double>(i) = rng.uniform(-range, range) / (1 + i / 2);
  return d;
}

inline cv::Mat randomFrame(cv::RNG &rng, cv::Size size) {
  cv::Mat frame(size, CV_8UC3);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

inline bool sameImage(const cv::Mat &a, const cv::Mat &b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace camarm::vision::testing

#endif  // CAMARM_VISION_TEST_SUPPORT_TEST_SUPPORT_HPP
