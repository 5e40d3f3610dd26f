// SPDX-License-Identifier: Apache-2.0
// Stand-in for the servo maker's SDK, for tests: the maker's classes with their whole interface, in the
// maker's namespace and under the maker's header and library names, behaving as the maker's release
// 4.0.5 does on Linux (faults included, as far as a test run survives them), so that the project can be
// built and tested the way a user with the maker's SDK installed builds it.
#ifndef DXL_STANDIN_DYNAMIXEL_SDK_H_
#define DXL_STANDIN_DYNAMIXEL_SDK_H_

#include "group_bulk_read.h"
#include "group_bulk_write.h"
#include "group_handler.h"
#include "group_sync_read.h"
#include "group_sync_write.h"
#include "packet_handler.h"
#include "port_handler.h"

#endif  // DXL_STANDIN_DYNAMIXEL_SDK_H_
