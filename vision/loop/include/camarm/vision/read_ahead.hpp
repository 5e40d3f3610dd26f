// SPDX-License-Identifier: Apache-2.0
// Reading a file source one frame ahead: its next frame is read and decoded on a thread of its own
// while the caller works on the current one.
#ifndef CAMARM_VISION_READ_AHEAD_HPP
#define CAMARM_VISION_READ_AHEAD_HPP

#include <functional>
#include <memory>
#include <ostream>

#include "camarm/vision/frame_source.hpp"

namespace camarm::vision {

// Makes a source with the log stream it is given; null when it cannot be opened.
using SourceOpener = std::function<std::unique_ptr<FrameSource>(std::ostream &log)>;

// Opens a source through `open` and reads it one frame ahead. The reads give the frames, the failures
// and the exceptions of the source itself in the same order. What the source writes to its log while
// it opens reaches `log` before this returns, and what it writes during a read reaches `log` when that
// read's frame is handed out, so the lines keep their place among the caller's own. Null when `open`
// gives null.
std::unique_ptr<FrameSource> openReadAhead(const SourceOpener &open, std::ostream &log);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_READ_AHEAD_HPP
