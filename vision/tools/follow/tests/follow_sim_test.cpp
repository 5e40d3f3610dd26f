// SPDX-License-Identifier: Apache-2.0
// Follow from command line to exit status on the simulated arm: ServoChainSim with timed motion and the
// line speed behind its pseudo-terminal, the camera the arm carries as the frame source arm:STATE. The
// ball's time is counted in frames, so the figures hold however busy the machine is; the servos move in
// real time, which a slow loop only gives more time per frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arm_camera_scene.hpp"
#include "arm_camera_source.hpp"
#include "camarm/param_file.hpp"
#include "camarm/sim/joint_state_file.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/tool_environment.hpp"
#include "follow.hpp"
#include "test_support.hpp"

namespace {

// Runs the whole tool in a closed loop: the simulated servos write their positions to a state
// file, the arm: source draws the picture from that file, and Follow sends new goals back through
// the simulator's device. The fixture prepares the files and the command line, and each test then
// judges the exit status, the log, the CSV file and the servo registers. The CSV file also serves
// as a progress signal: helper threads count its lines to time a fault or a signal. The frame size
// and rate here must match the options that follow() passes.
constexpr int kWidth = 320, kHeight = 240;
constexpr double kFps = 30;

// One line of the CSV file without the centre's x and y, which are parsed but not needed for the
// checks.
struct CsvLine {
  long frame = 0;
  double tMs = 0;
  bool found = false;
  double errorX = 0, errorY = 0;
  double joints[3] = {0, 0, 0};
};

// Lines that do not give all ten fields are dropped silently, so the tests also check the number
// of lines where every frame matters.
std::vector<CsvLine> readCsv(const std::string &path) {
  std::vector<CsvLine> lines;
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);  // header
  while (std::getline(in, text)) {
    CsvLine line;
    int found = 0, x = 0, y = 0;
    if (std::sscanf(text.c_str(), "%ld,%lf,%d,%d,%d,%lf,%lf,%lf,%lf,%lf", &line.frame, &line.tMs, &found, &x, &y,
                    &line.errorX, &line.errorY, &line.joints[0], &line.joints[1], &line.joints[2]) == 10) {
      line.found = found == 1;
      lines.push_back(line);
    }
  }
  return lines;
}

// The distance of the centre from the set point, root mean square, over the lines of frames from..to.
double rmsError(const std::vector<CsvLine> &lines, double fromSeconds, double toSeconds, int &seen) {
  double sum = 0;
  int count = 0;
  seen = 0;
  for (const CsvLine &line : lines) {
    // The time comes from the frame number and not from t_ms, so a slow machine does not shift the
    // window.
    const double at = static_cast<double>(line.frame) / kFps;
    // The end is excluded: from 2 to 8 seconds at 30 frames a second are frames 60 to 239, 180
    // lines.
    if (at < fromSeconds || at >= toSeconds) continue;
    ++count;
    // Frames without the ball add nothing to the error, so seen has to be checked next to the
    // result; otherwise a ball mostly out of view could still look well followed.
    if (!line.found) continue;
    ++seen;
    sum += line.errorX * line.errorX + line.errorY * line.errorY;
  }
  // With no ball seen the result is infinite, so a check against an upper bound fails instead of
  // dividing by zero.
  return seen == 0 ? INFINITY : std::sqrt(sum / seen);
}

// A file that does not exist yet counts as 0 lines, so this can be polled before Follow has
// created it. The header counts as a line.
size_t lineCount(const std::string &path) {
  std::ifstream in(path);
  size_t lines = 0;
  std::string text;
  while (std::getline(in, text)) ++lines;
  return lines;
}

class SimulatedArm : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    camarm::demo::registerArmCameraSource();
    m_sim.setLineSpeed(true);
    m_sim.setTimedMotion(true);
    const std::string state = m_dir.file("state");
    // The path is captured by value because the listener is called long after SetUp has returned.
    m_sim.setJointStateListener([state](const std::vector<uint16_t> &positions) {
      camarm::sim::writeJointStateFile(state, {1, 2, 3}, positions);
    });
    // The colour file gets the scene's own thresholds for the ball, so the mask fits what the
    // renderer draws.
    const camarm::demo::BallThresholds b;
    ASSERT_TRUE(
        camarm::writeColorThresholds(m_dir.file("color.xml"), {b.lowH, b.highH, b.lowS, b.highS, b.lowV, b.highV})
            .done());
  }

  // Follow's status; its log lines in m_log.
  int follow(const std::string &sourceOptions, std::vector<std::string> extra,
             camarm::vision::Display *display = nullptr) {
    std::vector<std::string> words = {"Follow",
                                      "-d",
                                      "arm:" + m_dir.file("state") + sourceOptions,
                                      "-r",
                                      std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                      "-a",
                                      "100",
                                      "-f",
                                      "30",
                                      "-c",
                                      m_dir.file("color.xml"),
                                      "-i",
                                      m_dir.file("no-intrinsics.xml"),
                                      "-p",
                                      m_dir.file("follow.xml"),
                                      "-D",
                                      m_sim.devicePath()};
    // Without a display the tool must run headless; with one, the option is left out so that the
    // windows and their keys are used.
    if (display == nullptr) words.push_back("-n");
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    // The pointers are taken only after the last word was added, because a growing vector moves
    // its strings. The words stay alive until runFollow has returned.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Emptied per run, so a test that calls follow twice finds only the last run's lines.
    m_log.str("");
    std::ostringstream errors;
    // The display belongs to the test. The tool gets a wrapper around it that it may own and
    // delete, so the test's object survives the run.
    camarm::vision::ToolEnvironment env{
        m_log,
        errors,
        camarm::vision::openFrameSource,
        [display] { return display != nullptr; },
        [display] {
          return std::unique_ptr<camarm::vision::Display>(new camarm::vision::testing::BorrowedDisplay(*display));
        },
        camarm::vision::steadyNowMs};
    const int status = camarm::follow::runFollow(static_cast<int>(words.size()), argv.data(), env);
    // Added to the log so that a failed check prints both streams.
    m_log << errors.str();
    return status;
  }

  // J as the renderer's geometry gives it at the start pose, with the ball at the picture's centre, in
  // pixels per degree (where the lens magnifies by 1).
  static cv::Matx22d trueJacobian() {
    const camarm::demo::ArmCameraScene scene(cv::Size(kWidth, kHeight));
    cv::Matx22d j;
    // Each joint fills one column by a central difference: the picture is taken 0.01 degrees to
    // either side and the difference divided by 0.02, which cancels the error of second order.
    for (int joint = 0; joint < 2; ++joint) {
      const double d = 0.01;
      const cv::Point2d plus = scene.ballInIdealPicture(joint == 0 ? d : 0, joint == 1 ? d : 0, 0);
      const cv::Point2d minus = scene.ballInIdealPicture(joint == 0 ? -d : 0, joint == 1 ? -d : 0, 0);
      j(0, joint) = (plus.x - minus.x) / (2 * d);
      j(1, joint) = (plus.y - minus.y) / (2 * d);
    }
    return j;
  }

  // Writes the matrix the tool would otherwise have to learn, so these tests do not depend on
  // --learn. The other settings keep their defaults. A failed ASSERT in here ends only this
  // helper, not the test that called it.
  void useJacobian(const cv::Matx22d &jacobian) {
    camarm::FollowSettings settings;
    settings.jacobian = cv::Mat(jacobian, true);
    ASSERT_TRUE(camarm::writeFollowSettings(m_dir.file("follow.xml"), settings).done());
  }

  // Declared before m_sim and therefore destroyed after it, so the listener that writes into this
  // directory is gone first.
  camarm::test::TempDir m_dir{"follow"};
  camarm::sim::ServoChainSim m_sim;
  std::ostringstream m_log;
};

TEST_F(SimulatedArm, LearnsTheJacobianAndKeepsTheBallAtTheCentre) {
  // No frame limit is given, since --learn ends the run by itself. It must come first: the second
  // run reads the matrix this one keeps in follow.xml.
  ASSERT_EQ(follow("", {"--learn"}), 0) << m_log.str();
  camarm::FollowSettings learned;
  ASSERT_TRUE(camarm::readFollowSettings(m_dir.file("follow.xml"), learned).done());
  const cv::Matx22d truth = trueJacobian();
  // Reads four doubles in row order, so the file's matrix has to come back as a 2 x 2 matrix of
  // doubles.
  const cv::Matx22d j(learned.jacobian.ptr<double>());
  // The norm of the difference over the norm of the true matrix, so a small element that is off
  // counts by its pixels and not by its own percentage.
  const double error = cv::norm(cv::Mat(j - truth)) / cv::norm(cv::Mat(truth));
  EXPECT_LT(error, 0.10) << "learned " << cv::Mat(j) << ", true " << cv::Mat(truth);

  ASSERT_EQ(follow(",frames=240", {"-o", m_dir.file("run.csv")}), 0) << m_log.str();
  const std::vector<CsvLine> lines = readCsv(m_dir.file("run.csv"));
  ASSERT_EQ(lines.size(), 240u);
  int seen = 0;
  // The first 2 seconds are left out for the arm to reach the ball. The bound of 3 % of 320 pixels
  // is 9.6 pixels.
  const double rms = rmsError(lines, 2, 8, seen);
  EXPECT_EQ(seen, 180) << "the ball stays in view";
  EXPECT_LT(rms, 0.03 * kWidth) << "RMS " << rms << " pixels";
  // Wall time, so only told: the loop's rate on this machine now.
  const double rate = 1000.0 * static_cast<double>(lines.size() - 1) / (lines.back().tMs - lines.front().tMs);
  std::printf(
      "[ MEASURED ] J learned %s, true %s, off by %.1f %%; RMS from 2 s on %.2f px (%.2f %% of the width); "
      "%.1f frames a second\n",
      (std::ostringstream() << cv::Mat(j)).str().c_str(), (std::ostringstream() << cv::Mat(truth)).str().c_str(),
      100 * error, rms, 100 * rms / kWidth, rate);
}

TEST_F(SimulatedArm, HoldsWhileTheBallIsHiddenAndCatchesItWhenItComesBack) {
  useJacobian(trueJacobian());
  // The run is 210 frames, 7 seconds, with the ball hidden from second 3 to 4, frames 90 to 119.
  // With --lost 5 the goals end a few frames into the gap.
  ASSERT_EQ(follow(",frames=210,hide=3-4", {"-o", m_dir.file("run.csv"), "--lost", "5"}), 0) << m_log.str();
  const std::vector<CsvLine> lines = readCsv(m_dir.file("run.csv"));
  ASSERT_EQ(lines.size(), 210u);
  // From a few frames after the ball went (the last goals are reached) until it is back.
  double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
  for (const CsvLine &line : lines) {
    // Frames 100 to 119 lie inside the gap and after the last goals.
    if (line.frame < 100 || line.frame >= 120) continue;
    EXPECT_FALSE(line.found);
    for (int j = 0; j < 2; ++j) {
      low[j] = std::min(low[j], line.joints[j]);
      high[j] = std::max(high[j], line.joints[j]);
    }
  }
  EXPECT_LE(high[0] - low[0], 0.3) << "joint 1 holds";
  EXPECT_LE(high[1] - low[1], 0.3) << "joint 2 holds";
  int seen = 0;
  // Half a second is allowed for catching the ball again; 4.5 to 7 seconds are frames 135 to 209,
  // 75 lines.
  const double rms = rmsError(lines, 4.5, 7, seen);
  EXPECT_EQ(seen, 75) << "the ball is found again";
  EXPECT_LT(rms, 0.03 * kWidth) << "RMS " << rms << " pixels after the ball came back";
  std::printf("[ MEASURED ] joints moved %.2f and %.2f degrees while the ball was hidden; RMS %.2f px after\n",
              high[0] - low[0], high[1] - low[1], rms);
}

TEST_F(SimulatedArm, AServoThatStopsAnsweringHoldsTheArmAndIsTriedAgain) {
  useJacobian(trueJacobian());
  const std::string csv = m_dir.file("run.csv");
  std::atomic<bool> done{false};
  // Plain integers are enough: the thread writes them and the test reads them only after join,
  // which orders the two.
  uint16_t goalWhenSilent = 0, goalLater = 0;
  std::thread fault([&] {
    auto waitForLines = [&](size_t count) {
      while (!done && lineCount(csv) < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitForLines(40);
    m_sim.setFault(2, camarm::sim::Fault::NoReply);
    // A few more frames let the loop notice the silence before the goal is noted. Servo 1 is
    // watched because it still answers, so a goal sent to the arm would show in its register.
    waitForLines(45);
    goalWhenSilent = m_sim.registerValue(1, 30);
    waitForLines(80);
    goalLater = m_sim.registerValue(1, 30);
    m_sim.setFault(2, camarm::sim::Fault::None);
  });
  const int status = follow(",frames=130", {"-o", csv});
  // Ends the waiting loops if Follow stopped before it wrote enough lines; without it join would
  // never return.
  done = true;
  fault.join();
  // Checked only after join, because a fatal check returns from the test, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_EQ(status, 0) << m_log.str();
  EXPECT_EQ(goalLater, goalWhenSilent) << "no new goals while servo 2 is silent";
  const std::string log = m_log.str();
  EXPECT_NE(log.find("[WARNING] the arm holds: servo 2: "), std::string::npos) << log;
  EXPECT_NE(log.find("[WARNING] the arm answers again"), std::string::npos) << log;
  const std::vector<CsvLine> lines = readCsv(csv);
  int seen = 0;
  EXPECT_LT(rmsError(lines, 130 / kFps - 1, 130 / kFps, seen), 0.03 * kWidth) << "following again";
}

// The arm stops where it is: the goals are the present positions, the port is closed, status 0.
TEST_F(SimulatedArm, SignalsAndEscStopTheArmWhereItIs) {
  useJacobian(trueJacobian());
  struct Case {
    const char *what;
    int signal;  // 0: in the window, by the key or by closing it
    camarm::vision::testing::KeyStep inWindow;
    std::string lastLine;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, {}, "SIGTERM received"},
      {"SIGINT", SIGINT, {}, "SIGINT received"},
      {"ESC", 0, {27}, camarm::vision::kEscLine},
      {"window closed", 0, camarm::vision::testing::KeyStep::closing("Original"),
       camarm::vision::windowClosedLine("Original")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a file of its own, since the lines of an earlier run would let the stopper act
    // at once.
    const std::string csv = m_dir.file(std::string(c.what) + ".csv");
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      while (!done && lineCount(csv) < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The signal goes to the test process itself, where follow is running, so it is held back
      // once the run is over.
      if (!done && c.signal != 0) ::kill(::getpid(), c.signal);
    });
    // 40 steps without a key let the loop run for a while before the step that ends it. Only the
    // two window cases use the display; the signal cases run headless.
    std::vector<camarm::vision::testing::KeyStep> keys(40);
    keys.push_back(c.inWindow);
    camarm::vision::testing::ScriptedDisplay display(keys);
    const int status = follow("", {"-o", csv}, c.signal == 0 ? &display : nullptr);
    done = true;
    stopper.join();
    EXPECT_EQ(status, 0) << m_log.str();
    const std::string log = m_log.str();
    EXPECT_NE(log.find(c.lastLine), std::string::npos) << log;
    EXPECT_NE(log.find("Succeeded to close the port"), std::string::npos) << log;
    for (int id = 1; id <= 3; ++id) {
      // The last goals are where the arm was when it stopped; it stays there.
      EXPECT_LE(std::abs(m_sim.registerValue(static_cast<uint8_t>(id), 30) -
                         m_sim.registerValue(static_cast<uint8_t>(id), 37)),
                1)
          << "servo " << id;
    }
  }
}

}  // namespace
