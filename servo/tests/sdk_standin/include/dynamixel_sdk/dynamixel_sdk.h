// SPDX-License-Identifier: Apache-2.0
// Stand-in for the servo maker's SDK, for tests: the maker's two classes with their whole interface,
// in the maker's namespace and under the maker's header and library names, so that the project can be
// built and tested the way a user with the maker's SDK installed builds it. Behaviour comes from the
// project's built-in layer.
#ifndef DXL_STANDIN_DYNAMIXEL_SDK_H_
#define DXL_STANDIN_DYNAMIXEL_SDK_H_

#include "packet_handler.h"
#include "port_handler.h"

#endif  // DXL_STANDIN_DYNAMIXEL_SDK_H_
