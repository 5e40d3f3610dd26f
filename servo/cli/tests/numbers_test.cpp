// SPDX-License-Identifier: Apache-2.0
// Numbers on the servo programs' command lines: plain decimal, or hexadecimal after one 0x, in range;
// everything else that a C library conversion would take (a sign, blanks, a second prefix, a number
// that wraps round) is refused.
#include <gtest/gtest.h>

#include <string>

#include "camarm/servo_cli/numbers.hpp"
#include "camarm/test_support/named_case.hpp"

namespace {

using camarm::servo_cli::parseNumber;

// All bits set, the largest unsigned long long: with it as the maximum, a number is refused for
// size only when it does not fit the type.
constexpr unsigned long long kAny = ~0ULL;

// The table below fills the entries by position, the base first, so the order of the fields
// matters.
struct NumberCase : camarm::test::NamedCase {
  const char *text;
  unsigned long long maximum;
  bool accepted;
  // Not compared for a refused text; the table puts 0 there.
  unsigned long long value;  // when accepted
};

class Number : public testing::TestWithParam<NumberCase> {};

TEST_P(Number, IsReadWholeOrRefused) {
  const NumberCase &c = GetParam();
  // A value no accepted case expects, so that the second check shows whether a refusal left the
  // output as it was.
  unsigned long long value = 12345;
  EXPECT_EQ(parseNumber(c.text, c.maximum, value), c.accepted) << "'" << c.text << "'";
  EXPECT_EQ(value, c.accepted ? c.value : 12345) << "'" << c.text << "'";
}

// The limits are traced through the check parseNumber makes at each digit. "9" with maximum 4
// stops at digit > maximum, before maximum - digit could wrap. For kAny, a last digit of 5 still
// fits after 1844674407370955161, while 6 lowers the bound to 1844674407370955160 and is refused.
// 18446744073709551617 would wrap to 1, which is within 252, but is refused at its fourth digit,
// since 184 > (252 - 4) / 10 = 24.
INSTANTIATE_TEST_SUITE_P(
    Texts, Number,
    testing::Values(
        NumberCase{"Decimal", "252", 252, true, 252}, NumberCase{"Zero", "0", 252, true, 0},
        NumberCase{"LeadingZeros", "007", 252, true, 7}, NumberCase{"Hex", "0x2bc", 1023, true, 700},
        NumberCase{"HexCapitals", "0X2BC", 1023, true, 700}, NumberCase{"HexZero", "0x0", 252, true, 0},
        NumberCase{"LargestOfAll", "18446744073709551615", kAny, true, kAny},
        NumberCase{"LargestOfAllInHex", "0xFFFFFFFFFFFFFFFF", kAny, true, kAny},
        NumberCase{"AboveTheMaximum", "253", 252, false, 0}, NumberCase{"HexAboveTheMaximum", "0xFD", 252, false, 0},
        NumberCase{"DigitAboveAMaximumBelowTen", "9", 4, false, 0},
        NumberCase{"WrapsRound", "18446744073709551616", kAny, false, 0},
        NumberCase{"HexWrapsRound", "0x10000000000000001", kAny, false, 0},
        NumberCase{"WrapsRoundToAnInRangeNumber", "18446744073709551617", 252, false, 0},
        NumberCase{"Empty", "", 252, false, 0}, NumberCase{"PrefixAlone", "0x", 252, false, 0},
        NumberCase{"SecondPrefix", "0x0x1", 252, false, 0}, NumberCase{"SignAfterPrefix", "0x+1", 252, false, 0},
        NumberCase{"NegativeAfterPrefix", "0x-FFFFFFFFFFFFFFFF", kAny, false, 0},
        NumberCase{"Minus", "-1", kAny, false, 0}, NumberCase{"Plus", "+1", 252, false, 0},
        NumberCase{"LeadingBlank", " 1", 252, false, 0}, NumberCase{"LeadingTab", "\t1", 252, false, 0},
        NumberCase{"BlankAfterPrefix", "0x 1", 252, false, 0}, NumberCase{"TrailingBlank", "1 ", 252, false, 0},
        NumberCase{"HexDigitsWithoutPrefix", "2bc", kAny, false, 0}, NumberCase{"DecimalPoint", "1.0", 252, false, 0},
        NumberCase{"Exponent", "1e3", kAny, false, 0}, NumberCase{"OctalLooking", "0o7", 252, false, 0},
        NumberCase{"LetterPastF", "0x1g", 252, false, 0}),
    camarm::test::caseName);

// The ID and baud-rate readers take the same forms and add their own ranges.
TEST(ServoId, TakesZeroTo252) {
  uint8_t id = 0;
  EXPECT_TRUE(camarm::servo_cli::parseServoId("0xfc", id));
  EXPECT_EQ(id, 252);
  // 256 would become 0 if it were narrowed to uint8_t unchecked; "-0" is refused for its sign,
  // although 0 is a valid ID.
  for (const char *text : {"253", "0x0x1", "0x+1", "-0", "256"}) {
    EXPECT_FALSE(camarm::servo_cli::parseServoId(text, id)) << text;
  }
}

TEST(BaudRate, TakesOneToTheMaximum) {
  int rate = 0;
  EXPECT_TRUE(camarm::servo_cli::parseBaudRate("100000000", rate));
  EXPECT_EQ(rate, 100000000);
  // Zero passes parseNumber and is refused by parseBaudRate itself, in either base. 4294967297 is
  // 2^32 + 1, which would come out as 1 if cut to 32 bits.
  for (const char *text : {"0", "0x0", "100000001", "0x+F4240", "4294967297"}) {
    EXPECT_FALSE(camarm::servo_cli::parseBaudRate(text, rate)) << text;
  }
}

}  // namespace
