// SPDX-License-Identifier: Apache-2.0
#include "camarm/sim/servo_chain_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "camarm/sim/line_timing.hpp"
#include "camarm/wire/line_speed.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace camarm::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kOutgoingLimit = 512;                 // replies scheduled and not yet sent
constexpr auto kStallLimit = std::chrono::seconds(1);  // a client that does not read loses its replies
constexpr size_t kFloodChunk = 100;                    // bytes a millisecond, about the line at 1 Mbit/s
// With the line speed on, bytes are written in batches of at least this much line time: at 1 Mbit/s a
// byte takes 10 us, too short to wake for each.
constexpr auto kDeliveryBatch = std::chrono::microseconds(500);
// With the line speed on, the client's bytes are read at most this far ahead of the line, as an
// adapter's transmit buffer takes them: a client that writes faster than its rate then waits on the
// pty, and the instructions heard but not yet arrived stay few.
constexpr auto kInboundAhead = std::chrono::milliseconds(20);

void makeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

// Bytes due on the line at one time, and what the log says about them once they are sent. Once begun,
// `schedule` says when each byte is due on the client's side and `written` how many went out.
struct Outgoing {
  Outgoing(Clock::time_point at, std::vector<uint8_t> data, std::vector<std::string> lines)
      : due(at), bytes(std::move(data)), log(std::move(lines)) {}

  Clock::time_point due;
  std::vector<uint8_t> bytes;
  std::vector<std::string> log;
  bool begun = false;
  ByteSchedule schedule;
  size_t written = 0;
};

// Bytes read from the client, from stream offset `first` on, and when each would have arrived.
struct Heard {
  size_t first = 0;
  ByteSchedule arrival;
};

// A complete instruction, handled once its last byte has arrived.
struct Pending {
  Clock::time_point arrived;
  camarm::wire::Packet packet;
};

constexpr uint16_t kPresentPositionAddress = 37;
constexpr std::chrono::nanoseconds kMotionTick = std::chrono::milliseconds(5);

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
  bool m_bLineSpeed = false;
  bool m_bTimedMotion = false;
  Clock::time_point m_lastMotion = Clock::now();
  std::function<void(const std::string &)> m_packetLog;
  std::function<void(const std::vector<uint16_t> &)> m_jointStateListener;

  // Owned by the answering thread alone.
  std::deque<Outgoing> m_outgoing;  // ordered by due time
  Clock::time_point m_stalledSince{};
  int m_iFloodId = -1;
  Clock::time_point m_nextFlood{};
  Clock::time_point m_floodMark{};  // line speed on: the noise is written up to here
  SerialLine m_inbound;             // the client's bytes to the servos
  SerialLine m_outbound;            // the servos' bytes to the client
  std::deque<Heard> m_heard;        // from the oldest byte the receiver still holds
  size_t m_uHeardBytes = 0;         // read from the client so far
  std::deque<Pending> m_pending;    // by arrival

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

  bool lineSpeedOn() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bLineSpeed;
  }

  // The time of one byte at the rate the client set, or zero when the line speed is off.
  std::chrono::nanoseconds perByte(bool lineSpeed) const {
    return lineSpeed ? byteTime(camarm::wire::lineSpeed(m_iSlaveHold)) : std::chrono::nanoseconds(0);
  }

  // In due order, but never ahead of a transfer that has begun.
  void enqueue(Outgoing out) {
    if (m_outgoing.size() >= kOutgoingLimit) return;
    const auto from = m_outgoing.begin() + (!m_outgoing.empty() && m_outgoing.front().begun ? 1 : 0);
    const auto at = std::upper_bound(from, m_outgoing.end(), out.due,
                                     [](Clock::time_point t, const Outgoing &o) { return t < o.due; });
    m_outgoing.insert(at, std::move(out));
  }

  // Writes as much as the pty takes; returns how much. The rest waits for the client to read.
  size_t writeSome(const uint8_t *bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(m_iMaster, bytes + done, count - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    return done;
  }

  // Sends the bytes that are due. A client that leaves the pty full for long loses its replies: a bus
  // does not queue them for a client that stopped listening.
  void sendDue(Clock::time_point now, bool lineSpeed) {
    while (!m_outgoing.empty() && m_outgoing.front().due <= now) {
      Outgoing &front = m_outgoing.front();
      if (!front.begun) {
        front.begun = true;
        // Counted from when the bytes were due, not from when this thread woke: a late wake-up sends
        // more at once, and no byte earlier.
        front.schedule = front.bytes.empty() ? ByteSchedule(front.due, std::chrono::nanoseconds(0), 0)
                                             : m_outbound.send(front.due, front.bytes.size(), perByte(lineSpeed));
      }
      const size_t due = front.schedule.arrivedBy(now);
      if (due > 0 && !front.log.empty()) {
        log(front.log);
        front.log.clear();
      }
      if (due > front.written) {
        front.written += writeSome(front.bytes.data() + front.written, due - front.written);
        if (front.written < due) {
          if (m_stalledSince == Clock::time_point{}) m_stalledSince = now;
          if (now - m_stalledSince > kStallLimit) m_outgoing.clear();
          return;
        }
      }
      m_stalledSince = {};
      if (front.written < front.bytes.size()) return;  // the rest is not due yet
      if (!front.log.empty()) log(front.log);
      m_outgoing.pop_front();
    }
  }

  // How many noise bytes to write now: the line's worth since the last ones with the line speed on.
  size_t floodCount(Clock::time_point now, bool lineSpeed) {
    const std::chrono::nanoseconds each = perByte(lineSpeed);
    if (each.count() == 0) return kFloodChunk;
    const auto count = static_cast<size_t>((now - m_floodMark) / each);
    m_floodMark += each * static_cast<long long>(count);
    return count;
  }

  void flood(Clock::time_point now, bool lineSpeed) {
    if (m_iFloodId < 0) return;
    std::vector<uint8_t> noise;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_model.floods(static_cast<uint8_t>(m_iFloodId))) {
        m_iFloodId = -1;
        return;
      }
      if (now < m_nextFlood) return;
    }
    const size_t count = floodCount(now, lineSpeed);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      noise = m_model.floodNoise(count);
    }
    writeSome(noise.data(), noise.size());  // a full pty just drops it
    m_nextFlood = now + std::chrono::milliseconds(1);
  }

  void handle(const camarm::wire::Packet &packet, Clock::time_point now) {
    const Instruction instruction = decodeInstruction(m_protocol, packet);
    log({describeInstruction(m_protocol, instruction)});
    std::lock_guard<std::mutex> lock(m_mutex);
    advanceMotion(now);
    for (uint8_t id : m_model.addressedIds(instruction)) {
      if (m_iFloodId >= 0 || !m_model.floods(id)) continue;
      m_iFloodId = id;
      m_nextFlood = now;
      m_floodMark = now;
      enqueue(Outgoing(now, {}, {"< id " + std::to_string(id) + " floods the line from now on"}));
    }
    for (ServoChainModel::Reply &reply : m_model.handle(instruction, camarm::wire::lineSpeed(m_iSlaveHold))) {
      enqueue(Outgoing(now + reply.after, std::move(reply.bytes), std::move(reply.log)));
    }
  }

  // Caller holds the mutex.
  void advanceMotion(Clock::time_point now) {
    if (m_bTimedMotion && now > m_lastMotion) {
      m_model.elapse(std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastMotion));
    }
    m_lastMotion = std::max(m_lastMotion, now);
  }

  void publishJointState(Clock::time_point now) {
    std::function<void(const std::vector<uint16_t> &)> listener;
    std::vector<uint16_t> positions;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_jointStateListener) return;
      advanceMotion(now);
      listener = m_jointStateListener;
      for (uint8_t id : m_model.ids()) positions.push_back(m_model.registerValue(id, kPresentPositionAddress));
    }
    listener(positions);
  }

  // How long the thread may sleep at most: timed motion is published as it goes.
  bool motionTicks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bTimedMotion && m_jointStateListener;
  }

  // When stream byte `offset` arrived.
  Clock::time_point arrivalOf(size_t offset) const {
    for (const Heard &heard : m_heard) {
      if (offset < heard.first + heard.arrival.count()) return heard.arrival.due(offset - heard.first);
    }
    return m_heard.empty() ? Clock::now() : m_heard.back().arrival.end();
  }

  // Takes bytes read from the client at `now`. With the line speed on they arrive one after the other at
  // the client's rate from then on, and an instruction counts once its last byte has arrived.
  void hear(camarm::wire::PacketReceiver &receiver, const uint8_t *bytes, size_t count, Clock::time_point now,
            bool lineSpeed, bool echo) {
    const std::chrono::nanoseconds each = perByte(lineSpeed);
    const ByteSchedule arrival = each.count() == 0 ? ByteSchedule(now, each, count) : m_inbound.send(now, count, each);
    if (echo) {
      // The adapter hears each byte as it goes on the line.
      std::vector<std::string> note = {"< echo of " + std::to_string(count) + " bytes"};
      if (each.count() == 0) {
        log(note);
        writeSome(bytes, count);
      } else {
        enqueue(Outgoing(arrival.start(), std::vector<uint8_t>(bytes, bytes + count), std::move(note)));
      }
    }
    m_heard.push_back({m_uHeardBytes, arrival});
    m_uHeardBytes += count;
    receiver.append(bytes, count);
    camarm::wire::Packet packet;
    while (receiver.next(packet)) {
      const size_t end = m_uHeardBytes - receiver.bufferedLength();  // just past the packet's last byte
      m_pending.push_back({arrivalOf(end - 1), packet});
    }
    const size_t kept = m_uHeardBytes - receiver.bufferedLength();
    while (!m_heard.empty() && m_heard.front().first + m_heard.front().arrival.count() <= kept) m_heard.pop_front();
  }

  void handleArrived(Clock::time_point now) {
    while (!m_pending.empty() && m_pending.front().arrived <= now) {
      handle(m_pending.front().packet, m_pending.front().arrived);
      m_pending.pop_front();
    }
  }

  // When the front transfer's next bytes are due.
  Clock::time_point nextDelivery(bool lineSpeed) const {
    const Outgoing &front = m_outgoing.front();
    if (front.begun) return front.schedule.nextDelivery(front.written, kDeliveryBatch);
    if (front.bytes.empty()) return front.due;
    return m_outbound.preview(front.due, front.bytes.size(), perByte(lineSpeed)).nextDelivery(0, kDeliveryBatch);
  }

  // When the client's bytes may be read again; before `now` when they may be read now.
  Clock::time_point listenAgain(bool lineSpeed) const {
    return lineSpeed ? m_inbound.freeAt() - kInboundAhead : Clock::time_point{};
  }

  // Until the next instruction arrives, the next bytes or flood chunk are due or the client may be
  // heard again; false (no timeout) when nothing is.
  bool nextWake(Clock::time_point now, bool lineSpeed, timespec &timeout) const {
    Clock::time_point wake = Clock::time_point::max();
    if (!m_pending.empty()) wake = m_pending.front().arrived;
    if (listenAgain(lineSpeed) > now) wake = std::min(wake, listenAgain(lineSpeed));
    if (!m_outgoing.empty()) {
      Clock::time_point delivery = nextDelivery(lineSpeed);
      if (m_stalledSince != Clock::time_point{}) delivery = std::max(delivery, now + std::chrono::milliseconds(5));
      wake = std::min(wake, delivery);
    }
    if (m_iFloodId >= 0) wake = std::min(wake, m_nextFlood);
    if (wake == Clock::time_point::max()) return false;
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
  }

  void run() {
    // Wake-ups as close to the due times as the kernel allows (the default slack is 50 us, five bytes at
    // 1 Mbit/s).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    camarm::wire::PacketReceiver receiver(m_protocol);
    uint8_t chunk[camarm::wire::kMaxPacketLength];
    for (;;) {
      bool lineSpeed = lineSpeedOn();
      timespec timeout{};
      const Clock::time_point before = Clock::now();
      bool timed = nextWake(before, lineSpeed, timeout);
      if (motionTicks() && (!timed || timeout.tv_sec > 0 || timeout.tv_nsec > kMotionTick.count())) {
        timeout = timespec{0, static_cast<long>(kMotionTick.count())};
        timed = true;
      }
      const auto listen = static_cast<short>(listenAgain(lineSpeed) <= before ? POLLIN : 0);
      pollfd fds[2] = {{m_iMaster, listen, 0}, {m_vStopPipe[0], POLLIN, 0}};
      if (ppoll(fds, 2, timed ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // The setting may have changed while the thread waited: what it reads now is heard by the new one.
      lineSpeed = lineSpeedOn();
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(m_iMaster, chunk, std::min(sizeof chunk, receiver.room()));
        if (n > 0) {
          bool echoOn = false;
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            echoOn = m_bEcho;
          }
          hear(receiver, chunk, static_cast<size_t>(n), Clock::now(), lineSpeed, echoOn);
        }
      } else if (fds[0].revents != 0) {
        // A hang-up without data: do not spin on it.
        pollfd stop{m_vStopPipe[0], POLLIN, 0};
        if (poll(&stop, 1, 10) != 0) return;
      }
      const Clock::time_point now = Clock::now();
      handleArrived(now);
      sendDue(now, lineSpeed);
      flood(now, lineSpeed);
      publishJointState(now);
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

void ServoChainSim::setTimedMotion(bool on) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->advanceMotion(Clock::now());
  m_pImpl->m_bTimedMotion = on;
  m_pImpl->m_model.setTimedMotion(on);
}

void ServoChainSim::setJointStateListener(std::function<void(const std::vector<uint16_t> &)> listener) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_jointStateListener = std::move(listener);
}

void ServoChainSim::setBaudRate(int baudrate) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_model.setBaudRate(baudrate);
}

void ServoChainSim::setEcho(bool on) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_bEcho = on;
}

void ServoChainSim::setLineSpeed(bool on) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_mutex);
  m_pImpl->m_bLineSpeed = on;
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
