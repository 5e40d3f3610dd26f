// SPDX-License-Identifier: Apache-2.0
// A serial device's settings as a program found them when it opened the device, put back before it lets
// go: a real serial port keeps its settings between opens, and the next program on it (a terminal, a
// modem tool) expects its own. Used by the built-in layer's port and by ServoTool, which saves them itself
// so that they come back on the maker's SDK too.
#ifndef CAMARM_WIRE_LINE_SETTINGS_HPP
#define CAMARM_WIRE_LINE_SETTINGS_HPP

#include <termios.h>

namespace camarm::wire {

class FoundLineSettings {
 public:
  // Saves the termios settings, the termios2 rate and the driver's serial flags of the open device fd.
  void save(int fd);
  // Puts back what save() found, once; nothing when nothing was saved. TCSADRAIN: what the last write
  // queued leaves at the rate it was written in.
  void restore(int fd);

 private:
  bool m_bSaved = false;
  termios m_termios{};
  int m_iSpeed = -1;        // termios2's rate: a custom rate does not go back through plain termios
  int m_iSerialFlags = -1;  // the driver's serial flags (low latency), -1 where it has none
};

}  // namespace camarm::wire

#endif  // CAMARM_WIRE_LINE_SETTINGS_HPP
