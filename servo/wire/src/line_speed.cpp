// SPDX-License-Identifier: Apache-2.0
// termios2 lives in the kernel headers, which clash with <termios.h>: keep it in its own file.
#include "camarm/wire/line_speed.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace camarm::wire {

bool setLineSpeed(int fd, int baudrate) {
  struct termios2 tio {};
  if (baudrate <= 0 || ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baudrate);
  tio.c_ospeed = static_cast<speed_t>(baudrate);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

int lineSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  return static_cast<int>(tio.c_ospeed);
}

}  // namespace camarm::wire
