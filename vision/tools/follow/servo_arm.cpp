// SPDX-License-Identifier: Apache-2.0
#include "servo_arm.hpp"

#include <cmath>
#include <vector>

namespace camarm::follow {

namespace {

// Converts between the degrees of the follow loop and the radians of the bus, and turns a failed
// transfer into a text that names a servo.
constexpr double kDegreesPerRadian = 180.0 / M_PI;

}  // namespace

// Goes through the ids in order, so of several failed servos the lowest is named; the general text
// is for a failure that left no servo a text.
std::string ServoArm::whichFailed() const {
  for (int id = 1; id <= 3; ++id) {
    const std::string text = m_bus.lastResultText(id);
    if (!text.empty()) return "servo " + std::to_string(id) + ": " + text;
  }
  return "the bus did not answer";
}

bool ServoArm::readJoints(Joints &degrees, std::string &failure) {
  std::vector<float> angles;
  // The size is checked because the loop below reads three angles; on failure degrees stays
  // untouched.
  if (!m_bus.syncReadCurrentJointPosition(angles) || angles.size() != 3) {
    failure = whichFailed();
    return false;
  }
  for (int j = 0; j < 3; ++j) degrees[j] = angles[j] * kDegreesPerRadian;
  return true;
}

bool ServoArm::sendGoals(const Joints &degrees, std::string &failure) {
  std::vector<float> angles(3);
  for (int j = 0; j < 3; ++j) angles[j] = static_cast<float>(degrees[j] / kDegreesPerRadian);
  if (m_bus.syncSendTargetJointPosition(angles)) return true;
  failure = whichFailed();
  return false;
}

}  // namespace camarm::follow
