// SPDX-License-Identifier: Apache-2.0
#include "camarm/servo_cli/numbers.hpp"

namespace camarm::servo_cli {

// Digit by digit rather than through strtoull, which also takes a sign (wrapping a negative number
// round), leading blanks and, in base 16, a second "0x" of its own.
bool parseNumber(const std::string &text, unsigned long long maximum, unsigned long long &value) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t first = hex ? 2 : 0;
  if (text.size() == first) return false;
  const unsigned base = hex ? 16 : 10;
  unsigned long long number = 0;
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Checked against the maximum at every digit, so that no number wraps round on the way.
    if (digit > maximum || number > (maximum - digit) / base) return false;
    number = number * base + digit;
  }
  value = number;
  return true;
}

bool parseServoId(const std::string &text, uint8_t &id) {
  unsigned long long value = 0;
  if (!parseNumber(text, kMaxServoId, value)) return false;
  id = static_cast<uint8_t>(value);
  return true;
}

bool parseBaudRate(const std::string &text, int &rate) {
  unsigned long long value = 0;
  if (!parseNumber(text, kMaxBaudRate, value) || value == 0) return false;
  rate = static_cast<int>(value);
  return true;
}

bool parseProtocol(const std::string &text, float &version) {
  if (text != "1.0" && text != "2.0" && text != "1" && text != "2") return false;
  version = text[0] == '1' ? 1.0f : 2.0f;
  return true;
}

}  // namespace camarm::servo_cli
