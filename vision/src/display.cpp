/*
 * Puts OpenCV's HighGUI windows, key polling and trackbars behind the Display interface, and
 * separately probes whether a screen is there to show them. The probe goes by environment
 * variables and, for X11, by a trial connection that is closed at once with nothing sent.
 * makeHighGuiDisplay does not run the probe, so a caller that wants the answer has to ask
 * displayAvailable itself.
 */
#include "camarm/vision/display.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <opencv2/highgui.hpp>

namespace camarm::vision {
namespace {

class HighGuiDisplay : public Display {
 public:
  void show(const std::string &name, const cv::Mat &image) override { cv::imshow(name, image); }
  int waitKey(int delayMs) override { return cv::waitKey(delayMs); }
  void createControlWindow(const std::string &name) override { cv::namedWindow(name, cv::WINDOW_AUTOSIZE); }
  // HighGUI keeps the address of `value` and writes to it on later slider moves, so the caller's
  // int must outlive the trackbar.
  void addTrackbar(const std::string &bar, const std::string &window, int &value, int maximum) override {
    // A callback instead of a value pointer: same behaviour without HighGUI's deprecation warning.
    const int first = value;
    cv::createTrackbar(bar, window, nullptr, maximum, storePosition, &value);
    cv::setTrackbarPos(bar, window, first);
    // Undoes whatever the callback stored while the slider was being set up.
    value = first;
  }

 private:
  static void storePosition(int position, void *value) { *static_cast<int *>(value) = position; }
};

bool nonEmptyEnv(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

int connectUnix(const std::string &path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the leading NUL of an abstract name and a closing NUL.
  if (path.size() + 2 > sizeof address.sun_path) return -1;
  const size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL byte
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // In an abstract name every byte within the length counts, so passing the full structure size
  // would look up a different, zero-padded name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectTcp(const std::string &host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      // Back to -1 so that the loop tries the next resolved address.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// $DISPLAY is [host]:number[.screen] (or [unix]:number for the local socket).
bool xServerAccepts(const std::string &display) {
  const std::string::size_type colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  // atoi stops at the dot: "localhost:10.0" gives 10, hence TCP port 6010.
  const int number = std::atoi(display.c_str() + colon + 1);
  int fd = -1;
  if (host.empty() || host == "unix") {
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
    fd = connectUnix(socketPath, false);
    if (fd < 0) fd = connectUnix(socketPath, true);
  } else {
    fd = connectTcp(host, 6000 + number);
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::unique_ptr<Display> makeHighGuiDisplay() {
  return std::make_unique<HighGuiDisplay>();
}

bool displayAvailable() {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0))
    return true;
  if (nonEmptyEnv("WAYLAND_DISPLAY")) return true;
  // The emptiness test must come first, as a std::string cannot be built from a null pointer.
  return nonEmptyEnv("DISPLAY") && xServerAccepts(std::getenv("DISPLAY"));
}

}  // namespace camarm::vision
