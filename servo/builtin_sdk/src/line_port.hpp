// SPDX-License-Identifier: Apache-2.0
// What the packet handlers of the built-in layer use of a port beyond the maker's PortHandler members,
// reached through PortHandler::linePort(): a wait for bytes instead of polling, draining a line that is
// still busy, and the line's memory between calls. The layer's own port has it; a port of the user's
// (or a test double) does not, and is read with short sleeps between reads.
#ifndef CAMARM_BUILTIN_SDK_LINE_PORT_HPP
#define CAMARM_BUILTIN_SDK_LINE_PORT_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "camarm/wire/late_reply.hpp"

namespace camarm::builtin_sdk {

// Latency of USB serial adapters that the SDK's packet timeout allows for, once per direction.
constexpr double kAdapterLatencyMs = 16.0;
using camarm::wire::kReturnDelayAllowanceMs;
using camarm::wire::LateReplyWait;
using camarm::wire::lateReplyWait;

class LinePort {
 public:
  enum class Wait { Readable, Timeout, Error };

  // What the packet handler remembers about the line between calls: the last instruction it sent (to
  // recognise its echo on a half-duplex adapter) and whether a reply may still be on its way (after a
  // timeout), so that the next transmission first waits for the line to fall silent.
  struct LineState {
    bool lateReplyPossible = false;
    size_t lateReplyBytes = 0;  // the length of the reply that did not come in time
    uint8_t sentId = 0;
    size_t sentLength = 0;  // body bytes (instruction and parameters); 0: nothing remembered
    std::array<uint8_t, 256> sentBody{};
    // Bytes read along with the last status that belong to the next one (after a group read the
    // statuses of several servos arrive back to back).
    size_t pendingLength = 0;
    std::array<uint8_t, 512> pending{};
  };

  // Sleeps until bytes arrive, the packet deadline passes or the device fails.
  virtual Wait waitForBytes() = 0;
  // Reads and drops whatever arrives until the line has been silent for `silenceMs`, for at most
  // `limitMs`, then flushes the input. False when the line was still busy at the limit.
  virtual bool drainUntilSilent(double silenceMs, double limitMs) = 0;
  // The adapter's latency timer, in milliseconds; 0 when it has none (a pseudo-terminal).
  virtual double latencyTimerMs() const = 0;
  virtual LineState &lineState() = 0;

 protected:
  ~LinePort() = default;
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_LINE_PORT_HPP
