// SPDX-License-Identifier: Apache-2.0
// How the servo programs' command lines write numbers: plain decimal digits, or hexadecimal digits
// after one 0x, the whole argument being the number (no sign, no blank, no second prefix), and the
// servo IDs, baud rates and protocol versions built on that.
#ifndef CAMARM_SERVO_CLI_NUMBERS_HPP
#define CAMARM_SERVO_CLI_NUMBERS_HPP

#include <cstdint>
#include <string>

namespace camarm::servo_cli {

// The highest ID a servo can have; 253 and above are the protocol's own.
constexpr unsigned kMaxServoId = 252;
// The highest baud rate the programs take, in bit/s: well beyond any adapter.
constexpr unsigned long long kMaxBaudRate = 100000000;

// False when `text` is not a number of at most `maximum`; `value` is left as it was then.
bool parseNumber(const std::string &text, unsigned long long maximum, unsigned long long &value);
// 0 to kMaxServoId.
bool parseServoId(const std::string &text, uint8_t &id);
// 1 to kMaxBaudRate bit/s.
bool parseBaudRate(const std::string &text, int &rate);
// "1.0" or "2.0" (or "1", "2").
bool parseProtocol(const std::string &text, float &version);

}  // namespace camarm::servo_cli

#endif  // CAMARM_SERVO_CLI_NUMBERS_HPP
