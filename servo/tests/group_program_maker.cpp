// SPDX-License-Identifier: Apache-2.0
// The group program on the maker's SDK (the stand-in in the built-in configurations).
// The maker's install offers both include styles; its CMake target may carry either directory.
#if __has_include(<dynamixel_sdk/dynamixel_sdk.h>)
#include <dynamixel_sdk/dynamixel_sdk.h>
#else
#include <dynamixel_sdk.h>
#endif

#include "group_program.hpp"

#include "group_program.inc"

namespace camarm::test {

GroupProgramRun runGroupProgramOnMakersSdk(const std::string &device, const std::vector<uint16_t> &goals) {
  return runGroupProgram(device, goals);
}

}  // namespace camarm::test
