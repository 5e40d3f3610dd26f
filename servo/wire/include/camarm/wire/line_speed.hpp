// SPDX-License-Identifier: Apache-2.0
// Line speed of a serial device through termios2, which takes any rate (BOTHER), not only the classic
// speed constants. The serial layer sets rates with it; the simulated chain reads the rate a client set.
#ifndef CAMARM_WIRE_LINE_SPEED_HPP
#define CAMARM_WIRE_LINE_SPEED_HPP

namespace camarm::wire {

// Sets input and output rate; false where the driver refuses.
bool setLineSpeed(int fd, int baudrate);
// The output rate the driver reports, or -1.
int lineSpeed(int fd);

}  // namespace camarm::wire

#endif  // CAMARM_WIRE_LINE_SPEED_HPP
