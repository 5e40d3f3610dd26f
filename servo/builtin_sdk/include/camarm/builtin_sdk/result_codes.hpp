// SPDX-License-Identifier: Apache-2.0
// Result codes, IDs and group instruction codes of the built-in servo SDK layer. The values are those of
// the maker's SDK; the names are constants, not macros, so that they never collide with the maker's
// macros in one program.
#ifndef CAMARM_BUILTIN_SDK_RESULT_CODES_HPP
#define CAMARM_BUILTIN_SDK_RESULT_CODES_HPP

#include <cstdint>

namespace camarm::builtin_sdk {

constexpr int kCommSuccess = 0;
constexpr int kCommPortBusy = -1000;
constexpr int kCommTxFail = -1001;
constexpr int kCommRxFail = -1002;
constexpr int kCommTxError = -2000;
constexpr int kCommRxWaiting = -3000;
constexpr int kCommRxTimeout = -3001;
constexpr int kCommRxCorrupt = -3002;
constexpr int kCommNotAvailable = -9000;

constexpr uint8_t kBroadcastId = 0xFE;
constexpr uint8_t kMaxId = 0xFC;

// The group instructions, sent to kBroadcastId.
constexpr uint8_t kInstSyncRead = 0x82;
constexpr uint8_t kInstSyncWrite = 0x83;
constexpr uint8_t kInstBulkRead = 0x92;
constexpr uint8_t kInstBulkWrite = 0x93;

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_RESULT_CODES_HPP
