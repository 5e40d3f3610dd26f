// SPDX-License-Identifier: Apache-2.0
// The servo SDK the build chose, under one name. Code that should work with either SDK (the maker's
// or the built-in layer) includes this header and uses camarm::sdk::PortHandler,
// camarm::sdk::PacketHandler, the group classes (camarm::sdk::GroupSyncRead, ...), the result codes,
// instruction codes and byte helpers below; they have the same values in both SDKs.
#ifndef CAMARM_SERVO_SDK_HPP
#define CAMARM_SERVO_SDK_HPP

#include <cstdint>

#include "camarm/servo_sdk_fwd.hpp"

#if CAMARM_SERVO_SDK_MAKER
// The maker's install offers both include styles; its CMake target may carry either directory.
#if __has_include(<dynamixel_sdk/dynamixel_sdk.h>)
#include <dynamixel_sdk/dynamixel_sdk.h>
#else
#include <dynamixel_sdk.h>
#endif
#else
#include "camarm/builtin_sdk/builtin_sdk.hpp"
#endif

namespace camarm::sdk {

constexpr int kCommSuccess = 0;
constexpr int kCommPortBusy = -1000;
constexpr int kCommTxFail = -1001;
constexpr int kCommRxFail = -1002;
constexpr int kCommTxError = -2000;
constexpr int kCommRxWaiting = -3000;
constexpr int kCommRxTimeout = -3001;
constexpr int kCommRxCorrupt = -3002;
constexpr int kCommNotAvailable = -9000;
constexpr std::uint8_t kBroadcastId = 0xFE;
constexpr std::uint8_t kMaxId = 0xFC;
constexpr std::uint8_t kInstSyncRead = 0x82;
constexpr std::uint8_t kInstSyncWrite = 0x83;
constexpr std::uint8_t kInstBulkRead = 0x92;
constexpr std::uint8_t kInstBulkWrite = 0x93;

// The chosen SDK's byte helpers: makeWord(low, high), makeDword(lowWord, highWord), loWord, hiWord,
// loByte, hiByte.
#if CAMARM_SERVO_SDK_MAKER
constexpr std::uint16_t makeWord(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::uint16_t>(DXL_MAKEWORD(low, high));
}
constexpr std::uint32_t makeDword(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::uint32_t>(DXL_MAKEDWORD(low, high));
}
constexpr std::uint16_t loWord(std::uint32_t value) {
  return static_cast<std::uint16_t>(DXL_LOWORD(value));
}
constexpr std::uint16_t hiWord(std::uint32_t value) {
  return static_cast<std::uint16_t>(DXL_HIWORD(value));
}
constexpr std::uint8_t loByte(std::uint32_t value) {
  return static_cast<std::uint8_t>(DXL_LOBYTE(value));
}
constexpr std::uint8_t hiByte(std::uint32_t value) {
  return static_cast<std::uint8_t>(DXL_HIBYTE(value));
}
#else
using ::camarm::builtin_sdk::hiByte;
using ::camarm::builtin_sdk::hiWord;
using ::camarm::builtin_sdk::loByte;
using ::camarm::builtin_sdk::loWord;
using ::camarm::builtin_sdk::makeDword;
using ::camarm::builtin_sdk::makeWord;
#endif

// "maker" or "built-in", for messages.
constexpr const char *kName = CAMARM_SERVO_SDK_MAKER ? "maker" : "built-in";

#if CAMARM_SERVO_SDK_MAKER
static_assert(kCommSuccess == COMM_SUCCESS && kCommPortBusy == COMM_PORT_BUSY && kCommTxFail == COMM_TX_FAIL &&
                  kCommRxFail == COMM_RX_FAIL && kCommTxError == COMM_TX_ERROR && kCommRxWaiting == COMM_RX_WAITING &&
                  kCommRxTimeout == COMM_RX_TIMEOUT && kCommRxCorrupt == COMM_RX_CORRUPT &&
                  kCommNotAvailable == COMM_NOT_AVAILABLE && kBroadcastId == BROADCAST_ID,
              "the maker's SDK has other result codes");
static_assert(kMaxId == MAX_ID && kInstSyncRead == INST_SYNC_READ && kInstSyncWrite == INST_SYNC_WRITE &&
                  kInstBulkRead == INST_BULK_READ && kInstBulkWrite == INST_BULK_WRITE,
              "the maker's SDK has other instruction codes");
#else
static_assert(kCommSuccess == builtin_sdk::kCommSuccess && kCommPortBusy == builtin_sdk::kCommPortBusy &&
                  kCommTxFail == builtin_sdk::kCommTxFail && kCommRxFail == builtin_sdk::kCommRxFail &&
                  kCommTxError == builtin_sdk::kCommTxError && kCommRxWaiting == builtin_sdk::kCommRxWaiting &&
                  kCommRxTimeout == builtin_sdk::kCommRxTimeout && kCommRxCorrupt == builtin_sdk::kCommRxCorrupt &&
                  kCommNotAvailable == builtin_sdk::kCommNotAvailable && kBroadcastId == builtin_sdk::kBroadcastId,
              "the built-in layer has other result codes");
static_assert(kMaxId == builtin_sdk::kMaxId && kInstSyncRead == builtin_sdk::kInstSyncRead &&
                  kInstSyncWrite == builtin_sdk::kInstSyncWrite && kInstBulkRead == builtin_sdk::kInstBulkRead &&
                  kInstBulkWrite == builtin_sdk::kInstBulkWrite,
              "the built-in layer has other instruction codes");
#endif

}  // namespace camarm::sdk

#endif  // CAMARM_SERVO_SDK_HPP
