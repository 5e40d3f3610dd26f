// SPDX-License-Identifier: Apache-2.0
// The Jacobian's measurement on a scripted arm whose picture moves with the joints as a known matrix
// says, and with the object drifting on its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "follow_learn.hpp"

namespace {

using camarm::follow::Joints;

// Stands in for arm and camera at once, so that learnJacobian can be checked against a matrix the
// test chose. Goals take effect immediately, and each centre is computed from the joints of that
// moment plus a drift that grows with every picture taken. The tests run learnJacobian on it and
// compare the matrix or the reason it returns, and that the joints are back at their start.
class LinearCamera : public camarm::follow::Arm {
 public:
  cv::Matx22d jacobian{10, 1, -2, 12};
  cv::Vec2d drift{0, 0};  // pixels the object moves by itself per picture taken
  bool seen = true;
  // Not zero, so that an arm sent to zero instead of back to its start would be noticed.
  Joints joints{5, -3, 20};
  int pictures = 0;

  bool readJoints(Joints &degrees, std::string &) override {
    degrees = joints;
    return true;
  }
  bool sendGoals(const Joints &degrees, std::string &) override {
    joints = degrees;
    return true;
  }
  std::optional<cv::Point2d> centre() {
    ++pictures;
    if (!seen) return std::nullopt;
    // With the default matrix and no drift the start pose gives 10*5 + 1*(-3) = 47 and -2*5 +
    // 12*(-3) = -46, so the centre is at (347, 154). Joint 3 has no effect.
    const cv::Vec2d shift = jacobian * cv::Vec2d(joints[0], joints[1]) + drift * pictures;
    return cv::Point2d(300 + shift[0], 200 + shift[1]);
  }
};

camarm::follow::LearnOutcome learn(LinearCamera &camera) {
  return camarm::follow::learnJacobian(
      camera, [&] { return camera.centre(); }, 2.0, 4.0);
}

TEST(FollowLearn, RecoversTheJacobianEvenWithTheObjectDriftingAndReturnsTheArm) {
  const cv::Vec2d drifts[] = {{0, 0}, {3, -1.5}};
  for (const cv::Vec2d &drift : drifts) {
    SCOPED_TRACE(drift);
    LinearCamera camera;
    camera.drift = drift;
    const auto outcome = learn(camera);
    ASSERT_TRUE(outcome.learned) << outcome.reason;
    // NORM_INF is the largest difference of a single element, so every element has to agree.
    EXPECT_LT(cv::norm(cv::Mat(outcome.jacobian), cv::Mat(camera.jacobian), cv::NORM_INF), 1e-9);
    EXPECT_EQ(camera.joints, (Joints{5, -3, 20}));
  }
}

TEST(FollowLearn, RefusesWithTheReason) {
  struct Case {
    const char *what;
    cv::Matx22d jacobian;
    bool seen;
    std::string reason;
  };
  // The matrices are written row by row, so a joint's effect is a column. In the second case joint
  // 2 has (0.5, 1) per degree, which over 2 degrees is (1, 2), a length of 2.24 reported as 2.2.
  // In the third the columns (10, 5) and (20, 10) are parallel and the determinant is 0.
  const Case cases[] = {
      {"object not seen", {10, 0, 0, 10}, false, "the object is not seen while joint 1 is probed"},
      {"joint 2 barely moves it", {10, 0.5, 0, 1}, true, "joint 2 barely moves the object: 2.2 pixels for 2.0 degrees"},
      {"both along one line", {10, 20, 5, 10}, true, "joints 1 and 2 move the object along the same line"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LinearCamera camera;
    camera.jacobian = c.jacobian;
    camera.seen = c.seen;
    const auto outcome = learn(camera);
    EXPECT_FALSE(outcome.learned);
    EXPECT_EQ(outcome.reason, c.reason);
    // A refusal must leave the arm at its start pose too.
    EXPECT_EQ(camera.joints, (Joints{5, -3, 20}));
  }
}

}  // namespace
