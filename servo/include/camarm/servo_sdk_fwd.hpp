// SPDX-License-Identifier: Apache-2.0
// The servo SDK the build chose, by declaration only: camarm::sdk::PortHandler and
// camarm::sdk::PacketHandler name the maker's classes or those of the built-in layer.
#ifndef CAMARM_SERVO_SDK_FWD_HPP
#define CAMARM_SERVO_SDK_FWD_HPP

#include "camarm/servo_sdk_choice.hpp"

#if CAMARM_SERVO_SDK_MAKER
namespace dynamixel {
class PortHandler;
class PacketHandler;
}  // namespace dynamixel
namespace camarm::sdk {
using PortHandler = ::dynamixel::PortHandler;
using PacketHandler = ::dynamixel::PacketHandler;
}  // namespace camarm::sdk
#else
namespace camarm::builtin_sdk {
class PortHandler;
class PacketHandler;
}  // namespace camarm::builtin_sdk
namespace camarm::sdk {
using PortHandler = ::camarm::builtin_sdk::PortHandler;
using PacketHandler = ::camarm::builtin_sdk::PacketHandler;
}  // namespace camarm::sdk
#endif

#endif  // CAMARM_SERVO_SDK_FWD_HPP
