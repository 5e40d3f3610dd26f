// SPDX-License-Identifier: Apache-2.0
// The loop that keeps the coloured object at a set point of the picture by turning joints 1 (pan) and
// 2 (tilt), apart from any camera or bus: each frame it reads the joints back, turns the picture error
// into a step of the two joints through the inverse of the image Jacobian, and sends the new goals.
//
//   step = -gain x J^-1 x (centre - set point), each joint's step kept within +-maxStep degrees, the
//   goal (present + step) within the joint's angle limits; no step inside the dead band (pixels).
//
// Joint 3 gets its present position as goal. The object unseen for more than `lostFrames` frames in a
// row: no new goals, so the arm holds at the last ones. A joint read or goal write that fails: the loop
// sends nothing more that frame, says which servo failed and why (once per failure, not per frame),
// and from then on tries the bus only every `retryFrames` frames until it answers again.
#ifndef CAMARM_TOOLS_FOLLOW_FOLLOW_LOOP_HPP
#define CAMARM_TOOLS_FOLLOW_FOLLOW_LOOP_HPP

#include <array>
#include <string>

#include <opencv2/core.hpp>

namespace camarm::follow {

using Joints = std::array<double, 3>;  // degrees, joints 1, 2, 3

// The arm as the loop sees it. On a failure, `failure` says which servo and why.
class Arm {
 public:
  virtual ~Arm() = default;
  virtual bool readJoints(Joints &degrees, std::string &failure) = 0;
  virtual bool sendGoals(const Joints &degrees, std::string &failure) = 0;
};

struct ControlSettings {
  cv::Matx22d jacobian{1, 0, 0, 1};  // pixels per degree; column j: joint j+1
  double gain = 0.5;
  double deadBand = 1.0;                                            // pixels
  double maxStep = 2.0;                                             // degrees per frame
  std::array<double, 2> lowLimit{-150, -150}, highLimit{150, 150};  // degrees, joints 1 and 2
  int lostFrames = 5;
  int retryFrames = 10;
};

// False when J cannot be inverted (a joint that does not move the picture, or two that move it alike).
bool invertible(const cv::Matx22d &jacobian);

// The step of joints 1 and 2 for a picture error, before the joint limits.
cv::Vec2d controlStep(const ControlSettings &settings, const cv::Vec2d &errorPixels);

// What one frame did.
struct FrameReport {
  bool readOk = false;  // the joints were read back this frame
  bool goalsSent = false;
  Joints present{};       // as read (when readOk)
  Joints goals{};         // as sent (when goalsSent)
  cv::Vec2d error{0, 0};  // centre - set point (when found)
  std::string message;    // a line to print, "" when there is nothing new to say
};

class FollowLoop {
 public:
  FollowLoop(Arm &arm, const ControlSettings &settings, cv::Point2d setPoint);

  FrameReport frame(bool found, cv::Point2d centre);
  // The arm stops where it is: the present positions become the goals. False when it could not be done.
  bool stop(std::string &failure);

 private:
  bool busDue();

  Arm &m_arm;
  ControlSettings m_settings;
  cv::Point2d m_setPoint;
  int m_iLostFor = 0;
  int m_iFailedFrames = 0;  // frames since the bus first failed; 0 while it answers
  std::string m_sLastFailure;
};

}  // namespace camarm::follow

#endif  // CAMARM_TOOLS_FOLLOW_FOLLOW_LOOP_HPP
