// SPDX-License-Identifier: Apache-2.0
#include "scan.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include "camarm/wire/packet_codec.hpp"

namespace camarm::servo_tool {
namespace {

using Clock = std::chrono::steady_clock;
using camarm::wire::Protocol;

constexpr uint8_t kLastId = 252;
constexpr uint8_t kBroadcastId = 0xFE;
constexpr double kLongestReturnDelayMs = 0.508;  // 254 units of 2 microseconds
constexpr double kBroadcastSlotExtraMs = 3.0;    // what a servo leaves between broadcast replies
constexpr double kPingBytes = 10 + 14;           // protocol 2.0 ping and its status
constexpr double kPingBytesV1 = 6 + 6;
constexpr uint16_t kModelNumberAddress = 0;

void nap(long microseconds) {
  const timespec pause{0, microseconds * 1000};
  nanosleep(&pause, nullptr);
}

// Raw packets on the link's port: the scan needs waits shorter than the SDK's own. The port is not
// ours to poll, so an empty read is followed by a nap of `napUs`.
class RawLine {
 public:
  RawLine(SdkPort &port, Protocol protocol, long napUs)
      : m_port(port), m_protocol(protocol), m_iNapUs(napUs), m_receiver(protocol) {}

  void clear() {
    m_port.clearPort();
    m_receiver.reset();
  }

  bool send(uint8_t id) {
    std::vector<uint8_t> bytes = camarm::wire::encodePacket(m_protocol, id, {camarm::wire::kPing});
    return m_port.writePort(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }

  // Hands every packet to `take` until it returns true or the deadline passes. What is in by the
  // deadline counts, also when this process gets to read it only after the deadline (a busy machine
  // runs it late): one more read then, and no more, so that a line that never falls silent cannot hold
  // the scan.
  template <typename Take>
  void collect(Clock::time_point deadline, Take take) {
    camarm::wire::Packet packet;
    for (bool lastRead = false;;) {
      while (m_receiver.next(packet)) {
        if (take(packet)) return;
      }
      if (lastRead) return;
      lastRead = Clock::now() >= deadline;
      uint8_t chunk[camarm::wire::kMaxPacketLength];
      const size_t room = std::min(sizeof chunk, m_receiver.room());
      const int got = m_port.readPort(chunk, static_cast<int>(room));
      if (got > 0) {
        m_receiver.append(chunk, static_cast<size_t>(got));
      } else if (!lastRead) {
        nap(m_iNapUs);
      }
    }
  }

 private:
  SdkPort &m_port;
  Protocol m_protocol;
  long m_iNapUs;
  camarm::wire::PacketReceiver m_receiver;
};

Clock::time_point after(double ms) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

std::string twiceWarning(uint8_t id, int baudRate) {
  return "ID " + std::to_string(id) + " answered more than once at " + std::to_string(baudRate) +
         " bit/s: two servos may share that ID";
}

std::vector<FoundServo> broadcastScan(ServoLink &link, const ScanTiming &timing,
                                      const std::function<void(const std::string &)> &warn) {
  // Nothing is decided before the window ends: a coarse nap costs no time.
  RawLine line(link.port(), Protocol::V2, 1000);
  line.clear();
  std::map<uint8_t, FoundServo> found;
  if (!line.send(kBroadcastId)) return {};
  line.collect(after(timing.broadcast), [&](const camarm::wire::Packet &packet) {
    // 0x55, error, model (2 bytes), firmware
    if (!camarm::wire::isStatusPacket(Protocol::V2, packet) || packet.bodyLength != 5) return false;
    FoundServo servo;
    servo.id = packet.id;
    servo.model = static_cast<uint16_t>(packet.body[2] | (packet.body[3] << 8));
    servo.modelKnown = true;
    if (!found.emplace(packet.id, servo).second) warn(twiceWarning(packet.id, link.baudRate()));
    return false;
  });
  std::vector<FoundServo> out;
  out.reserve(found.size());
  for (const auto &entry : found) out.push_back(entry.second);
  return out;
}

std::vector<FoundServo> pingEachId(ServoLink &link, const ScanTiming &timing,
                                   const std::function<void(const std::string &)> &warn) {
  // Fine naps: the next ID goes out as soon as the current one has answered.
  RawLine line(link.port(), Protocol::V1, 100);
  line.clear();
  std::map<uint8_t, FoundServo> found;
  // A half-duplex adapter hands back each instruction as it sends it, and the copy of a ping reads like
  // a status with error 1: the first exact copy after each ping is taken as that.
  std::array<bool, 256> echoDue{};
  int current = -1;
  auto take = [&](const camarm::wire::Packet &packet) {
    if (packet.bodyLength != 1) return false;  // a ping's status holds the error byte alone
    if (packet.body[0] == camarm::wire::kPing && echoDue[packet.id]) {
      echoDue[packet.id] = false;
      return false;
    }
    if (packet.id > current) return false;  // not pinged yet: nobody sends that
    FoundServo servo;
    servo.id = packet.id;
    if (!found.emplace(packet.id, servo).second) warn(twiceWarning(packet.id, link.baudRate()));
    return packet.id == current;
  };
  for (int id = 0; id <= kLastId; ++id) {
    current = id;
    echoDue[static_cast<size_t>(id)] = true;
    if (!line.send(static_cast<uint8_t>(id))) break;
    line.collect(after(timing.perId), take);
  }
  line.collect(after(timing.perId), take);  // late replies of the last IDs

  // Protocol 1.0's ping carries no model number: it is the first register.
  std::vector<FoundServo> out;
  for (auto &entry : found) {
    FoundServo &servo = entry.second;
    uint32_t model = 0;
    servo.modelKnown = link.succeeded(link.read(servo.id, kModelNumberAddress, 2, model));
    servo.model = static_cast<uint16_t>(model);
    out.push_back(servo);
  }
  return out;
}

}  // namespace

ScanTiming scanTiming(int baudRate, int latencyMs) {
  const double byteMs = 10000.0 / baudRate;  // ten bits a byte
  // The adapter holds bytes up to its latency timer each way; 2 ms more for the operating system.
  const double margin = 2.0 * std::max(latencyMs, 1) + 2.0;
  ScanTiming timing{};
  timing.perId = kPingBytesV1 * byteMs + kLongestReturnDelayMs + margin;
  timing.broadcast =
      kPingBytes * byteMs + kLastId * (14 * byteMs + kBroadcastSlotExtraMs) + kLongestReturnDelayMs + margin;
  return timing;
}

std::vector<FoundServo> scanLine(ServoLink &link, const ScanTiming &timing,
                                 const std::function<void(const std::string &)> &warn) {
  return link.protocol2() ? broadcastScan(link, timing, warn) : pingEachId(link, timing, warn);
}

}  // namespace camarm::servo_tool
