// SPDX-License-Identifier: Apache-2.0
#include "framed_line.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "camarm/wire/late_reply.hpp"

namespace camarm::servo_tool {
namespace {

using camarm::wire::Packet;
using camarm::wire::Protocol;

// The longest sleep between empty reads while a status is awaited (bytes end it at once): how late
// the packet timeout may be noticed.
constexpr long kTransactionNapUs = 1000;

void nap(long microseconds) {
  const timespec pause{0, microseconds * 1000};
  nanosleep(&pause, nullptr);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

size_t statusLength(Protocol protocol, size_t params) {
  return camarm::wire::packetOverhead(protocol) + camarm::wire::statusErrorIndex(protocol) + 1 + params;
}

}  // namespace

std::function<bool()> deadlineAfter(double ms) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  return [deadline] { return Clock::now() >= deadline; };
}

void FramedLine::setProtocol(Protocol protocol) {
  m_protocol = protocol;
  m_receiver = camarm::wire::PacketReceiver(protocol);
}

void FramedLine::clear() {
  m_port.clearPort();
  m_receiver.reset();
}

bool FramedLine::send(uint8_t id, const uint8_t *body, size_t length) {
  uint8_t wire[camarm::wire::kMaxPacketLength];
  const size_t size = camarm::wire::encodePacket(m_protocol, id, body, length, wire, sizeof wire);
  return size > 0 && m_port.writePort(wire, static_cast<int>(size)) == static_cast<int>(size);
}

// Until the line has been quiet long enough that the status which did not come is no longer on its
// way, within a limit, so that a line that never falls quiet does not hold the next transaction
// (camarm::wire::lateReplyWait, the rule the built-in layer follows too).
void FramedLine::drainUntilSilent() {
  const camarm::wire::LateReplyWait wait =
      camarm::wire::lateReplyWait(m_uLateReplyBytes, m_port.getBaudRate(), m_dLatencyTimerMs);
  const Clock::time_point start = Clock::now();
  Clock::time_point lastByte = start;
  uint8_t chunk[camarm::wire::kMaxPacketLength];
  while (msSince(lastByte) < wait.quietMs && msSince(start) < wait.limitMs) {
    const int got = readSome(chunk, sizeof chunk);
    if (got < 0) break;
    if (got > 0) {
      lastByte = Clock::now();
    } else {
      waitForBytes(kTransactionNapUs);
    }
  }
}

int FramedLine::readSome(uint8_t *chunk, size_t room) {
  const int got = m_port.readPort(chunk, static_cast<int>(room));
  if (got != 0) m_bWokeForBytes = false;
  return got;
}

// The SDK's port offers no wait; the device's own descriptor does, as all descriptors on a terminal
// share its input. Should it report bytes that the port then does not deliver, the waits are naps.
void FramedLine::waitForBytes(long napUs) {
  m_bWaitMisled = m_bWaitMisled || m_bWokeForBytes;
  if (m_iWaitFd < 0 || m_bWaitMisled) {
    nap(napUs);
    return;
  }
  pollfd device{m_iWaitFd, POLLIN, 0};
  const timespec limit{0, napUs * 1000};
  m_bWokeForBytes = ppoll(&device, 1, &limit, nullptr) > 0;
}

FramedLine::End FramedLine::collect(const std::function<bool()> &passed, long napUs,
                                    const std::function<bool(const Packet &)> &take,
                                    const std::function<bool()> &giveUp) {
  m_bAnyBytes = false;
  size_t lateRoom = camarm::wire::kMaxPacketLength;
  Packet packet;
  for (;;) {
    while (m_receiver.next(packet)) {
      if (take(packet)) return End::Taken;
    }
    if (giveUp && giveUp()) return End::GaveUp;
    const bool late = passed();
    if (late && lateRoom == 0) return End::Deadline;
    uint8_t chunk[camarm::wire::kMaxPacketLength];
    const size_t room = std::min({sizeof chunk, m_receiver.room(), late ? lateRoom : sizeof chunk});
    const int got = readSome(chunk, room);
    if (got < 0) return End::PortFailed;
    if (got > 0) {
      m_bAnyBytes = true;
      m_receiver.append(chunk, static_cast<size_t>(got));
      if (late) lateRoom -= std::min(lateRoom, static_cast<size_t>(got));
    } else if (late) {
      return End::Deadline;
    } else {
      waitForBytes(napUs);
    }
  }
}

Reply FramedLine::transact(uint8_t id, const uint8_t *body, size_t length, size_t params) {
  Reply reply;
  if (m_bLateReplyPossible) drainUntilSilent();
  clear();
  if (!send(id, body, length)) {
    reply.result = camarm::sdk::kCommTxFail;
    return reply;
  }
  m_port.setPacketTimeout(static_cast<uint16_t>(statusLength(m_protocol, params)));
  // The port may report the timeout only once: once passed, it stays passed.
  bool late = false;
  const auto passed = [this, &late] { return late = late || m_port.isPacketTimeout(); };

  const size_t errorAt = camarm::wire::statusErrorIndex(m_protocol);
  bool echoDue = true;
  bool misshapen = false;
  Packet found;
  const auto take = [&](const Packet &packet) {
    // A half-duplex adapter hands back the instruction as it goes out; in protocol 1.0 that copy has
    // the shape of a status.
    if (echoDue && packet.id == id && packet.bodyLength == length &&
        std::memcmp(packet.body.data(), body, length) == 0) {
      echoDue = false;
      return false;
    }
    if (packet.id == id && camarm::wire::isStatusPacket(m_protocol, packet)) {
      const size_t got = packet.bodyLength - errorAt - 1;
      if (got == params || (got == 0 && packet.body[errorAt] != 0)) {
        found = packet;
        return true;
      }
      misshapen = true;  // the outcome is corrupt if nothing better comes
    }
    return false;
  };
  // The addressed servo answered, but its status was damaged: nothing better is on its way.
  const auto damaged = [this, id] { return m_receiver.corruptStatusId() == id; };
  const End end = collect(passed, kTransactionNapUs, take, damaged);

  if (end == End::Taken) {
    reply.result = camarm::sdk::kCommSuccess;
    reply.error = found.body[errorAt];
    reply.delivered = found.bodyLength - errorAt - 1 == params;
    if (reply.delivered) std::memcpy(reply.params.data(), found.body.data() + errorAt + 1, params);
  } else if (end == End::PortFailed) {
    reply.result = camarm::sdk::kCommRxFail;
  } else if (end == End::GaveUp ||
             (m_bAnyBytes && (m_receiver.sawCorrupt() || m_receiver.hasPartialPacket() || misshapen))) {
    reply.result = camarm::sdk::kCommRxCorrupt;
  } else {
    reply.result = camarm::sdk::kCommRxTimeout;
  }
  m_bLateReplyPossible = reply.result != camarm::sdk::kCommSuccess;
  m_uLateReplyBytes = statusLength(m_protocol, params);
  return reply;
}

}  // namespace camarm::servo_tool
