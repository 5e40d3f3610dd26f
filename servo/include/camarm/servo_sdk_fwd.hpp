// SPDX-License-Identifier: Apache-2.0
// The servo SDK the build chose, by declaration only: camarm::sdk::PortHandler,
// camarm::sdk::PacketHandler and the group classes name the maker's classes or those of the built-in
// layer.
#ifndef CAMARM_SERVO_SDK_FWD_HPP
#define CAMARM_SERVO_SDK_FWD_HPP

#include "camarm/servo_sdk_choice.hpp"

#if CAMARM_SERVO_SDK_MAKER
namespace dynamixel {
class PortHandler;
class PacketHandler;
class GroupSyncWrite;
class GroupSyncRead;
class GroupBulkWrite;
class GroupBulkRead;
}  // namespace dynamixel
namespace camarm::sdk {
using PortHandler = ::dynamixel::PortHandler;
using PacketHandler = ::dynamixel::PacketHandler;
using GroupSyncWrite = ::dynamixel::GroupSyncWrite;
using GroupSyncRead = ::dynamixel::GroupSyncRead;
using GroupBulkWrite = ::dynamixel::GroupBulkWrite;
using GroupBulkRead = ::dynamixel::GroupBulkRead;
}  // namespace camarm::sdk
#else
namespace camarm::builtin_sdk {
class PortHandler;
class PacketHandler;
class GroupSyncWrite;
class GroupSyncRead;
class GroupBulkWrite;
class GroupBulkRead;
}  // namespace camarm::builtin_sdk
namespace camarm::sdk {
using PortHandler = ::camarm::builtin_sdk::PortHandler;
using PacketHandler = ::camarm::builtin_sdk::PacketHandler;
using GroupSyncWrite = ::camarm::builtin_sdk::GroupSyncWrite;
using GroupSyncRead = ::camarm::builtin_sdk::GroupSyncRead;
using GroupBulkWrite = ::camarm::builtin_sdk::GroupBulkWrite;
using GroupBulkRead = ::camarm::builtin_sdk::GroupBulkRead;
}  // namespace camarm::sdk
#endif

#endif  // CAMARM_SERVO_SDK_FWD_HPP
