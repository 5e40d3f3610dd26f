// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "camarm/test_support/named_case.hpp"
#include "camarm/vision/camera_loop.hpp"

namespace camarm::vision {
namespace {

struct PacerStep {
  double startMs;  // when the frame's read begins
  double waitMs;   // when the key wait is asked for
  int expected;
};

struct PacerCase : camarm::test::NamedCase {
  float rate;
  std::vector<PacerStep> steps;
};

class Pacing : public ::testing::TestWithParam<PacerCase> {};

TEST_P(Pacing, WaitsWhatRemainsOfTheFramePeriod) {
  const PacerCase &c = GetParam();
  FramePacer pacer(c.rate);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    pacer.startFrame(c.steps[i].startMs);
    EXPECT_EQ(pacer.keyWaitMs(c.steps[i].waitMs), c.steps[i].expected) << "frame " << i;
  }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Loop, Pacing,
    ::testing::Values(
        // 30 fps: 33.3 ms per frame; 10 ms of work leave 23.
        PacerCase{"ThirtyFps", 30.0f, {{0, 10, 23}, {33.4, 40, 26}, {66.7, 66.8, 33}}},
        PacerCase{"TenFps", 10.0f, {{0, 0, 100}, {100, 150, 50}}},
        // A wait that overran is made up by the next one, so the rate holds on average.
        PacerCase{"OverrunIsMadeUp", 30.0f, {{0, 5, 28}, {38, 43, 23}, {67, 70, 30}}},
        // Work longer than the period: at least 1 ms, never 0 (which would wait for a key).
        PacerCase{"WorkLongerThanPeriodWaitsOneMs", 30.0f, {{0, 50, 1}}},
        PacerCase{"AboveThousandFpsWaitsOneMs", 2000.0f, {{0, 0, 1}, {0.5, 0.5, 1}}},
        // More than a period behind: the schedule restarts from the present, with no rush of short waits.
        PacerCase{"FarBehindRestartsTheSchedule", 30.0f, {{0, 200, 1}, {201, 205, 29}}},
        // A key pressed early ends a wait early; the next frame keeps the schedule.
        PacerCase{"EarlyKeyKeepsTheSchedule", 25.0f, {{0, 10, 30}, {12, 20, 60}}},
        PacerCase{"ZeroIsStepMode", 0.0f, {{0, 10, 0}, {500, 900, 0}}},
        PacerCase{"NegativeIsStepMode", -5.0f, {{0, 10, 0}}}, PacerCase{"NotANumberIsStepMode", kNaN, {{0, 10, 0}}},
        PacerCase{"InfiniteRateWaitsOneMs", std::numeric_limits<float>::infinity(), {{0, 0, 1}}}),
    camarm::test::caseName);

}  // namespace
}  // namespace camarm::vision
