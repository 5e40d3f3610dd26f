// SPDX-License-Identifier: Apache-2.0
// The latency timer of a USB serial adapter: how long it holds received bytes before it hands them on.
#ifndef CAMARM_WIRE_ADAPTER_LATENCY_HPP
#define CAMARM_WIRE_ADAPTER_LATENCY_HPP

#include <string>

namespace camarm::wire {

// The adapter's latency timer in milliseconds, from sysfs: the tty's device link
// (<sysfs>/dev/char/MAJOR:MINOR/device/latency_timer, whatever the device is called, a udev name
// included), else <sysfs>/bus/usb-serial/devices/<tty name>/latency_timer. 0 when the device has none
// (a pseudo-terminal, a plain UART) or it cannot be read.
int adapterLatencyTimerMs(const std::string &device, const std::string &sysfs = "/sys");

}  // namespace camarm::wire

#endif  // CAMARM_WIRE_ADAPTER_LATENCY_HPP
