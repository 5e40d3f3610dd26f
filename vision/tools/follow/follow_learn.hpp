// SPDX-License-Identifier: Apache-2.0
// Measuring the image Jacobian: joint 1 is turned by a small angle and back, then joint 2, while the
// object's centre is watched. The picture is taken before, during and after each probe, and the probe's
// shift counted from the mean of before and after, so that an object moving steadily on its own does not
// count as the joint's effect, and divided by the angle the joint reports it reached.
#ifndef CAMARM_TOOLS_FOLLOW_FOLLOW_LEARN_HPP
#define CAMARM_TOOLS_FOLLOW_FOLLOW_LEARN_HPP

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "follow_loop.hpp"

namespace camarm::follow {

struct LearnOutcome {
  bool learned = false;
  cv::Matx22d jacobian{0, 0, 0, 0};  // pixels per degree
  std::string reason;                // why not, when not learned
};

// `settledCentre` waits until the arm has reached its goals and returns the object's centre then, or
// nothing when the object is not seen. A joint whose probe of `probeDegrees` shifts the centre by
// less than `minPixels` is refused, as is one that turns less than half the probe and a Jacobian that
// cannot be inverted. The arm is back at its
// starting position afterwards, learned or not, as far as it answers.
LearnOutcome learnJacobian(Arm &arm, const std::function<std::optional<cv::Point2d>()> &settledCentre,
                           double probeDegrees, double minPixels);

}  // namespace camarm::follow

#endif  // CAMARM_TOOLS_FOLLOW_FOLLOW_LEARN_HPP
