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

namespace camarm::builtin_sdk {

// Latency of USB serial adapters that the SDK's packet timeout allows for, once per direction.
constexpr double kAdapterLatencyMs = 16.0;
// The longest a servo waits before it answers: its return delay register at most (254 units of 2 us).
constexpr double kReturnDelayAllowanceMs = 0.508;

// After a timeout, before the next instruction goes out, the line must fall quiet: a late reply would
// otherwise pass for the answer to the next request of the same servo and size. The wait ends once the
// line has been quiet for `quietMs`: the servo's return delay, the adapter's latency timer and two
// bytes' time (longer than any gap inside a reply, so a reply under way is read to its end). A late
// reply whose first bytes arrive within that window after the timeout is dropped; one that starts later
// can be taken. On a line that never falls quiet (a flood) the wait ends after `limitMs`, one expected
// reply's time more, whatever comes: a reply cut there has lost its header and is skipped as noise.
struct LateReplyWait {
  double quietMs;
  double limitMs;
};

inline LateReplyWait lateReplyWait(size_t replyBytes, int baudrate, double latencyTimerMs) {
  const double byteMs = 10000.0 / (baudrate > 0 ? baudrate : 1);
  const double quiet = kReturnDelayAllowanceMs + latencyTimerMs + 2.0 * byteMs;
  return {quiet, quiet + static_cast<double>(replyBytes) * byteMs};
}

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
