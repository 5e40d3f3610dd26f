// SPDX-License-Identifier: Apache-2.0
// The atomic save with the choice of temporary file open, for tests of the path that file systems
// without unnamed files take.
#ifndef CAMARM_PARAMS_ATOMIC_SAVE_HPP
#define CAMARM_PARAMS_ATOMIC_SAVE_HPP

#include <string>

#include "camarm/param_file.hpp"

namespace camarm::detail {

enum class TemporaryFile { UnnamedWherePossible, Named };

FileResult saveParameterFile(const std::string &path, const DocumentWriter &write, TemporaryFile temporary);

}  // namespace camarm::detail

#endif  // CAMARM_PARAMS_ATOMIC_SAVE_HPP
