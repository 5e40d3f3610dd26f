// SPDX-License-Identifier: Apache-2.0
#include "follow_loop.hpp"

#include <algorithm>
#include <cmath>

namespace camarm::follow {

namespace {

// Relative to the size of J's entries, so that the test does not depend on the picture's scale.
constexpr double kSingular = 1e-6;

}  // namespace

bool invertible(const cv::Matx22d &jacobian) {
  const double scale = std::max(
      {std::abs(jacobian(0, 0)), std::abs(jacobian(0, 1)), std::abs(jacobian(1, 0)), std::abs(jacobian(1, 1))});
  // The determinant grows with the square of the entries, hence scale squared. An all-zero matrix
  // is ruled out by the first test.
  return scale > 0 && std::abs(cv::determinant(jacobian)) > kSingular * scale * scale;
}

cv::Vec2d controlStep(const ControlSettings &settings, const cv::Vec2d &errorPixels) {
  if (cv::norm(errorPixels) <= settings.deadBand || !invertible(settings.jacobian)) return {0, 0};
  // With J = [10 0; 0 8], gain 0.3 and error (100, -8), the inverse gives (10, -1) and the step is
  // (-3, 0.3). A maxStep of 2 then cuts it to (-2, 0.3): each joint is limited on its own.
  cv::Vec2d step = -settings.gain * (settings.jacobian.inv() * errorPixels);
  for (int j = 0; j < 2; ++j) step[j] = std::clamp(step[j], -settings.maxStep, settings.maxStep);
  return step;
}

FollowLoop::FollowLoop(Arm &arm, const ControlSettings &settings, cv::Point2d setPoint)
    : m_arm(arm), m_settings(settings), m_setPoint(setPoint) {}

// While the bus fails, every retryFrames-th frame tries it again.
bool FollowLoop::busDue() {
  if (m_iFailedFrames == 0) return true;
  // A failure sets the count to 1, so with retryFrames 10 the next try comes ten frames later,
  // when the count reads 10. The max avoids a division by zero.
  return m_iFailedFrames++ % std::max(1, m_settings.retryFrames) == 0;
}

FrameReport FollowLoop::frame(bool found, cv::Point2d centre) {
  FrameReport report;
  // Counted before the bus check, so that unseen frames add up while the bus is left alone too.
  m_iLostFor = found ? 0 : m_iLostFor + 1;
  if (found) report.error = cv::Vec2d(centre.x - m_setPoint.x, centre.y - m_setPoint.y);
  if (!busDue()) return report;

  std::string failure;
  report.readOk = m_arm.readJoints(report.present, failure);
  // With lostFrames 5, the sixth unseen frame in a row is the first without goals; the five before
  // it send a zero step.
  const bool hold = m_iLostFor > m_settings.lostFrames;
  if (report.readOk && !hold) {
    const cv::Vec2d step = found ? controlStep(m_settings, report.error) : cv::Vec2d(0, 0);
    report.goals = report.present;
    for (int j = 0; j < 2; ++j) {
      // The limits apply to the goal, so a joint read at 160 is sent to 150 even when its step is
      // zero.
      report.goals[j] = std::clamp(report.present[j] + step[j], m_settings.lowLimit[j], m_settings.highLimit[j]);
    }
    report.goalsSent = m_arm.sendGoals(report.goals, failure);
  }
  // Sending nothing while holding is intended, so only the read can fail then.
  const bool failed = !report.readOk || (!hold && !report.goalsSent);
  if (failed) {
    if (failure != m_sLastFailure) report.message = "the arm holds: " + failure + "; trying again less often";
    m_sLastFailure = failure;
    // A retry that fails keeps the running count instead of starting again at 1.
    m_iFailedFrames = std::max(m_iFailedFrames, 1);
  } else if (m_iFailedFrames > 0) {
    report.message = "the arm answers again";
    m_iFailedFrames = 0;
    m_sLastFailure.clear();
  }
  return report;
}

bool FollowLoop::stop(std::string &failure) {
  Joints present{};
  // A failed read sends nothing, so the zeros in `present` never become goals.
  return m_arm.readJoints(present, failure) && m_arm.sendGoals(present, failure);
}

}  // namespace camarm::follow
