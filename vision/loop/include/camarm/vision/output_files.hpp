// SPDX-License-Identifier: Apache-2.0
// The files a tool writes at the end of a long run (the calibrations, DisparityTune's settings): checked
// before the run, so that its work is not lost to a typing error in a path, and the save reported as
// every tool reports it.
#ifndef CAMARM_VISION_OUTPUT_FILES_HPP
#define CAMARM_VISION_OUTPUT_FILES_HPP

#include <ostream>
#include <string>

#include <camarm/param_file.hpp>

namespace camarm::vision {

// Whether the file can be created or replaced: a file name in a directory that exists and is
// writable, and no existing file the save would refuse (one without any write bit is refused for root
// too). False after an [ERROR] line saying why.
bool canCreateOutputFile(const std::string &path, std::ostream &out);

// The save's line naming the file, or on failure that line and the reason on a line of its own.
bool reportSave(const camarm::FileResult &result, const char *what, const std::string &path, std::ostream &out);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_OUTPUT_FILES_HPP
