// SPDX-License-Identifier: Apache-2.0
#include "follow_learn.hpp"

#include <cmath>
#include <cstdio>

namespace camarm::follow {

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// `learned` keeps its initial false and the Jacobian its zeros, so columns already measured are
// not handed out.
LearnOutcome refused(std::string reason) {
  LearnOutcome outcome;
  outcome.reason = std::move(reason);
  return outcome;
}

}  // namespace

LearnOutcome learnJacobian(Arm &arm, const std::function<std::optional<cv::Point2d>()> &settledCentre,
                           double probeDegrees, double minPixels) {
  std::string failure;
  Joints start{};
  if (!arm.readJoints(start, failure)) return refused("the arm does not answer: " + failure);
  // The pose just read becomes the goal, so that the arm is not still on its way to an older goal
  // while the first centre is taken.
  if (!arm.sendGoals(start, failure)) return refused("the arm does not answer: " + failure);
  LearnOutcome outcome;
  for (int j = 0; j < 2; ++j) {
    const std::string joint = "joint " + std::to_string(j + 1);
    const std::optional<cv::Point2d> before = settledCentre();
    Joints probe = start;
    // One joint at a time, so that the shift belongs to column j alone.
    probe[j] += probeDegrees;
    if (!arm.sendGoals(probe, failure)) return refused("the arm does not answer: " + failure);
    const std::optional<cv::Point2d> during = settledCentre();
    // The joint's own reading of how far it went: a servo reaches a goal to its resolution only.
    Joints reached{};
    if (!arm.readJoints(reached, failure)) return refused("the arm does not answer: " + failure);
    // Sent back before the checks below, so that a refusal there leaves the arm already returning.
    if (!arm.sendGoals(start, failure)) return refused("the arm does not answer: " + failure);
    const std::optional<cv::Point2d> after = settledCentre();
    if (!before || !during || !after) return refused("the object is not seen while " + joint + " is probed");
    // Before (320, 240), after (324, 240) and during (362, 240): the mean is (322, 240) and the
    // shift (40, 0). With 4 degrees turned, the column is (10, 0) pixels per degree.
    const cv::Point2d shift = *during - (*before + *after) * 0.5;
    if (cv::norm(shift) < minPixels) {
      return refused(joint + " barely moves the object: " + number(cv::norm(shift)) + " pixels for " +
                     number(probeDegrees) + " degrees");
    }
    const double turned = reached[j] - start[j];
    // For a 4 degree probe, less than 2 degrees is refused. This also keeps the divisor below away
    // from zero.
    if (std::abs(turned) < 0.5 * probeDegrees) {
      return refused(joint + " did not turn: " + number(turned) + " of " + number(probeDegrees) + " degrees");
    }
    outcome.jacobian(0, j) = shift.x / turned;
    outcome.jacobian(1, j) = shift.y / turned;
  }
  // Columns such as (10, 0) and (20, 0) have determinant 0: neither joint could correct a vertical
  // error.
  if (!invertible(outcome.jacobian)) return refused("joints 1 and 2 move the object along the same line");
  outcome.learned = true;
  return outcome;
}

}  // namespace camarm::follow
