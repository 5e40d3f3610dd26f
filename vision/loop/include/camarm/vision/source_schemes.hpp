// SPDX-License-Identifier: Apache-2.0
// Frame sources a program adds beside cameras and files: a source argument that starts with a
// registered "SCHEME:" is opened by that scheme's function with the rest of the argument. Nothing is
// registered unless a program does so; the tools that register nothing open every argument as before.
#ifndef CAMARM_VISION_SOURCE_SCHEMES_HPP
#define CAMARM_VISION_SOURCE_SCHEMES_HPP

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

// Null, after an [ERROR] line on `log`, when the source cannot be opened.
using SchemeOpener =
    std::function<std::unique_ptr<FrameSource>(const std::string &rest, Resolution resolution, std::ostream &log)>;

// `scheme` without the colon. A later registration of the same scheme replaces the earlier one.
void registerSourceScheme(const std::string &scheme, SchemeOpener opener);

// The source when `text` starts with a registered scheme and its colon; false otherwise.
bool openSchemeSource(const std::string &text, Resolution resolution, std::ostream &log,
                      std::unique_ptr<FrameSource> &source);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_SOURCE_SCHEMES_HPP
