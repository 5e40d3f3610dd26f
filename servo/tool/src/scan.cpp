// SPDX-License-Identifier: Apache-2.0
#include "scan.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "camarm/wire/packet_codec.hpp"

namespace camarm::servo_tool {
namespace {

using camarm::wire::Protocol;

constexpr uint8_t kLastId = 252;
constexpr uint8_t kBroadcastId = 0xFE;
constexpr double kLongestReturnDelayMs = 0.508;  // 254 units of 2 microseconds
constexpr double kBroadcastSlotExtraMs = 3.0;    // what a servo leaves between broadcast replies
constexpr double kPingBytes = 10 + 14;           // protocol 2.0 ping and its status
constexpr double kPingBytesV1 = 6 + 6;
constexpr uint16_t kModelNumberAddress = 0;
constexpr uint8_t kPing[] = {camarm::wire::kPing};
constexpr long kPerIdNapUs = 100;

std::string twiceWarning(uint8_t id, int baudRate) {
  return "ID " + std::to_string(id) + " answered more than once at " + std::to_string(baudRate) +
         " bit/s: two servos may share that ID";
}

std::vector<FoundServo> broadcastScan(ServoLink &link, const ScanTiming &timing,
                                      const std::function<void(const std::string &)> &warn) {
  FramedLine &line = link.line();
  line.clear();
  std::map<uint8_t, FoundServo> found;
  if (!line.send(kBroadcastId, kPing, sizeof kPing)) return {};
  // Nothing is decided before the window ends: a coarse wait costs no time.
  line.collect(deadlineAfter(timing.broadcast), 1000, [&](const camarm::wire::Packet &packet) {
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
  FramedLine &line = link.line();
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
    if (!line.send(static_cast<uint8_t>(id), kPing, sizeof kPing)) break;
    // Fine waits: the next ID goes out as soon as the current one's time is up.
    line.collect(deadlineAfter(timing.perId), kPerIdNapUs, take);
  }
  line.collect(deadlineAfter(timing.perId), kPerIdNapUs, take);  // late replies of the last IDs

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
