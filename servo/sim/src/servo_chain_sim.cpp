#include "servo_sim/servo_chain_sim.hpp"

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

#include "dxl_wire/line_speed.hpp"
#include "dxl_wire/packet_codec.hpp"

namespace camarm::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kOutgoingLimit = 512;  // replies scheduled and not yet sent
constexpr auto kStallLimit = std::chrono::seconds(1);  // a client that does not read loses its replies
constexpr size_t kFloodChunk = 100;  // bytes a millisecond, about the line at 1 Mbit/s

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
  const camarm::wire::Protocol protocol;
  std::string path;
  int master = -1;
  int slaveHold = -1;  // keeps the slave side open so the master never sees a hang-up between clients
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  Clock::time_point start = Clock::now();

  mutable std::mutex mutex;
  ServoChainModel model;
  bool echo = false;
  std::function<void(const std::string &)> packetLog;

  // Owned by the answering thread alone.
  std::deque<Outgoing> outgoing;  // ordered by due time
  Clock::time_point stalledSince{};
  int floodId = -1;
  Clock::time_point nextFlood{};

  Impl(camarm::wire::Protocol p, const std::vector<uint8_t> &ids) : protocol(p), model(p, ids) {}

  bool openPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) return false;
    slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold < 0) return false;
    // Raw before any client: with echo on, the line discipline would send replies back to us.
    makeRaw(slaveHold);
    if (pipe2(stopPipe, O_CLOEXEC) != 0) return false;
    path = name;
    return true;
  }

  void closeAll() {
    for (int *fd : {&master, &slaveHold, &stopPipe[0], &stopPipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void log(const std::vector<std::string> &lines) {
    std::function<void(const std::string &)> sink;
    {
      std::lock_guard<std::mutex> lock(mutex);
      sink = packetLog;
    }
    if (!sink) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", ms);
    for (const std::string &line : lines) sink(stamp + line);
  }

  void enqueue(Outgoing out) {
    if (outgoing.size() >= kOutgoingLimit) return;
    const auto at = std::upper_bound(outgoing.begin(), outgoing.end(), out.due,
                                     [](Clock::time_point t, const Outgoing &o) { return t < o.due; });
    outgoing.insert(at, std::move(out));
  }

  // Writes as much as the pty takes; the rest waits for the client to read. False when it took nothing.
  bool writeSome(std::vector<uint8_t> &bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master, bytes.data(), bytes.size());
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
    while (!outgoing.empty() && outgoing.front().due <= now) {
      Outgoing &front = outgoing.front();
      if (!front.log.empty()) {
        log(front.log);
        front.log.clear();
      }
      if (!writeSome(front.bytes)) {
        if (stalledSince == Clock::time_point{}) stalledSince = now;
        if (now - stalledSince > kStallLimit) outgoing.clear();
        return;
      }
      stalledSince = {};
      outgoing.pop_front();
    }
  }

  void flood(Clock::time_point now) {
    if (floodId < 0) return;
    std::vector<uint8_t> noise;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!model.floods(static_cast<uint8_t>(floodId))) {
        floodId = -1;
        return;
      }
      if (now < nextFlood) return;
      noise = model.floodNoise(kFloodChunk);
    }
    writeSome(noise);  // a full pty just drops it
    nextFlood = now + std::chrono::milliseconds(1);
  }

  void handle(const camarm::wire::Packet &packet, Clock::time_point now) {
    const Instruction instruction = decodeInstruction(protocol, packet);
    log({describeInstruction(protocol, instruction)});
    std::lock_guard<std::mutex> lock(mutex);
    if (floodId < 0 && model.floods(instruction.id)) {
      floodId = instruction.id;
      nextFlood = now;
      enqueue({now, {}, {"< id " + std::to_string(instruction.id) + " floods the line from now on"}});
    }
    for (ServoChainModel::Reply &reply : model.handle(instruction, camarm::wire::lineSpeed(slaveHold))) {
      enqueue({now + reply.after, std::move(reply.bytes), std::move(reply.log)});
    }
  }

  // Until the next reply or flood chunk is due; -1 (no timeout) when nothing is.
  bool nextWake(Clock::time_point now, timespec &timeout) const {
    Clock::time_point wake = Clock::time_point::max();
    if (!outgoing.empty()) {
      wake = outgoing.front().due;
      if (stalledSince != Clock::time_point{}) wake = std::max(wake, now + std::chrono::milliseconds(5));
    }
    if (floodId >= 0) wake = std::min(wake, nextFlood);
    if (wake == Clock::time_point::max()) return false;
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
  }

  void run() {
    camarm::wire::PacketReceiver receiver(protocol);
    camarm::wire::Packet packet;
    uint8_t chunk[camarm::wire::kMaxPacketLength];
    for (;;) {
      timespec timeout{};
      const bool timed = nextWake(Clock::now(), timeout);
      pollfd fds[2] = {{master, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (ppoll(fds, 2, timed ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, receiver.room()));
        if (n > 0) {
          bool echoOn;
          {
            std::lock_guard<std::mutex> lock(mutex);
            echoOn = echo;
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
        pollfd stop{stopPipe[0], POLLIN, 0};
        if (poll(&stop, 1, 10) != 0) return;
      }
      const Clock::time_point now = Clock::now();
      sendDue(now);
      flood(now);
    }
  }
};

ServoChainSim::ServoChainSim(float protocolVersion, std::vector<uint8_t> ids)
    : impl_(new Impl(camarm::wire::protocolFromVersion(protocolVersion), ids)) {
  if (!impl_->openPty()) {
    impl_->closeAll();
    impl_->path.clear();
    return;
  }
  fcntl(impl_->master, F_SETFL, fcntl(impl_->master, F_GETFL) | O_NONBLOCK);
  impl_->thread = std::thread([this] { impl_->run(); });
}

ServoChainSim::~ServoChainSim() {
  if (impl_->thread.joinable()) {
    const char stop = 1;
    while (::write(impl_->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    impl_->thread.join();
  }
  impl_->closeAll();
}

bool ServoChainSim::ok() const { return !impl_->path.empty(); }

const std::string &ServoChainSim::devicePath() const { return impl_->path; }

uint16_t ServoChainSim::registerValue(uint8_t id, uint16_t address) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->model.registerValue(id, address);
}

void ServoChainSim::setRegisterValue(uint8_t id, uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->model.setRegisterValue(id, address, value);
}

std::vector<uint8_t> ServoChainSim::ids() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->model.ids();
}

void ServoChainSim::setFault(uint8_t id, Fault fault, int delayMs) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->model.setFault(id, fault, delayMs);
}

void ServoChainSim::setMotionStep(uint16_t step) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->model.setMotionStep(step);
}

void ServoChainSim::setBaudRate(int baudrate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->model.setBaudRate(baudrate);
}

void ServoChainSim::setEcho(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->echo = on;
}

void ServoChainSim::setPacketLog(std::function<void(const std::string &)> log) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->packetLog = std::move(log);
}

std::vector<Instruction> ServoChainSim::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->model.received();
}

void ServoChainSim::clearReceived() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->model.clearReceived();
}

}  // namespace camarm::sim
