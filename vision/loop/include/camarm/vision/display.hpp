// SPDX-License-Identifier: Apache-2.0
// The windows, track bars and key wait of the vision tools, behind a seam so that tests can script them
// and a headless run can do without.
#ifndef CAMARM_VISION_DISPLAY_HPP
#define CAMARM_VISION_DISPLAY_HPP

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::vision {

inline constexpr char kThresholdedWindow[] = "Thresholded Image";
inline constexpr char kOriginalWindow[] = "Original";
inline constexpr char kControlWindow[] = "Control";
inline constexpr char kMaskedWindow[] = "Masked";

class Display {
 public:
  virtual ~Display() = default;
  // Shows `image` in the window `name`, creating the window with default flags on first use.
  virtual void show(const std::string &name, const cv::Mat &image) = 0;
  // Waits up to `delayMs` (0: until a key) for a key and processes window events; -1 when none.
  virtual int waitKey(int delayMs) = 0;
  // An auto-sized window for track bars.
  virtual void createControlWindow(const std::string &name) = 0;
  // A bar from 0 to `maximum` starting at `value`; moving it stores the position into `value`, which
  // must outlive the display. Positions change only inside waitKey.
  virtual void addTrackbar(const std::string &bar, const std::string &window, int &value, int maximum) = 0;
  // Moves a bar (and so its value) from the program.
  virtual void setTrackbarPosition(const std::string &bar, const std::string &window, int position) {
    (void)bar, (void)window, (void)position;
  }
  // A line of text under the picture of a window already shown, where the window system has room for
  // one; the picture itself is not touched.
  virtual void setStatus(const std::string &window, const std::string &text) { (void)window, (void)text; }
  // Calls `handler` with the picture coordinates of each left click into the window (inside waitKey).
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; the overrides move the handler in
  virtual void onLeftClick(const std::string &window, std::function<void(cv::Point)> handler) {
    (void)window, (void)handler;
  }
  // Calls `handler` with the picture coordinates of the pointer each time it moves over the window
  // (inside waitKey).
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; the overrides move the handler in
  virtual void onPointerMove(const std::string &window, std::function<void(cv::Point)> handler) {
    (void)window, (void)handler;
  }
  // Whether the user closed a window that was shown (or created).
  virtual bool closed(const std::string &window) {
    (void)window;
    return false;
  }
};

// OpenCV HighGUI windows.
std::unique_ptr<Display> makeHighGuiDisplay();

// No windows: shows nothing, and the key wait only sleeps (0: not at all), ending early when a signal
// arrives. No key is ever pressed.
std::unique_ptr<Display> makeHeadlessDisplay();

// Whether HighGUI can open a window here without the window system aborting the process: an X server
// on $DISPLAY that completes the connection handshake (authorisation included) within `handshakeTimeout`,
// a Wayland display, or Qt's offscreen platform.
bool displayAvailable(std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10));

}  // namespace camarm::vision

#endif  // CAMARM_VISION_DISPLAY_HPP
