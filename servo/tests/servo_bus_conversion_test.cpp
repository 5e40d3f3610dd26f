// SPDX-License-Identifier: Apache-2.0
// Conversions between joint values and servo commands. They touch no handler, so a bare object serves.
#include <gtest/gtest.h>
#include <camarm/ServoBus.hpp>

#include <cmath>
#include <limits>
#include <ostream>

#include "camarm/test_support/named_case.hpp"

namespace {

constexpr float kPi = 3.14159265f;
// 150 degrees in radians. Commands 0 to 1023 span -kJointLimit to +kJointLimit, so one step is
// about 0.005118 rad and angle zero falls at 511.5, between two commands.
constexpr float kJointLimit = 2.6179938f;
// The speed that maps to 1023. One command step is therefore about 42.01, which is why 43 gives 1
// in the table below and 1 gives 0.
constexpr float kMaxVelocity = 42976.988f;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Shared by the angle and the velocity table: a float goes in and an exact integer command is
// expected, with no tolerance.
struct ToCmdCase : camarm::test::NamedCase {
  float input;
  int expected;
};

class AngleToCmd : public ::testing::TestWithParam<ToCmdCase> {};

TEST_P(AngleToCmd, TruncatesWithinTheRangeAndClampsBeyondIt) {
  const ServoBus bus;
  EXPECT_EQ(bus.convertAngleToJointCmd(GetParam().input), GetParam().expected);
}

// The line is 511.5 + angle * 195.38, truncated: 1.0 gives 706.88 and so 706, and -1.0 gives
// 316.12 and so 316. Converting a float that int cannot hold is undefined in C++, so the rows for
// 1e30, infinity and NaN need the range settled before the cast.
INSTANTIATE_TEST_SUITE_P(Table, AngleToCmd,
                         ::testing::Values(ToCmdCase{"zero_truncates_511_5", 0.0f, 511},  //
                                           ToCmdCase{"upper_limit", kJointLimit, 1023},   //
                                           ToCmdCase{"lower_limit", -kJointLimit, 0},     //
                                           ToCmdCase{"one", 1.0f, 706},                   //
                                           ToCmdCase{"minus_one", -1.0f, 316},            //
                                           ToCmdCase{"pi_clamped", kPi, 1023},            //
                                           ToCmdCase{"minus_pi_clamped", -kPi, 0},        //
                                           ToCmdCase{"huge", 1e30f, 1023},                //
                                           ToCmdCase{"minus_huge", -1e30f, 0},            //
                                           ToCmdCase{"infinity", kInf, 1023},             //
                                           ToCmdCase{"minus_infinity", -kInf, 0},         //
                                           ToCmdCase{"nan_gives_centre", kNaN, 511}),
                         camarm::test::caseName);

class VelocityToCmd : public ::testing::TestWithParam<ToCmdCase> {};

TEST_P(VelocityToCmd, UsesTheServoDirectionEncoding) {
  const ServoBus bus;
  EXPECT_EQ(bus.convertJointVelocityToJointCmd(GetParam().input), GetParam().expected);
}

// Forward speeds use 0 to 1023, reverse speeds 1024 plus the magnitude: -43 gives 1024 + 1 = 1025
// and full reverse 1024 + 1023 = 2047. The sign is kept even when the magnitude truncates to 0, so
// -0.001 gives 1024, while both zeros and NaN give 0.
INSTANTIATE_TEST_SUITE_P(Table, VelocityToCmd,
                         ::testing::Values(ToCmdCase{"zero", 0.0f, 0},                             //
                                           ToCmdCase{"negative_zero", -0.0f, 0},                   //
                                           ToCmdCase{"nan_stops", kNaN, 0},                        //
                                           ToCmdCase{"one_truncates_to_zero", 1.0f, 0},            //
                                           ToCmdCase{"forty_three", 43.0f, 1},                     //
                                           ToCmdCase{"half", kMaxVelocity / 2.0f, 511},            //
                                           ToCmdCase{"full_forward", kMaxVelocity, 1023},          //
                                           ToCmdCase{"beyond_forward_clamped", 50000.0f, 1023},    //
                                           ToCmdCase{"infinity_forward", kInf, 1023},              //
                                           ToCmdCase{"tiny_reverse_barely_moves", -0.001f, 1024},  //
                                           ToCmdCase{"minus_one", -1.0f, 1024},                    //
                                           ToCmdCase{"minus_forty_three", -43.0f, 1025},           //
                                           ToCmdCase{"half_reverse", -21488.494f, 1535},           //
                                           ToCmdCase{"full_reverse", -kMaxVelocity, 2047},         //
                                           ToCmdCase{"beyond_reverse_clamped", -50000.0f, 2047},   //
                                           ToCmdCase{"infinity_reverse", -kInf, 2047}),
                         camarm::test::caseName);

struct ToAngleCase : camarm::test::NamedCase {
  int cmd;
  float expected;
};

class CmdToAngle : public ::testing::TestWithParam<ToAngleCase> {};

TEST_P(CmdToAngle, FollowsTheInverseLine) {
  const ServoBus bus;
  // The tolerance is far below the step of 0.005118 rad, so a result that is off by one command
  // fails.
  EXPECT_NEAR(bus.convertJointCmdToAngle(GetParam().cmd), GetParam().expected, 1e-6f);
}

// This direction has no clamp: 1125 continues the line to 1125 * 0.005118 - 2.618 = 3.14, beyond
// the joint limit. Only the conversion from angle to command limits the range.
INSTANTIATE_TEST_SUITE_P(Table, CmdToAngle,
                         ::testing::Values(ToAngleCase{"lowest", 0, -kJointLimit},         //
                                           ToAngleCase{"below_centre", 511, -0.0025592f},  //
                                           ToAngleCase{"above_centre", 512, 0.0025592f},   //
                                           ToAngleCase{"cmd_706", 706, 0.9955032f},        //
                                           ToAngleCase{"highest", 1023, kJointLimit},      //
                                           ToAngleCase{"beyond_not_clamped", 1125, 3.1400571f}),
                         camarm::test::caseName);

TEST(ConversionRoundTrip, TruncationLosesOneStepAtTwo) {
  const ServoBus bus;
  // Command 2 becomes an angle near -2.60776. Float rounding brings it back slightly below 2, and
  // truncation turns that into 1.
  EXPECT_EQ(bus.convertAngleToJointCmd(bus.convertJointCmdToAngle(2)), 1);
}

// Every in-range command taken to an angle and back lands on itself or one step below, never above:
// the angle side never rounds a command up.
TEST(ConversionRoundTrip, NeverGainsAStepOverTheWholeRange) {
  const ServoBus bus;
  // All 1024 commands are tried, because which of them lose a step depends on float rounding and
  // cannot be told from a few samples.
  for (int cmd = 0; cmd <= 1023; ++cmd) {
    const int back = bus.convertAngleToJointCmd(bus.convertJointCmdToAngle(cmd));
    EXPECT_TRUE(back == cmd || back == cmd - 1) << "cmd " << cmd << " came back as " << back;
  }
}

}  // namespace
