// SPDX-License-Identifier: Apache-2.0
#include "camarm/wire/line_settings.hpp"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "camarm/wire/line_speed.hpp"

namespace camarm::wire {

void FoundLineSettings::save(int fd) {
  m_bSaved = tcgetattr(fd, &m_termios) == 0;
  m_iSpeed = lineSpeed(fd);
  serial_struct serial{};
  m_iSerialFlags = ioctl(fd, TIOCGSERIAL, &serial) == 0 ? serial.flags : -1;
}

void FoundLineSettings::restore(int fd) {
  if (!m_bSaved) return;
  m_bSaved = false;
  tcsetattr(fd, TCSADRAIN, &m_termios);
  // This has to follow tcsetattr, which may itself change the rate. A rate that could not be read
  // when saving is -1 and is left alone.
  if (m_iSpeed > 0 && lineSpeed(fd) != m_iSpeed) setLineSpeed(fd, m_iSpeed);
  serial_struct serial{};
  if (m_iSerialFlags >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.flags != m_iSerialFlags) {
    // Only the flags change in the freshly read structure, so the driver's other serial fields go
    // back with their current values.
    serial.flags = m_iSerialFlags;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
}

}  // namespace camarm::wire
