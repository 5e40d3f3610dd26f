// SPDX-License-Identifier: Apache-2.0
// The group program on the built-in layer, in the maker's spelling through maker_spelling.hpp.
#include "camarm/builtin_sdk/maker_spelling.hpp"
#include "group_program.hpp"

#include "group_program.inc"

namespace camarm::test {

GroupProgramRun runGroupProgramOnBuiltInLayer(const std::string &device, const std::vector<uint16_t> &goals) {
  return runGroupProgram(device, goals);
}

}  // namespace camarm::test
