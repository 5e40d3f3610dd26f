// SPDX-License-Identifier: Apache-2.0
// When bytes on a serial line have arrived. A byte is 10 bits on the line (start bit, 8 data bits, stop
// bit) at the line's rate, and a line carries one byte after the other: bytes handed to a busy line wait
// for the ones before them. The simulated chain delivers its replies, and hears instructions, by this
// clock, so that its timing is that of a real bus.
#ifndef CAMARM_SIM_LINE_TIMING_HPP
#define CAMARM_SIM_LINE_TIMING_HPP

#include <chrono>
#include <cstddef>

namespace camarm::sim {

using LineClock = std::chrono::steady_clock;

// One byte at `baudrate` bits per second, rounded up to the nanosecond so that nothing is due early;
// zero for a rate of 0 or less (a line without a speed).
std::chrono::nanoseconds byteTime(int baudrate);

// The bytes of one transfer: byte i has arrived at start + (i + 1) byte times.
class ByteSchedule {
 public:
  ByteSchedule() = default;
  ByteSchedule(LineClock::time_point start, std::chrono::nanoseconds byteTime, size_t count)
      : m_start(start), m_byteTime(byteTime), m_uCount(count) {}

  LineClock::time_point start() const { return m_start; }
  size_t count() const { return m_uCount; }
  LineClock::time_point due(size_t index) const;
  // When the last byte has arrived; the start for no bytes.
  LineClock::time_point end() const;
  // How many bytes have arrived by `now`.
  size_t arrivedBy(LineClock::time_point now) const;
  // When to deliver again once `sent` bytes are out: when a batch of bytes lasting at least `batch` has
  // arrived, or the last byte, whichever comes first. Short batches at a high rate would wake a thread
  // every few microseconds; a byte is never due before its time either way.
  LineClock::time_point nextDelivery(size_t sent, std::chrono::nanoseconds batch) const;

 private:
  LineClock::time_point m_start{};
  std::chrono::nanoseconds m_byteTime{0};
  size_t m_uCount = 0;
};

// One direction of a line: a transfer starts when it is handed over or, when the line is still busy,
// once the transfer before it has ended.
class SerialLine {
 public:
  ByteSchedule send(LineClock::time_point ready, size_t count, std::chrono::nanoseconds byteTime);
  // The schedule send() would give, without taking the line.
  ByteSchedule preview(LineClock::time_point ready, size_t count, std::chrono::nanoseconds byteTime) const;
  LineClock::time_point freeAt() const { return m_freeAt; }

 private:
  LineClock::time_point m_freeAt{};
};

}  // namespace camarm::sim

#endif  // CAMARM_SIM_LINE_TIMING_HPP
