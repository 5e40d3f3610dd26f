// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/display.hpp"

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <opencv2/highgui.hpp>

namespace camarm::vision {
namespace {

// Only the Qt back end of HighGUI has status bars; the others throw when asked for one.
bool highGuiHasStatusBar() {
  static const bool qt = [] {
    const std::string &info = cv::getBuildInformation();  // holds a line such as "GUI:   QT5"
    const std::string::size_type gui = info.find("GUI:");
    if (gui == std::string::npos) return false;
    return info.substr(gui, info.find('\n', gui) - gui).find("QT") != std::string::npos;
  }();
  return qt;
}

class HighGuiDisplay : public Display {
 public:
  void show(const std::string &name, const cv::Mat &image) override {
    cv::imshow(name, image);
    if (m_windows.insert(name).second) installClickHandler(name);
  }
  int waitKey(int delayMs) override { return cv::waitKey(delayMs); }
  void createControlWindow(const std::string &name) override {
    cv::namedWindow(name, cv::WINDOW_AUTOSIZE);
    m_windows.insert(name);
  }
  void addTrackbar(const std::string &bar, const std::string &window, int &value, int maximum) override {
    // A callback instead of a value pointer: same behaviour without HighGUI's deprecation warning.
    const int first = value;
    cv::createTrackbar(bar, window, nullptr, maximum, storePosition, &value);
    cv::setTrackbarPos(bar, window, first);
    value = first;
  }
  void setTrackbarPosition(const std::string &bar, const std::string &window, int position) override {
    cv::setTrackbarPos(bar, window, position);
  }
  void setStatus(const std::string &window, const std::string &text) override {
    if (!highGuiHasStatusBar() || m_windows.count(window) == 0) return;
    std::string &shown = m_statuses[window];
    if (shown == text) return;  // each change costs a round trip to the GUI thread
    cv::displayStatusBar(window, text, 0);
    shown = text;
  }
  void onLeftClick(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_pointerHandlers[window].click = std::move(handler);
    if (m_windows.count(window) != 0) installClickHandler(window);
  }
  void onPointerMove(const std::string &window, std::function<void(cv::Point)> handler) override {
    m_pointerHandlers[window].move = std::move(handler);
    if (m_windows.count(window) != 0) installClickHandler(window);
  }
  bool closed(const std::string &window) override {
    // A window closed by the user is gone (or hidden) until the next imshow would bring it back.
    return m_windows.count(window) != 0 && cv::getWindowProperty(window, cv::WND_PROP_VISIBLE) < 1.0;
  }

 private:
  static void storePosition(int position, void *value) { *static_cast<int *>(value) = position; }
  // HighGUI takes one mouse callback per window: it hands each event to the window's handler for it.
  struct PointerHandlers {
    std::function<void(cv::Point)> click;
    std::function<void(cv::Point)> move;
  };
  static void mouseEvent(int event, int x, int y, int, void *handlers) {
    const PointerHandlers &h = *static_cast<PointerHandlers *>(handlers);
    if (event == cv::EVENT_LBUTTONDOWN && h.click) h.click(cv::Point(x, y));
    if (event == cv::EVENT_MOUSEMOVE && h.move) h.move(cv::Point(x, y));
  }
  void installClickHandler(const std::string &window) {
    const auto found = m_pointerHandlers.find(window);
    if (found != m_pointerHandlers.end()) cv::setMouseCallback(window, mouseEvent, &found->second);
  }

  std::set<std::string> m_windows;
  std::map<std::string, std::string> m_statuses;
  std::map<std::string, PointerHandlers> m_pointerHandlers;  // map nodes stay put: HighGUI keeps their address
};

class HeadlessDisplay : public Display {
 public:
  void show(const std::string &, const cv::Mat &) override {}
  int waitKey(int delayMs) override {
    if (delayMs <= 0) return -1;
    // One sleep, cut short by a signal: SIGINT and SIGTERM end the loop without waiting out the period.
    timespec pause{delayMs / 1000, static_cast<long>(delayMs % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
    return -1;
  }
  void createControlWindow(const std::string &) override {}
  void addTrackbar(const std::string &, const std::string &, int &, int) override {}
};

bool nonEmptyEnv(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The whole X connection setup, authorisation included, as the window system will do it. libxcb waits
// for the server's answer without a time limit, so the handshake runs on a thread of its own; one that
// is still waiting at the deadline is left behind (the tool then ends).
bool xServerCompletesHandshake(const std::string &display, std::chrono::milliseconds timeout) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool accepted = false;
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, display] {
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    const bool accepted = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    const std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->done = true;
    outcome->accepted = accepted;
    outcome->finished.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(outcome->mutex);
  outcome->finished.wait_for(lock, timeout, [&] { return outcome->done; });
  return outcome->done && outcome->accepted;
}

}  // namespace

std::unique_ptr<Display> makeHighGuiDisplay() {
  return std::make_unique<HighGuiDisplay>();
}

std::unique_ptr<Display> makeHeadlessDisplay() {
  return std::make_unique<HeadlessDisplay>();
}

bool displayAvailable(std::chrono::milliseconds handshakeTimeout) {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0))
    return true;
  if (nonEmptyEnv("WAYLAND_DISPLAY")) return true;
  return nonEmptyEnv("DISPLAY") && xServerCompletesHandshake(std::getenv("DISPLAY"), handshakeTimeout);
}

}  // namespace camarm::vision
