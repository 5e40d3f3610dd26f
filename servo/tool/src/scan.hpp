// SPDX-License-Identifier: Apache-2.0
// Finding servos on a line. Protocol 2.0: one broadcast ping, every servo answering in the slot of its
// ID. Protocol 1.0 (which has no broadcast ping): one ping per ID, each waiting only as long as a reply
// takes at the line speed, and any late reply of an ID pinged before still counts.
#ifndef CAMARM_SERVO_TOOL_SCAN_HPP
#define CAMARM_SERVO_TOOL_SCAN_HPP

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "servo_link.hpp"

namespace camarm::servo_tool {

struct FoundServo {
  uint8_t id = 0;
  uint16_t model = 0;
  bool modelKnown = false;
};

// How long each step waits at one line speed, in milliseconds.
struct ScanTiming {
  double perId;      // one ping and its reply (protocol 1.0)
  double broadcast;  // a broadcast ping until the slot of ID 252 has passed (protocol 2.0)
};
// `latencyMs`: the adapter's latency timer (0: none known, 1 ms is assumed).
ScanTiming scanTiming(int baudRate, int latencyMs);

// The servos that answer on `link` at its current rate and protocol, ascending by ID. `warn` receives
// remarks (an ID that answered twice). The line's other traffic is skipped, however long it lasts:
// every wait ends at its deadline.
std::vector<FoundServo> scanLine(ServoLink &link, const ScanTiming &timing,
                                 const std::function<void(const std::string &)> &warn);

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_SCAN_HPP
