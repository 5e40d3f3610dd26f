// SPDX-License-Identifier: Apache-2.0
// The project's own implementation of the servo SDK interface: the same port, packet and group classes,
// result codes and byte helpers as the servo maker's SDK, under names of its own, so that a program may
// link it together with the maker's SDK. Code that should work with whichever SDK the build chose
// includes <camarm/servo_sdk.hpp> instead; a program written in the maker's spelling may include
// <camarm/builtin_sdk/maker_spelling.hpp>.
#ifndef CAMARM_BUILTIN_SDK_BUILTIN_SDK_HPP
#define CAMARM_BUILTIN_SDK_BUILTIN_SDK_HPP

#include "camarm/builtin_sdk/byte_order.hpp"
#include "camarm/builtin_sdk/group_bulk_read.hpp"
#include "camarm/builtin_sdk/group_bulk_write.hpp"
#include "camarm/builtin_sdk/group_handler.hpp"
#include "camarm/builtin_sdk/group_sync_read.hpp"
#include "camarm/builtin_sdk/group_sync_write.hpp"
#include "camarm/builtin_sdk/packet_handler.hpp"
#include "camarm/builtin_sdk/port_handler.hpp"
#include "camarm/builtin_sdk/result_codes.hpp"

#endif  // CAMARM_BUILTIN_SDK_BUILTIN_SDK_HPP
