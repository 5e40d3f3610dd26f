// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/display.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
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
      m_vSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto &entry : m_vSaved) {
      if (entry.second)
        ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
      else
        ::unsetenv(entry.first.c_str());
    }
  }
  static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_vSaved;
};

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
    EXPECT_EQ(displayAvailable(std::chrono::milliseconds(500)), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.platform ? c.platform : "-");
  }
}

// A TCP listener where an X server would be, answering the connection setup as told, on a thread of its
// own. Display numbers far above those Xvfb picks for itself (it counts up from 0).
class FakeXServer {
 public:
  enum class Answer { Accept, Refuse, NotX, Silent };

  explicit FakeXServer(Answer answer) : m_answer(answer) {
    for (int number = 7100; number < 7200 && m_iFd < 0; ++number) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
        m_iFd = fd;
        m_sName = "127.0.0.1:" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (m_iFd >= 0) m_thread = std::thread([this] { serve(); });
  }
  ~FakeXServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_iFd >= 0) ::close(m_iFd);
  }
  const std::string &name() const { return m_sName; }

 private:
  void serve() {
    while (!m_stop) {
      pollfd waiting{m_iFd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int client = ::accept(m_iFd, nullptr, nullptr);
      if (client < 0) continue;
      char request[512];
      (void)::read(client, request, sizeof request);  // the setup request (and any authorisation)
      const std::string reply = replyFor(m_answer);
      (void)::write(client, reply.data(), reply.size());
      while (m_answer == Answer::Silent && !m_stop) ::usleep(10000);
      ::close(client);
    }
  }

  // X11 setup replies: status, then protocol 11.0 and the length of the rest in 4-byte units.
  static std::string replyFor(Answer answer) {
    switch (answer) {
      case Answer::Accept: {
        // Success with no vendor string, pixmap formats or screens: 32 bytes after the header.
        // Multi-byte fields in the client's byte order, which is the host's (little-endian here).
        std::string reply(8 + 32, '\0');
        reply[0] = 1;
        reply[2] = 11;
        reply[6] = 8;
        reply[8 + 8] = '\xff';  // resource id mask 0x001fffff
        reply[8 + 9] = '\xff';
        reply[8 + 10] = 0x1f;
        reply[8 + 18] = '\xff';  // maximum request length
        reply[8 + 19] = '\xff';
        return reply;
      }
      case Answer::Refuse: {
        const std::string reason = "Authorization required";  // 22 bytes, padded to 24
        std::string reply(8, '\0');
        reply[1] = static_cast<char>(reason.size());
        reply[2] = 11;
        reply[6] = 6;
        return reply + reason + std::string(2, '\0');
      }
      case Answer::NotX:
        return "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
      case Answer::Silent:
        return "";
    }
    return "";
  }

  Answer m_answer;
  int m_iFd = -1;
  std::string m_sName;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(DisplayCheck, TheServerMustCompleteTheHandshake) {
  const struct {
    FakeXServer::Answer answer;
    const char *what;
    bool available;
  } cases[] = {{FakeXServer::Answer::Accept, "accepting", true},
               {FakeXServer::Answer::Refuse, "refusing", false},
               {FakeXServer::Answer::NotX, "not an X server", false},
               {FakeXServer::Answer::Silent, "silent", false}};
  for (const auto &c : cases) {
    const FakeXServer server(c.answer);
    ASSERT_FALSE(server.name().empty());
    ::setenv("DISPLAY", server.name().c_str(), 1);
    EXPECT_EQ(displayAvailable(std::chrono::milliseconds(500)), c.available) << c.what;
  }
}

}  // namespace
}  // namespace camarm::vision
