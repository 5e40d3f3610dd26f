// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/read_ahead.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "camarm/test_support/temp_dir.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::ballFrame;
using testing::sameImage;

// One read of a scripted source: a frame, a failed read (empty frame), a throw; and a line the source
// writes to its log during that read.
struct Step {
  cv::Mat frame;
  std::string logLine;
  bool throws = false;
};

// Plays its steps into the caller's buffer (reusing it, as a decoder does) and counts the reads that
// have begun, so a test can wait until the reading thread has got to a step. Ends with failed reads.
class ScriptedSource : public FrameSource {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int readsBegun = 0;

    bool waitForReads(int count) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return readsBegun >= count; });
    }
  };

  ScriptedSource(std::vector<Step> steps, std::ostream &log, Shared &shared)
      : m_vSteps(std::move(steps)), m_log(log), m_shared(shared) {}

  bool read(cv::Mat &frame) override {
    size_t index = 0;
    {
      const std::lock_guard<std::mutex> lock(m_shared.mutex);
      index = static_cast<size_t>(m_shared.readsBegun++);
    }
    m_shared.changed.notify_all();
    if (index >= m_vSteps.size()) return false;
    const Step &step = m_vSteps[index];
    if (!step.logLine.empty()) m_log << step.logLine << std::endl;
    if (step.throws) throw std::runtime_error("decoder gave up");
    if (step.frame.empty()) return false;
    step.frame.copyTo(frame);
    return true;
  }

 private:
  std::vector<Step> m_vSteps;
  std::ostream &m_log;
  Shared &m_shared;
};

class ReadAhead : public ::testing::Test {
 protected:
  std::unique_ptr<FrameSource> open(std::vector<Step> steps, const std::string &openLine = "") {
    return openReadAhead(
        [&](std::ostream &sourceLog) {
          if (!openLine.empty()) sourceLog << openLine << std::endl;
          return std::make_unique<ScriptedSource>(std::move(steps), sourceLog, m_shared);
        },
        m_log);
  }

  static cv::Mat frameNumber(int i) { return ballFrame({32, 24}, {4 + 6 * i, 12}, 4); }

  ScriptedSource::Shared m_shared;
  std::ostringstream m_log;
};

// The reads give what the source gives, in order, through failed reads and past them, to the end.
TEST_F(ReadAhead, GivesTheSourcesFramesAndFailuresInOrder) {
  const std::vector<cv::Mat> script{frameNumber(0), frameNumber(1), cv::Mat(), frameNumber(2), cv::Mat()};
  std::vector<Step> steps;
  steps.reserve(script.size());
  for (const cv::Mat &frame : script) steps.push_back({frame, "", false});
  std::unique_ptr<FrameSource> source = open(steps);
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (size_t i = 0; i < script.size(); ++i) {
    ASSERT_EQ(source->read(frame), !script[i].empty()) << i;
    if (!script[i].empty()) {
      EXPECT_TRUE(sameImage(frame, script[i])) << i;
    }
  }
  EXPECT_FALSE(source->read(frame));  // the source has ended, and stays ended
}

TEST_F(ReadAhead, ReadsTheNextFrameBeforeItIsAskedFor) {
  std::unique_ptr<FrameSource> source = open({{frameNumber(0), "", false}, {frameNumber(1), "", false}});
  ASSERT_TRUE(m_shared.waitForReads(1));  // the first frame is read as soon as the source opens
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  EXPECT_TRUE(m_shared.waitForReads(2));
}

// A line of the source keeps its place: it comes out with the frame whose read wrote it, even though
// that read happened earlier on the reading thread.
TEST_F(ReadAhead, SourceLinesComeOutWithTheirRead) {
  std::unique_ptr<FrameSource> source =
      open({{frameNumber(0), "", false}, {cv::Mat(), "[ERROR] Frame refused: clip !", false}}, "[INFO] opened");
  ASSERT_TRUE(source);
  EXPECT_EQ(m_log.str(), "[INFO] opened\n");
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  ASSERT_TRUE(m_shared.waitForReads(2));
  EXPECT_EQ(m_log.str(), "[INFO] opened\n");
  EXPECT_FALSE(source->read(frame));
  EXPECT_EQ(m_log.str(), "[INFO] opened\n[ERROR] Frame refused: clip !\n");
}

TEST_F(ReadAhead, AThrowingReadThrowsAtItsTurn) {
  std::unique_ptr<FrameSource> source = open({{frameNumber(0), "", false}, {cv::Mat(), "", true}});
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  EXPECT_TRUE(sameImage(frame, frameNumber(0)));
  EXPECT_THROW(source->read(frame), std::runtime_error);
}

TEST_F(ReadAhead, ASourceThatDoesNotOpenGivesNullAfterItsLines) {
  const std::unique_ptr<FrameSource> source = openReadAhead(
      [](std::ostream &sourceLog) -> std::unique_ptr<FrameSource> {
        sourceLog << "[ERROR] Could not read the image: x.png !" << std::endl;
        return nullptr;
      },
      m_log);
  EXPECT_FALSE(source);
  EXPECT_EQ(m_log.str(), "[ERROR] Could not read the image: x.png !\n");
}

// A frame the caller keeps (a tool holding on to a picture) is not written over by the next read.
TEST_F(ReadAhead, AFrameTheCallerKeepsStaysAsItWas) {
  std::unique_ptr<FrameSource> source =
      open({{frameNumber(0), "", false}, {frameNumber(1), "", false}, {frameNumber(2), "", false}});
  cv::Mat frame;
  ASSERT_TRUE(source->read(frame));
  const cv::Mat kept = frame;
  ASSERT_TRUE(source->read(frame));
  ASSERT_TRUE(source->read(frame));
  EXPECT_TRUE(sameImage(kept, frameNumber(0)));
  EXPECT_TRUE(sameImage(frame, frameNumber(2)));
}

// A video file opened as the tools open it gives the frames a plain VideoCapture loop gives, then
// starts again at its end.
TEST(ReadAheadFile, VideoFileGivesTheFramesOfAPlainRead) {
  camarm::test::TempDir dir;
  const std::string path = dir.file("clip.avi");
  {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, {64, 48});
    if (!writer.isOpened()) GTEST_SKIP() << "no MJPG writer in this OpenCV";
    for (int i = 0; i < 5; ++i) writer.write(ballFrame({64, 48}, {8 + 10 * i, 24}, 6));
  }
  std::vector<cv::Mat> plain;
  cv::VideoCapture capture(path);
  for (cv::Mat frame; capture.read(frame);) plain.push_back(frame.clone());
  ASSERT_EQ(plain.size(), 5U);

  std::ostringstream log;
  std::unique_ptr<FrameSource> source = openFrameSource(parseFrameSourceRequest(path), Resolution{}, log);
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (size_t i = 0; i < 2 * plain.size(); ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_TRUE(sameImage(frame, plain[i % plain.size()])) << i;
  }
  EXPECT_EQ(log.str(), "");
}

}  // namespace
}  // namespace camarm::vision
