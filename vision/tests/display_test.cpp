/*
 * Checks how displayAvailable judges the environment variables and whether an X server really
 * answers. The fixture stores and clears the variables before each test and puts them back
 * afterwards, so cases neither depend on the desktop they run on nor affect each other. The
 * positive X cases point DISPLAY at a listening socket that FakeXServer holds open for as long as
 * the object lives.
 */
#include "camarm/vision/display.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace camarm::vision {
namespace {

// The display check looks at the environment only; each case sets what it needs and clears the rest.
class DisplayCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kNames) {
      const char *value = std::getenv(name);
      // An unset variable is kept apart from one set to an empty string, so TearDown can restore
      // either state. The value is copied because getenv's pointer need not survive the unsetenv
      // that follows.
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto &entry : m_saved) {
      if (entry.second)
        ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
      else
        ::unsetenv(entry.first.c_str());
    }
  }
  // A variable that a test sets must be listed here, or its value would leak into later tests.
  static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// In the table nullptr means unset and "" means set but empty; neither counts as a display.
TEST_F(DisplayCheck, NeedsAServerOrAnOffscreenPlatform) {
  const struct {
    const char *display, *wayland, *platform;
    bool available;
  } cases[] = {{nullptr, nullptr, nullptr, false},    {"", "", "", false},
               {":4711", nullptr, nullptr, false},  // nothing listens there
               {"nonsense", nullptr, nullptr, false}, {"127.0.0.1:4711", nullptr, nullptr, false},
               {nullptr, "wayland-0", nullptr, true}, {nullptr, nullptr, "offscreen", true},
               {nullptr, nullptr, "xcb", false}};
  for (const auto &c : cases) {
    const std::pair<const char *, const char *> settings[] = {
        {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}};
    for (const auto &s : settings) {
      if (s.second)
        ::setenv(s.first, s.second, 1);
      else
        ::unsetenv(s.first);
    }
    // The dashes stand in for null pointers, which must not be streamed as C strings.
    EXPECT_EQ(displayAvailable(), c.available) << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-")
                                               << " " << (c.platform ? c.platform : "-");
  }
}

// A listening socket where an X server would be: its display name, or "" when none could be bound.
class FakeXServer {
 public:
  // Display numbers far above those Xvfb picks for itself (it counts up from 0).
  static FakeXServer tcp() {
    FakeXServer server;
    // The first number that binds sets m_name and so ends the loop. X display n listens on TCP
    // port 6000 + n, so 7100 means port 13100.
    for (int number = 7100; number < 7200 && server.m_name.empty(); ++number) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (server.listenOn(AF_INET, reinterpret_cast<sockaddr *>(&address), sizeof address))
        server.m_name = "127.0.0.1:" + std::to_string(number);
    }
    return server;
  }
  static FakeXServer abstractUnix() {
    FakeXServer server;
    for (int number = 7100; number < 7200 && server.m_name.empty(); ++number) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      // Writing from byte 1 leaves the leading zero byte that marks a Linux abstract socket, so no
      // file is created in /tmp.
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      // An abstract name is delimited by this length, not by a terminator. X7100 gives a
      // 20-character name, so the length is the offset of sun_path plus 21; passing the whole
      // structure's size would bind a different name.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      // The ".0" is the screen number, so the check is also tried with a full display name such as
      // ":7100.0".
      if (server.listenOn(AF_UNIX, reinterpret_cast<sockaddr *>(&address), length))
        server.m_name = ":" + std::to_string(number) + ".0";
    }
    return server;
  }
  // The source gives up its descriptor, since otherwise its destructor would close the socket the
  // new object still uses.
  FakeXServer(FakeXServer &&other) noexcept : m_fd(other.m_fd), m_name(std::move(other.m_name)) { other.m_fd = -1; }
  ~FakeXServer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  const std::string &name() const { return m_name; }

 private:
  FakeXServer() = default;
  bool listenOn(int family, const sockaddr *address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // There is no accept call: the kernel completes connections from the listen backlog, which is
    // enough for a connect to succeed.
    if (::bind(fd, address, length) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return false;
    }
    m_fd = fd;
    return true;
  }
  int m_fd = -1;
  std::string m_name;
};

TEST_F(DisplayCheck, AServerThatAcceptsConnectionsCounts) {
  for (FakeXServer (*listen)() : {&FakeXServer::tcp, &FakeXServer::abstractUnix}) {
    // Declared inside the loop so that each socket is closed before the next kind is tried.
    const FakeXServer server = listen();
    ASSERT_FALSE(server.name().empty());
    ::setenv("DISPLAY", server.name().c_str(), 1);
    EXPECT_TRUE(displayAvailable()) << server.name();
  }
}

}  // namespace
}  // namespace camarm::vision
