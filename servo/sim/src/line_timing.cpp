// SPDX-License-Identifier: Apache-2.0
#include "camarm/sim/line_timing.hpp"

#include <algorithm>

namespace camarm::sim {
namespace {

constexpr long long kBitsPerByte = 10;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

}  // namespace

std::chrono::nanoseconds byteTime(int baudrate) {
  if (baudrate <= 0) return std::chrono::nanoseconds(0);
  // Adding baudrate - 1 makes the division round up: 115200 baud gives 86806 ns, not 86805, so a
  // schedule does not run faster than the line.
  return std::chrono::nanoseconds((kBitsPerByte * kNanosecondsPerSecond + baudrate - 1) / baudrate);
}

LineClock::time_point ByteSchedule::due(size_t index) const {
  // A byte counts as delivered when its last bit is in, hence index + 1: byte 0 is due one byte
  // time after the start.
  return m_start + m_byteTime * static_cast<long long>(index + 1);
}

LineClock::time_point ByteSchedule::end() const {
  return m_uCount == 0 ? m_start : due(m_uCount - 1);
}

size_t ByteSchedule::arrivedBy(LineClock::time_point now) const {
  if (now < m_start) return 0;
  // A zero byte time means an untimed line: all bytes are there at the start, and the division
  // below is avoided.
  if (m_byteTime.count() == 0) return m_uCount;
  const auto whole = static_cast<size_t>((now - m_start) / m_byteTime);
  return std::min(whole, m_uCount);
}

LineClock::time_point ByteSchedule::nextDelivery(size_t sent, std::chrono::nanoseconds batch) const {
  if (m_uCount == 0 || m_byteTime.count() == 0) return end();
  // The batch rounds up to whole bytes, at least one: 25 us at 10 us a byte gives 3.
  const auto perBatch =
      static_cast<size_t>(std::max<long long>(1, (batch + m_byteTime - std::chrono::nanoseconds(1)) / m_byteTime));
  return due(std::min(m_uCount - 1, sent + perBatch - 1));
}

ByteSchedule SerialLine::preview(LineClock::time_point ready, size_t count, std::chrono::nanoseconds byteTime) const {
  return ByteSchedule(std::max(ready, m_freeAt), byteTime, count);
}

ByteSchedule SerialLine::send(LineClock::time_point ready, size_t count, std::chrono::nanoseconds byteTime) {
  const ByteSchedule schedule = preview(ready, count, byteTime);
  // Moving m_freeAt makes the next packet queue behind this one; preview() leaves it alone.
  m_freeAt = schedule.end();
  return schedule;
}

}  // namespace camarm::sim
