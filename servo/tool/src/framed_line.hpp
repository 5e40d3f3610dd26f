// SPDX-License-Identifier: Apache-2.0
// Packets on the SDK's port, framed and picked out by the project's codec: ServoTool's transactions
// and the scan's short-wait pings. Only the port's byte members are used (readPort, writePort,
// clearPort, the packet timeout), never the SDK's packet handler, so a long status of another servo, a
// line that never falls silent and the echo of a half-duplex adapter end the same on either SDK.
#ifndef CAMARM_SERVO_TOOL_FRAMED_LINE_HPP
#define CAMARM_SERVO_TOOL_FRAMED_LINE_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "camarm/servo_sdk.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace camarm::servo_tool {

using SdkPort = camarm::sdk::PortHandler;
using Clock = std::chrono::steady_clock;

// What a transaction brought back: the result code (the SDK's codes), the servo's error byte, and the
// status parameters when the servo sent as many as asked for.
struct Reply {
  int result = camarm::sdk::kCommTxFail;
  uint8_t error = 0;
  bool delivered = false;
  std::array<uint8_t, camarm::wire::kMaxPacketLength> params{};
};

class FramedLine {
 public:
  // `waitFd`: a descriptor of our own on the port's device, to sleep on until bytes arrive (-1: none;
  // the waits are naps then). `latencyTimerMs`: the USB adapter's latency timer (0: none), which a late
  // reply may still be held up by.
  FramedLine(SdkPort &port, camarm::wire::Protocol protocol, int waitFd = -1, double latencyTimerMs = 0.0)
      : m_port(port),
        m_protocol(protocol),
        m_receiver(protocol),
        m_iWaitFd(waitFd),
        m_dLatencyTimerMs(latencyTimerMs) {}

  void setProtocol(camarm::wire::Protocol protocol);
  camarm::wire::Protocol protocol() const { return m_protocol; }

  // Drops what the port holds and what the receiver kept.
  void clear();
  // Writes one packet; false when the port took less than all of it (or it does not fit a packet).
  bool send(uint8_t id, const uint8_t *body, size_t length);

  // Sends the instruction `body` to `id` and waits, for the port's packet timeout, for its status with
  // `params` parameters (or none and a non-zero error byte: a refusal). Packets of other IDs and the
  // first copy of the instruction itself are skipped; a damaged status of `id` ends the wait at once.
  Reply transact(uint8_t id, const uint8_t *body, size_t length, size_t params);

  // How a wait ended.
  enum class End { Taken, GaveUp, Deadline, PortFailed };
  // Hands every packet to `take` until it returns true, until `giveUp` (if given) returns true once the
  // packets in hand are taken, or until `passed` says the deadline is over.
  // What is in by the deadline counts, also when this process gets to read it only afterwards (a busy
  // machine runs it late): one packet's worth of bytes more is read then, and no more, so that a line
  // that never falls silent cannot hold the wait. After an empty read it sleeps until bytes arrive, for
  // at most `napUs`.
  End collect(const std::function<bool()> &passed, long napUs,
              const std::function<bool(const camarm::wire::Packet &)> &take,
              const std::function<bool()> &giveUp = nullptr);

 private:
  void drainUntilSilent();
  int readSome(uint8_t *chunk, size_t room);
  void waitForBytes(long napUs);

  SdkPort &m_port;
  camarm::wire::Protocol m_protocol;
  camarm::wire::PacketReceiver m_receiver;
  int m_iWaitFd;
  bool m_bWokeForBytes = false;  // the last wait ended because the descriptor said readable
  bool m_bWaitMisled = false;    // it said so, and the port had nothing: nap instead
  bool m_bAnyBytes = false;      // the last collect() read something
  // A transaction gave up on its status, which may still be on its way: the next one first waits
  // for the line to fall silent, so that the late reply cannot pass for its own.
  bool m_bLateReplyPossible = false;
  size_t m_uLateReplyBytes = 0;  // the length of the status that did not come in time
  double m_dLatencyTimerMs;
};

// A deadline `ms` from now, for collect().
std::function<bool()> deadlineAfter(double ms);

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_FRAMED_LINE_HPP
