// SPDX-License-Identifier: Apache-2.0
// Opt-in: the built-in layer under the maker's spelling, for a program written against the maker's SDK
// (dynamixel::PortHandler, dynamixel::GroupSyncRead, COMM_SUCCESS, DXL_MAKEWORD, INST_SYNC_READ,
// MAX_ID, ...) that should run on the layer without edits beyond its includes. `dynamixel` becomes a
// namespace alias of camarm::builtin_sdk and the maker's macro names are defined, so a file that
// includes this header cannot also include the maker's headers (that is a compile error, not a silent
// mix). Other files of the same program may use the maker's SDK: the layer's classes keep their own
// names in the objects, so nothing is defined twice.
#ifndef CAMARM_BUILTIN_SDK_MAKER_SPELLING_HPP
#define CAMARM_BUILTIN_SDK_MAKER_SPELLING_HPP

#ifdef COMM_SUCCESS
#error "the maker's SDK headers are included in this file: use them, or this header, not both"
#endif

#include "camarm/builtin_sdk/builtin_sdk.hpp"

namespace dynamixel = ::camarm::builtin_sdk;

// Parenthesised, as the maker's are.
#define COMM_SUCCESS (0)
#define COMM_PORT_BUSY (-1000)
#define COMM_TX_FAIL (-1001)
#define COMM_RX_FAIL (-1002)
#define COMM_TX_ERROR (-2000)
#define COMM_RX_WAITING (-3000)
#define COMM_RX_TIMEOUT (-3001)
#define COMM_RX_CORRUPT (-3002)
#define COMM_NOT_AVAILABLE (-9000)

#define BROADCAST_ID (::camarm::builtin_sdk::kBroadcastId)
#define MAX_ID (::camarm::builtin_sdk::kMaxId)
#define INST_SYNC_READ (::camarm::builtin_sdk::kInstSyncRead)
#define INST_SYNC_WRITE (::camarm::builtin_sdk::kInstSyncWrite)
#define INST_BULK_READ (::camarm::builtin_sdk::kInstBulkRead)
#define INST_BULK_WRITE (::camarm::builtin_sdk::kInstBulkWrite)

#define DXL_MAKEWORD(a, b) (::camarm::builtin_sdk::makeWord((a), (b)))
#define DXL_MAKEDWORD(a, b) (::camarm::builtin_sdk::makeDword((a), (b)))
#define DXL_LOWORD(l) (::camarm::builtin_sdk::loWord(l))
#define DXL_HIWORD(l) (::camarm::builtin_sdk::hiWord(l))
#define DXL_LOBYTE(w) (::camarm::builtin_sdk::loByte(w))
#define DXL_HIBYTE(w) (::camarm::builtin_sdk::hiByte(w))

static_assert(COMM_SUCCESS == ::camarm::builtin_sdk::kCommSuccess &&
                  COMM_PORT_BUSY == ::camarm::builtin_sdk::kCommPortBusy &&
                  COMM_TX_FAIL == ::camarm::builtin_sdk::kCommTxFail &&
                  COMM_RX_FAIL == ::camarm::builtin_sdk::kCommRxFail &&
                  COMM_TX_ERROR == ::camarm::builtin_sdk::kCommTxError &&
                  COMM_RX_WAITING == ::camarm::builtin_sdk::kCommRxWaiting &&
                  COMM_RX_TIMEOUT == ::camarm::builtin_sdk::kCommRxTimeout &&
                  COMM_RX_CORRUPT == ::camarm::builtin_sdk::kCommRxCorrupt &&
                  COMM_NOT_AVAILABLE == ::camarm::builtin_sdk::kCommNotAvailable,
              "the maker's spelling has other result codes than the layer");

#endif  // CAMARM_BUILTIN_SDK_MAKER_SPELLING_HPP
