// SPDX-License-Identifier: Apache-2.0
#include "camarm/sim/servo_chain_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "camarm/wire/line_speed.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace camarm::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kOutgoingLimit = 512;                 // replies scheduled and not yet sent
constexpr auto kStallLimit = std::chrono::seconds(1);  // a client that does not read loses its replies
constexpr size_t kFloodChunk = 100;                    // bytes a millisecond, about the line at 1 Mbit/s

void makeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

// Bytes due on the line at one time, and what the log says about them once they are sent.
struct Outgoing {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  std::vector<std::string> log;
};

}  // namespace

struct ServoChainSim::Impl {
  const camarm::wire::Protocol m_protocol;
  std::string m_sPath;
  int m_iMaster = -1;
  int m_iSlaveHold = -1;  // keeps the slave side open so the master never sees a hang-up between clients
  int m_vStopPipe[2] = {-1, -1};
  std::thread m_thread;
  Clock::time_point m_start = Clock::now();

  mutable std::mutex m_mutex;
  ServoChainModel m_model;
  bool m_bEcho = false;
  std::function<void(const std::string &)> m_packetLog;

  // Owned by the answering thread alone.
  std::deque<Outgoing> m_outgoing;  // ordered by due time
  Clock::time_point m_stalledSince{};
  int m_iFloodId = -1;
  Clock::time_point m_nextFlood{};

  Impl(camarm::wire::Protocol p, const std::vector<uint8_t> &ids) : m_protocol(p), m_model(p, ids) {}

  bool openPty() {
    m_iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_iMaster < 0) return false;
    char name[128];
    if (grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0 || ptsname_r(m_iMaster, name, sizeof name) != 0)
      return false;
    m_iSlaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_iSlaveHold < 0) return false;
    // Raw before any client: with echo on, the line discipline would send replies back to us.
    makeRaw(m_iSlaveHold);
    if (pipe2(m_vStopPipe, O_CLOEXEC) != 0) return false;
    m_sPath = name;
    return true;
  }

  void closeAll() {
    for (int *fd : {&m_iMaster, &m_iSlaveHold, &m_vStopPipe[0], &m_vStopPipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void log(const std::vector<std::string> &lines) {
    std::function<void(const std::string &)> sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = m_packetLog;
    }
    if (!sink) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", ms);
    for (const std::string &line : lines) sink(stamp + line);
  }

  void enqueue(Outgoing out) {
    if (m_outgoing.size() >= kOutgoingLimit) return;
    const auto at = std::upper_bound(m_outgoing.begin(), m_outgoing.end(), out.due,
                                     [](Clock::time_point t, const Outgoing &o) { return t < o.due; });
    m_outgoing.insert(at, std::move(out));
  }

  // Writes as much as the pty takes; the rest waits for the client to read. False when it took nothing.
  bool writeSome(std::vector<uint8_t> &bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(m_iMaster, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.erase(bytes.begin(), bytes.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    return true;
  }

  // Sends what is due. A client that leaves the pty full for long loses its replies: a bus does not
  // queue them for a client that stopped listening.
  void sendDue(Clock::time_point now) {
    while (!m_outgoing.empty() && m_outgoing.front().due <= now) {
      Outgoing &front = m_outgoing.front();
      if (!front.log.empty()) {
        log(front.log);
        front.log.clear();
      }
      if (!writeSome(front.bytes)) {
        if (m_stalledSince == Clock::time_point{}) m_stalledSince = now;
        if (now - m_stalledSince > kStallLimit) m_outgoing.clear();
        return;
      }
      m_stalledSince = {};
      m_outgoing.pop_front();
    }
  }

  void flood(Clock::time_point now) {
    if (m_iFloodId < 0) return;
    std::vector<uint8_t> noise;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_model.floods(static_cast<uint8_t>(m_iFloodId))) {
        m_iFloodId = -1;
        return;
      }
      if (now < m_nextFlood) return;
      noise = m_model.floodNoise(kFloodChunk);
    }
    writeSome(noise);  // a full pty just drops it
    m_nextFlood = now + std::chrono::milliseconds(1);
  }

  void handle(const camarm::wire::Packet &packet, Clock::time_point now) {
    const Instruction instruction = decodeInstruction(m_protocol, packet);
    log({describeInstruction(m_protocol, instruction)});
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iFloodId < 0 && m_model.floods(instruction.id)) {
      m_iFloodId = instruction.id;
      m_nextFlood = now;
      enqueue({now, {}, {"< id " + std::to_string(instruction.id) + " floods the line from now on"}});
    }
    for (ServoChainModel::Reply &reply : m_model.handle(instruction, camarm::wire::lineSpeed(m_iSlaveHold))) {
      enqueue({now + reply.after, std::move(reply.bytes), std::move(reply.log)});
    }
  }

  // Until the next reply or flood chunk is due; -1 (no timeout) when nothing is.
  bool nextWake(Clock::time_point now, timespec &timeout) const {
    Clock::time_point wake = Clock::time_point::max();
    if (!m_outgoing.empty()) {
      wake = m_outgoing.front().due;
      if (m_stalledSince != Clock::time_point{}) wake = std::max(wake, now + std::chrono::milliseconds(5));
    }
    if (m_iFloodId >= 0) wake = std::min(wake, m_nextFlood);
    if (wake == Clock::time_point::max()) return false;
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
  }

  void run() {
    camarm::wire::PacketReceiver receiver(m_protocol);
    camarm::wire::Packet packet;
    uint8_t chunk[camarm::wire::kMaxPacketLength];
    for (;;) {
      timespec timeout{};
      const bool timed = nextWake(Clock::now(), timeout);
      pollfd fds[2] = {{m_iMaster, POLLIN, 0}, {m_vStopPipe[0], POLLIN, 0}};
      if (ppoll(fds, 2, timed ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(m_iMaster, chunk, std::min(sizeof chunk, receiver.room()));
        if (n > 0) {
          bool echoOn = false;
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            echoOn = m_bEcho;
          }
          if (echoOn) {
            std::vector<uint8_t> copy(chunk, chunk + n);
            log({"< echo of " + std::to_string(n) + " bytes"});
            writeSome(copy);
          }
          receiver.append(chunk, static_cast<size_t>(n));
          const Clock::time_point now = Clock::now();
          while (receiver.next(packet)) handle(packet, now);
        }
      } else if (fds[0].revents != 0) {
        // A hang-up without data: do not spin on it.
        pollfd stop{m_vStopPipe[0], POLLIN, 0};
        if (poll(&stop, 1, 10) != 0) return;
      }
      const Clock::time_point now = Clock::now();
      sendDue(now);
      flood(now);
    }
  }
};

ServoChainSim::ServoChainSim(float protocolVersion, const std::vector<uint8_t> &ids)
    : m_pImpl(new Impl(camarm::wire::protocolFromVersion(protocolVersion), ids)) {
  if (!m_pImpl->openPty()) {
    m_pImpl->closeAll();
    m_pImpl->m_sPath.clear();
    return;
  }
  fcntl(m_pImpl->m_iMaster, F_SETFL, fcntl(m_pImpl->m_iMaster, F_GETFL) | O_NONBLOCK);
  m_pImpl->m_thread = std::thread([this] { m_pImpl->run(); });
}

ServoChainSim::~ServoChainSim() {
  if (m_pImpl->m_thread.joinable()) {
    const char stop = 1;
    while (::write(m_pImpl->m_vStopPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_pImpl->m_thread.join();
  }
  m_pImpl->closeAll();
}

bool ServoChainSim::ok() const {
  return !m_pImpl->m_sPath.empty();
}

const std::string &ServoChainSim::devicePath() const {
  return m_pImpl->m_sPath;
}

uint16_t ServoChainSim::registerValue(uint8_t id, uint16_t address) const {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  return m_pImpl->m_model.registerValue(id, address);
}

void ServoChainSim::setRegisterValue(uint8_t id, uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.setRegisterValue(id, address, value);
}

std::vector<uint8_t> ServoChainSim::ids() const {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  return m_pImpl->m_model.ids();
}

void ServoChainSim::setFault(uint8_t id, Fault fault, int delayMs) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.setFault(id, fault, delayMs);
}

void ServoChainSim::setMotionStep(uint16_t step) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.setMotionStep(step);
}

void ServoChainSim::setBaudRate(int baudrate) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.setBaudRate(baudrate);
}

void ServoChainSim::setEcho(bool on) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_bEcho = on;
}

void ServoChainSim::setPacketLog(std::function<void(const std::string &)> log) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_packetLog = std::move(log);
}

std::vector<Instruction> ServoChainSim::received() const {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  return m_pImpl->m_model.received();
}

void ServoChainSim::clearReceived() {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.clearReceived();
}

}  // namespace camarm::sim
