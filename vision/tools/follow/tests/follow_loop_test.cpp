// SPDX-License-Identifier: Apache-2.0
// The follow loop on a scripted arm: the control law, the joint limits, holding when the object is lost
// or a servo stops answering, and the stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "follow_loop.hpp"

namespace {

using camarm::follow::ControlSettings;
using camarm::follow::FollowLoop;
using camarm::follow::Joints;

// Joints that stay where they are unless a goal moves them; reads fail while `failure` is set.
class ScriptedArm : public camarm::follow::Arm {
 public:
  // Joint 3 starts away from zero, so the tests can see that its goal is the position read back.
  Joints joints{0, 0, 30};
  std::string failure;
  // Counts failed reads as well, which is how the test of the silent servo sees how often the loop
  // tries.
  int reads = 0;
  std::vector<Joints> sent;

  bool readJoints(Joints &degrees, std::string &why) override {
    ++reads;
    if (!failure.empty()) {
      why = failure;
      return false;
    }
    degrees = joints;
    return true;
  }
  bool sendGoals(const Joints &degrees, std::string &) override {
    sent.push_back(degrees);
    joints = degrees;
    return true;
  }
};

// Joint 1 moves the picture only in x and joint 2 only in y, so a step can be worked out per axis
// as -0.5 * error / pixelsPerDegree: an error of 20 at 10 pixels per degree gives -1 degree.
ControlSettings diagonal(double pixelsPerDegree) {
  ControlSettings settings;
  settings.jacobian = cv::Matx22d(pixelsPerDegree, 0, 0, pixelsPerDegree);
  settings.gain = 0.5;
  settings.deadBand = 2;
  settings.maxStep = 3;
  return settings;
}

TEST(FollowControl, StepIsMinusGainTimesTheInverseJacobianTimesTheError) {
  ControlSettings coupled = diagonal(10);
  // The error (20, 40) is solved from the second row up: 20b = 40 gives b = 2, then 10a + 5b = 20
  // gives a = 1. Times -0.5 that is the expected (-0.5, -1).
  coupled.jacobian = cv::Matx22d(10, 5, 0, 20);
  ControlSettings flat = diagonal(10);
  flat.jacobian = cv::Matx22d(10, 20, 5, 10);  // both joints move the picture along one line
  struct Case {
    const char *what;
    ControlSettings settings;
    cv::Vec2d error, step;
  };
  // Outside the dead band the whole error counts, not just the part beyond it: 2.5 pixels give 0.5
  // * 2.5 / 10 = 0.125 degrees. In the limited case the raw step is (-10, 2); joint 1 is cut to -3
  // and joint 2 keeps its 2, so each joint is limited by itself and the direction may change.
  const Case cases[] = {
      {"proportional", diagonal(10), {20, -10}, {-1, 0.5}},
      {"inside the dead band", diagonal(10), {1.5, -1}, {0, 0}},
      {"just outside the dead band", diagonal(10), {2.5, 0}, {-0.125, 0}},
      {"limited per joint", diagonal(1), {20, -4}, {-3, 2}},
      {"coupled joints", coupled, {20, 40}, {-0.5, -1}},
      {"a Jacobian that cannot be inverted moves nothing", flat, {20, 40}, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Vec2d step = camarm::follow::controlStep(c.settings, c.error);
    EXPECT_NEAR(step[0], c.step[0], 1e-9);
    EXPECT_NEAR(step[1], c.step[1], 1e-9);
  }
}

TEST(FollowLoop, GoalIsPresentPlusStepWithinTheJointLimitsAndJointThreeHolds) {
  ScriptedArm arm;
  ControlSettings settings = diagonal(10);
  // Low enough for the second frame to reach joint 1's limit, while joint 2 stays far from its
  // own.
  settings.highLimit = {1.5, 150};
  FollowLoop loop(arm, settings, {320, 240});
  const auto report = loop.frame(true, {300, 260});  // error (-20, 20): step (+1, -1)
  ASSERT_TRUE(report.goalsSent);
  EXPECT_EQ(report.error, cv::Vec2d(-20, 20));
  EXPECT_EQ(arm.sent.back(), (Joints{1, -1, 30}));
  // The error is now (-20, 0), so joint 1 would go from 1 to 2 and is cut to 1.5, while joint 2
  // stays at -1.
  loop.frame(true, {300, 240});
  EXPECT_EQ(arm.sent.back(), (Joints{1.5, -1, 30})) << "joint 1 stops at its limit";
}

TEST(FollowLoop, HoldsWhenTheObjectIsLostForMoreThanTheLostFramesAndResumes) {
  ScriptedArm arm;
  ControlSettings settings = diagonal(10);
  settings.lostFrames = 3;
  FollowLoop loop(arm, settings, {320, 240});
  // One seen frame moves joint 1 from 0 to 1, so the goals repeated below can be told from the
  // start pose.
  loop.frame(true, {300, 240});
  // Exactly lostFrames unseen frames still send goals, equal to the present joints; the next
  // unseen frame is the first without any.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(loop.frame(false, {}).goalsSent) << "a short loss keeps the joints where they are";
    EXPECT_EQ(arm.sent.back(), (Joints{1, 0, 30}));
  }
  const size_t sentBefore = arm.sent.size();
  for (int i = 0; i < 20; ++i) {
    const auto report = loop.frame(false, {});
    EXPECT_TRUE(report.readOk) << "the joints are still read back";
    EXPECT_FALSE(report.goalsSent);
  }
  EXPECT_EQ(arm.sent.size(), sentBefore) << "no new goals while lost";
  // One seen frame is enough to resume, and the step starts from the joints read back: 1 + 1 = 2.
  EXPECT_TRUE(loop.frame(true, {300, 240}).goalsSent);
  EXPECT_EQ(arm.sent.back(), (Joints{2, 0, 30}));
}

TEST(FollowLoop, AServoThatStopsAnsweringHoldsTheLoopSaysWhyOnceAndIsTriedLessOften) {
  ScriptedArm arm;
  ControlSettings settings = diagonal(10);
  settings.retryFrames = 5;
  FollowLoop loop(arm, settings, {320, 240});
  loop.frame(true, {300, 240});
  arm.failure = "servo 2: [TxRxResult] There is no status packet!";
  const size_t sentBefore = arm.sent.size();
  const int readsBefore = arm.reads;
  std::vector<std::string> messages;
  // The object stays in view throughout, so the missing goals can only come from the failed reads.
  // Of 20 frames, 4 may try the arm: the 1st, 6th, 11th and 16th.
  for (int i = 0; i < 20; ++i) {
    const auto report = loop.frame(true, {300, 240});
    EXPECT_FALSE(report.goalsSent);
    if (!report.message.empty()) messages.push_back(report.message);
  }
  EXPECT_EQ(arm.sent.size(), sentBefore);
  EXPECT_EQ(arm.reads - readsBefore, 4) << "the first frame, then one in five";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(arm.failure), std::string::npos) << messages[0];

  arm.failure.clear();
  std::string recovered;
  // The next try may be up to five frames away, so frames are run until one brings a message.
  for (int i = 0; i < 5 && recovered.empty(); ++i) recovered = loop.frame(true, {300, 240}).message;
  EXPECT_EQ(recovered, "the arm answers again");
  EXPECT_TRUE(loop.frame(true, {300, 240}).goalsSent) << "every frame again";
}

TEST(FollowLoop, StopMakesThePresentPositionsTheGoals) {
  ScriptedArm arm;
  FollowLoop loop(arm, diagonal(10), {320, 240});
  loop.frame(true, {300, 240});
  // The last goal was 1 for joint 1. With the arm set elsewhere, the check fails if stop repeats
  // the old goals instead of reading the joints again.
  arm.joints = {0.5, -0.25, 30};  // where the arm has got to on the way
  std::string failure;
  ASSERT_TRUE(loop.stop(failure));
  EXPECT_EQ(arm.sent.back(), (Joints{0.5, -0.25, 30}));
  // Without a read there is no present position to send, so stop reports failure and passes the
  // arm's reason on.
  arm.failure = "servo 1: no answer";
  EXPECT_FALSE(loop.stop(failure));
  EXPECT_EQ(failure, arm.failure);
}

}  // namespace
