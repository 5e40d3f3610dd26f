// SPDX-License-Identifier: Apache-2.0
// The arm of the follow loop on a ServoBus: the three joints read back in one sync read where the
// protocol has it, the goals sent in one sync write, in degrees.
#ifndef CAMARM_TOOLS_FOLLOW_SERVO_ARM_HPP
#define CAMARM_TOOLS_FOLLOW_SERVO_ARM_HPP

#include <string>

#include "camarm/ServoBus.hpp"
#include "follow_loop.hpp"

namespace camarm::follow {

class ServoArm : public Arm {
 public:
  explicit ServoArm(ServoBus &bus) : m_bus(bus) {}
  bool readJoints(Joints &degrees, std::string &failure) override;
  bool sendGoals(const Joints &degrees, std::string &failure) override;

 private:
  // "servo N: <the servo result text>" of the first servo that failed.
  std::string whichFailed() const;

  ServoBus &m_bus;
};

}  // namespace camarm::follow

#endif  // CAMARM_TOOLS_FOLLOW_SERVO_ARM_HPP
