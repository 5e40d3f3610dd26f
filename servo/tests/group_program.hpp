// SPDX-License-Identifier: Apache-2.0
// A robot program's group transactions, written once in the servo maker's spelling (namespace
// dynamixel, GroupSyncWrite ... GroupBulkRead, the DXL_* and COMM_* macros) and built twice: on the
// maker's SDK (here its stand-in) and, through maker_spelling.hpp, on the built-in layer.
#ifndef CAMARM_SERVO_TESTS_GROUP_PROGRAM_HPP
#define CAMARM_SERVO_TESTS_GROUP_PROGRAM_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace camarm::test {

// What the program read back from servos 1, 2 and 3, or where it stopped.
struct GroupProgramRun {
  std::string failure;               // empty when every step succeeded
  std::vector<uint32_t> positions;   // present position of each, after the sync write of goals
  std::vector<uint32_t> bulkValues;  // LED of 1, moving speed of 2, torque limit of 3
};

// Sends the goals in one sync write, reads the present positions in one sync read, writes three
// different registers in one bulk write and reads them back in one bulk read, at 1 Mbit/s.
GroupProgramRun runGroupProgramOnMakersSdk(const std::string &device, const std::vector<uint16_t> &goals);
GroupProgramRun runGroupProgramOnBuiltInLayer(const std::string &device, const std::vector<uint16_t> &goals);

}  // namespace camarm::test

#endif  // CAMARM_SERVO_TESTS_GROUP_PROGRAM_HPP
