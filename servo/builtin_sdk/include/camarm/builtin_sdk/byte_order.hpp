// SPDX-License-Identifier: Apache-2.0
// Packing and unpacking the little-endian words of the servos' control tables, as constexpr functions
// (no macros, so that they never collide with the maker's in one program).
#ifndef CAMARM_BUILTIN_SDK_BYTE_ORDER_HPP
#define CAMARM_BUILTIN_SDK_BYTE_ORDER_HPP

#include <cstdint>

namespace camarm::builtin_sdk {

// A 16-bit word of a low and a high byte; a 32-bit word of a low and a high 16-bit word.
constexpr uint16_t makeWord(uint32_t low, uint32_t high) {
  return static_cast<uint16_t>((low & 0xFF) | ((high & 0xFF) << 8));
}
constexpr uint32_t makeDword(uint32_t low, uint32_t high) {
  return (low & 0xFFFF) | ((high & 0xFFFF) << 16);
}
constexpr uint16_t loWord(uint32_t value) {
  return static_cast<uint16_t>(value & 0xFFFF);
}
constexpr uint16_t hiWord(uint32_t value) {
  return static_cast<uint16_t>((value >> 16) & 0xFFFF);
}
constexpr uint8_t loByte(uint32_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}
constexpr uint8_t hiByte(uint32_t value) {
  return static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_BYTE_ORDER_HPP
