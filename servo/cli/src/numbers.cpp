// SPDX-License-Identifier: Apache-2.0
#include "camarm/servo_cli/numbers.hpp"

#include <cerrno>
#include <cstdlib>

namespace camarm::servo_cli {

bool parseNumber(const std::string &text, unsigned long long maximum, unsigned long long &value) {
  // strtoull would take a sign (and wrap a negative number round) and skip blanks.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char *end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  return errno == 0 && *end == '\0' && value <= maximum;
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
