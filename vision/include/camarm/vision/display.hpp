// The windows, track bars and key wait of the vision tools, behind a seam so that tests can script them.
#ifndef CAMARM_VISION_DISPLAY_HPP
#define CAMARM_VISION_DISPLAY_HPP

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::vision {

inline constexpr char kThresholdedWindow[] = "Thresholded Image";
inline constexpr char kOriginalWindow[] = "Original";
inline constexpr char kControlWindow[] = "Control";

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
};

// OpenCV HighGUI windows.
std::unique_ptr<Display> makeHighGuiDisplay();

// A light check that HighGUI can open a window here: an X server that accepts a connection on $DISPLAY,
// a Wayland display, or Qt's offscreen platform. Qt aborts the process when it finds none.
bool displayAvailable();

}  // namespace camarm::vision

#endif  // CAMARM_VISION_DISPLAY_HPP
