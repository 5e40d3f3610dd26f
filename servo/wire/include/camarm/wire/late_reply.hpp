// SPDX-License-Identifier: Apache-2.0
// How long a client waits, after a request timed out, before it sends the next one: the one rule for
// the built-in layer and ServoTool.
#ifndef CAMARM_WIRE_LATE_REPLY_HPP
#define CAMARM_WIRE_LATE_REPLY_HPP

#include <cstddef>

namespace camarm::wire {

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

}  // namespace camarm::wire

#endif  // CAMARM_WIRE_LATE_REPLY_HPP
