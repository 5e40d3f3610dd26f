// SPDX-License-Identifier: Apache-2.0
#include "camarm/sim/joint_state_file.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace camarm::sim {

bool writeJointStateFile(const std::string &path, const std::vector<uint8_t> &ids,
                         const std::vector<uint16_t> &positions) {
  std::ostringstream text;
  // Pairs stop at the shorter vector, so a surplus ID or position is dropped.
  for (size_t i = 0; i < ids.size() && i < positions.size(); ++i) {
    text << static_cast<int>(ids[i]) << ' ' << positions[i] << '\n';
  }
  // The text goes to a sibling file first, which leaves the old file at `path` until the rename
  // replaces it.
  const std::string temporary = path + ".new";
  {
    // The inner block ends the stream's life, which flushes and closes it before the rename.
    std::ofstream out(temporary, std::ios::trunc);
    out << text.str();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace camarm::sim
