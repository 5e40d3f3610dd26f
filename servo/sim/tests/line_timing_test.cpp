// SPDX-License-Identifier: Apache-2.0
// When each byte on the simulated line is due: the schedule the chain delivers by, as a function of time.
#include "camarm/sim/line_timing.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using camarm::sim::ByteSchedule;
using camarm::sim::LineClock;
using camarm::sim::SerialLine;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

const LineClock::time_point kT0 = LineClock::time_point{} + std::chrono::seconds(100);

TEST(LineTiming, ByteTimeIsTenBitsRoundedUp) {
  const struct {
    int baudrate;
    long long ns;
  } kCases[] = {{1000000, 10000}, {57600, 173612}, {9600, 1041667}, {4000000, 2500}, {0, 0}, {-1, 0}};
  for (const auto &c : kCases) EXPECT_EQ(camarm::sim::byteTime(c.baudrate).count(), c.ns) << c.baudrate;
}

TEST(LineTiming, EachByteArrivesOneByteTimeAfterTheOneBefore) {
  const ByteSchedule schedule(kT0, microseconds(10), 14);
  EXPECT_EQ(schedule.due(0), kT0 + microseconds(10));
  EXPECT_EQ(schedule.due(13), kT0 + microseconds(140));
  EXPECT_EQ(schedule.end(), kT0 + microseconds(140));
  const struct {
    long long afterNs;
    size_t arrived;
  } kCases[] = {{-1, 0}, {0, 0}, {9999, 0}, {10000, 1}, {139999, 13}, {140000, 14}, {1000000, 14}};
  for (const auto &c : kCases) EXPECT_EQ(schedule.arrivedBy(kT0 + nanoseconds(c.afterNs)), c.arrived) << c.afterNs;
  // Without a line speed every byte is there at the start; no bytes end where they start.
  EXPECT_EQ(ByteSchedule(kT0, nanoseconds(0), 5).arrivedBy(kT0), 5u);
  EXPECT_EQ(ByteSchedule(kT0, microseconds(10), 0).end(), kT0);
}

// Batches of at least the batch's line time, never past the last byte; one byte at a time when a byte
// alone lasts longer than a batch.
TEST(LineTiming, DeliveriesComeInBatchesEndingOnAByte) {
  const struct {
    const char *what;
    long long byteNs;
    size_t count;
    size_t sent;
    long long batchNs;
    long long nextNs;
  } kCases[] = {
      {"1 Mbit/s: a status in one go", 10000, 13, 0, 500000, 130000},
      {"1 Mbit/s: a long reply in batches", 10000, 120, 0, 500000, 500000},
      {"1 Mbit/s: the batch after", 10000, 120, 50, 500000, 1000000},
      {"1 Mbit/s: the rest", 10000, 120, 100, 500000, 1200000},
      {"57600: three bytes a batch", 173612, 13, 0, 500000, 3LL * 173612},
      {"9600: byte by byte", 1041667, 13, 4, 500000, 5LL * 1041667},
      {"no line speed: at once", 0, 13, 0, 500000, 0},
  };
  for (const auto &c : kCases) {
    const ByteSchedule schedule(kT0, nanoseconds(c.byteNs), c.count);
    EXPECT_EQ(schedule.nextDelivery(c.sent, nanoseconds(c.batchNs)), kT0 + nanoseconds(c.nextNs)) << c.what;
  }
}

TEST(LineTiming, ATransferWaitsForTheLineToBeFree) {
  SerialLine line;
  const ByteSchedule first = line.send(kT0, 10, microseconds(10));
  EXPECT_EQ(first.start(), kT0);
  EXPECT_EQ(line.freeAt(), kT0 + microseconds(100));
  // Handed over while the first is on the line: after it. preview() tells without taking the line.
  EXPECT_EQ(line.preview(kT0 + microseconds(30), 5, microseconds(10)).start(), kT0 + microseconds(100));
  EXPECT_EQ(line.freeAt(), kT0 + microseconds(100));
  const ByteSchedule second = line.send(kT0 + microseconds(30), 5, microseconds(10));
  EXPECT_EQ(second.start(), kT0 + microseconds(100));
  EXPECT_EQ(second.end(), kT0 + microseconds(150));
  // Handed over once the line is idle: at once.
  EXPECT_EQ(line.send(kT0 + microseconds(400), 1, microseconds(10)).start(), kT0 + microseconds(400));
}

}  // namespace
