// SPDX-License-Identifier: Apache-2.0
// The joint-state file of a simulated chain: one line "ID POSITION" per servo, by ascending ID, written
// beside the file and renamed over it, so that a reader never sees half of it.
#ifndef CAMARM_SIM_JOINT_STATE_FILE_HPP
#define CAMARM_SIM_JOINT_STATE_FILE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace camarm::sim {

// False when the file could not be written (the old one, if any, stays).
bool writeJointStateFile(const std::string &path, const std::vector<uint8_t> &ids,
                         const std::vector<uint16_t> &positions);

}  // namespace camarm::sim

#endif  // CAMARM_SIM_JOINT_STATE_FILE_HPP
