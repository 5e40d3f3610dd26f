// SPDX-License-Identifier: Apache-2.0
// HsvTune and HueTrail run from command line to exit status on recorded frames and scripted keys.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/version.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "hsv_tune.hpp"
#include "hue_trail.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "track_file.hpp"

namespace camarm::vision {
namespace {

using testing::KeyStep;
using testing::sameImage;

// Runs both tools from their command line to their exit status and compares printed text, shown
// pictures, window status lines and written files. A test fills the frames and the key script of
// the fixture, starts the tool, then reads the captured streams and the recording display. One
// script step is used up per key wait, so the step number also tells which frame was on screen.
// The display's records start afresh with each run, while the captured output grows until a test
// clears it. The colour checks rest on the positions that movingBall gives the ball.
const cv::Size kSize(200, 150);
const char kEsc = 27;
// Compared character by character with the tool's output, so the spelling here and in the tool can
// only change together.
const std::string kShutdown = "[INFO] esc key is pressed by user -> Shuting down!\n";
const std::string kNotLoaded = "[WARNING] Camera intrinsic parameters could not be loaded!\n";
// The system's text for a missing file, printed as a separate line after the line that names the
// path.
const std::string kNoSuchFile = "[ERROR] Reason: No such file or directory\n";

// Base for the tests of both tools. Unless a test asks for more, a run has no usable intrinsics,
// so the pictures stay as delivered and the output begins with missingIntrinsicsLines().
class LoopToolRun : public testing::ToolRun {
 protected:
  // Runs the tool with `words` after the program name; the intrinsics file defaults to one that does
  // not exist unless the words name one.
  int runHsvTune(const std::vector<std::string> &words) { return run(&vision::runHsvTune, "HsvTune", words); }
  // The vision:: qualifier is needed: inside the class the plain name means this member function,
  // not the tool's entry point.
  int runHueTrail(const std::vector<std::string> &words) { return run(&vision::runHueTrail, "HueTrail", words); }

  // The three lines in the order in which the tool prints them: the path that failed, the reason,
  // and the consequence. They come before anything the camera, the display or the keys cause.
  std::string missingIntrinsicsLines() const {
    return "[ERROR] Could not open the camera parameter file storage: " + m_sMissingIntrinsics + " !\n" + kNoSuchFile +
           kNotLoaded;
  }

  // The file is complete once the storage is destroyed on leaving the function, so the caller can
  // pass the path to a tool straight away.
  std::string writeIntrinsicsFile() {
    std::string path = m_dir.file("camera.xml");
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    storage << "camera_matrix" << testing::exampleCameraMatrix(kSize) << "distortion_coefficients"
            << testing::exampleDistortion();
    return path;
  }

  // The reference picture comes straight from cv::undistort with the values that
  // writeIntrinsicsFile stores. The tests demand equal images, so the tool's result has to match
  // it pixel for pixel.
  cv::Mat undistorted(const cv::Mat &frame) const {
    cv::Mat result;
    cv::undistort(frame, result, testing::exampleCameraMatrix(kSize), testing::exampleDistortion());
    return result;
  }

  // A path inside the test's own directory that is never written, so the run cannot pick up a real
  // file from the default location.
  std::string m_sMissingIntrinsics = m_dir.file("no-camera.xml");

 private:
  int run(testing::ToolMain tool, const char *program, const std::vector<std::string> &words) {
    // The missing file goes in first because the last -i counts: a test that passes its own -i
    // replaces it.
    std::vector<std::string> all{"-i", m_sMissingIntrinsics};
    all.insert(all.end(), words.begin(), words.end());
    return runTool(tool, program, all);
  }
};

// The ball of frame i is centred at (40 + 30i, 50 + 10i): (40,50), (70,60), (100,70), (130,80).
// From i = 6 on, at (220,110), the centre lies beyond the default width of 200. Pixel checks with
// at() take the row first, so the ball of frame 1 is at(60, 70).
std::vector<cv::Mat> movingBall(int count, cv::Size size = kSize) {
  std::vector<cv::Mat> frames;
  frames.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) frames.push_back(testing::ballFrame(size, {40 + 30 * i, 50 + 10 * i}));
  return frames;
}

// ---- HsvTune ----

using HsvTuneRun = LoopToolRun;

TEST_F(HsvTuneRun, WithoutIntrinsicsUTogglesTheFlagAndThePictureStaysRaw) {
  m_vFrames = movingBall(4);
  // Esc comes in the third wait, so three of the four frames are shown and the source never runs
  // dry.
  m_vScript = {{'u'}, {'u'}, {kEsc}};
  EXPECT_EQ(runHsvTune({}), 0);
  // The first u prints 0 because the flag starts as on, even when there are no intrinsics to
  // apply.
  EXPECT_EQ(m_out.str(),
            missingIntrinsicsLines() + "[INFO] Image undistorted: 0\n[INFO] Image undistorted: 1\n" + kShutdown);
  EXPECT_EQ(m_err.str(), "");
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(sameImage(shown[i], m_vFrames[i])) << i;
  // The full ranges of the first bar positions pass every pixel.
  const cv::Mat firstMask = m_pDisplay->imagesOf(kThresholdedWindow).at(0);
  // All 200 x 150 = 30000 pixels are white.
  EXPECT_EQ(cv::countNonZero(firstMask), kSize.area());
}

TEST_F(HsvTuneRun, WithIntrinsicsUndistortsFromTheFirstFrameUntilU) {
  m_vFrames = movingBall(4);
  // A code of -1 stands for a wait without a key. A key acts on the next frame: the u in the
  // second wait makes the third picture raw, and the u in the third makes the fourth undistorted
  // again.
  m_vScript = {{-1}, {'u'}, {'u'}, {kEsc}};
  const std::string intrinsics = writeIntrinsicsFile();
  EXPECT_EQ(runHsvTune({"-i", intrinsics}), 0);
  EXPECT_EQ(m_out.str(), "[INFO] Image undistorted: 0\n[INFO] Image undistorted: 1\n" + kShutdown);
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_TRUE(sameImage(shown[0], undistorted(m_vFrames[0])));
  EXPECT_TRUE(sameImage(shown[1], undistorted(m_vFrames[1])));
  EXPECT_TRUE(sameImage(shown[2], m_vFrames[2]));
  EXPECT_TRUE(sameImage(shown[3], undistorted(m_vFrames[3])));
}

// The same intrinsics as a ROS camera calibration file and as the robot's own file undistort alike.
TEST_F(HsvTuneRun, RosCalibrationFileUndistortsLikeTheRobotsOwnFile) {
  // The two files differ in layout only, ROS with rows, cols and data, the other with OpenCV
  // matrices. The nine matrix values and the five coefficients must stay equal in both, or the
  // comparison means nothing.
  const std::string ros = m_dir.file("ros.yaml");
  camarm::test::writeFile(ros,
                          "image_width: 200\nimage_height: 150\ncamera_name: cam\ncamera_matrix:\n"
                          "  rows: 3\n  cols: 3\n"
                          "  data: [181.5, 0, 99.75, 0, 180.25, 74.5, 0, 0, 1]\ndistortion_model: plumb_bob\n"
                          "distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: [-0.28, 0.09, 0.001, -0.0005, 0]\n");
  const std::string own = m_dir.file("own.xml");
  {
    // The inner block closes the storage, which finishes the file before the tool opens it.
    cv::FileStorage storage(own, cv::FileStorage::WRITE);
    storage << "camera_matrix" << (cv::Mat_<double>(3, 3) << 181.5, 0, 99.75, 0, 180.25, 74.5, 0, 0, 1)
            << "distortion_coefficients" << (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.001, -0.0005, 0);
  }
  std::vector<cv::Mat> shown[2];
  for (int i = 0; i < 2; ++i) {
    m_vFrames = movingBall(2);
    EXPECT_EQ(runHsvTune({"-i", i == 0 ? ros : own}), 0);
    shown[i] = m_pDisplay->imagesOf(kOriginalWindow);
  }
  // Output is not cleared between the two runs, hence the same line twice. No intrinsics message
  // may appear, so both files were accepted.
  EXPECT_EQ(m_out.str(),
            "[WARNING] Cannot read a frame from video stream\n[WARNING] Cannot read a frame from video stream\n");
  ASSERT_EQ(shown[0].size(), 2u);
  ASSERT_EQ(shown[1].size(), 2u);
  // Without this check the test would also pass if both files were ignored, since two raw pictures
  // are equal too.
  EXPECT_FALSE(sameImage(shown[0][0], m_vFrames[0])) << "undistortion ran";
  for (size_t f = 0; f < 2; ++f) EXPECT_TRUE(sameImage(shown[0][f], shown[1][f])) << f;
}

TEST_F(HsvTuneRun, ControlWindowHasSixBarsInOrderAtTheFullRanges) {
  m_vFrames = movingBall(1);
  EXPECT_EQ(runHsvTune({}), 0);
  EXPECT_EQ(m_pDisplay->m_vControlWindows, std::vector<std::string>{"Control"});
  // Hue ends at 179 because OpenCV stores it in 8 bits as half the angle; saturation and value use
  // the full 0 to 255. The order of the rows is the order in which the bars must be created.
  const struct {
    const char *name;
    int maximum, first;
  } expected[] = {{"LowH", 179, 0},    {"HighH", 179, 179}, {"LowS", 255, 0},
                  {"HighS", 255, 255}, {"LowV", 255, 0},    {"HighV", 255, 255}};
  ASSERT_EQ(m_pDisplay->m_vBars.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m_pDisplay->m_vBars[i].name, expected[i].name);
    EXPECT_EQ(m_pDisplay->m_vBars[i].window, "Control");
    EXPECT_EQ(m_pDisplay->m_vBars[i].maximum, expected[i].maximum);
    EXPECT_EQ(m_pDisplay->m_vBars[i].first, expected[i].first);
  }
}

TEST_F(HsvTuneRun, SSavesTheFirstValuesToTheDefaultPath) {
  // The default output path is relative to the working directory; use -o for the same file name.
  const std::string path = m_dir.file("color_params.xml");
  m_vFrames = movingBall(2);
  m_vScript = {{'s'}, {kEsc}};
  EXPECT_EQ(runHsvTune({"-o", path}), 0);
  EXPECT_EQ(m_out.str(),
            missingIntrinsicsLines() + "[INFO] Color parameters saved to file: " + path + "\n" + kShutdown);
  // Starts from -1, which no bar can produce, so a value the reader failed to fill in would show
  // up in the comparison.
  HsvThresholds saved{-1, -1, -1, -1, -1, -1};
  std::ostringstream ignored;
  ASSERT_TRUE(readColorParameters(path, saved, ignored));
  EXPECT_EQ(saved, (HsvThresholds{0, 179, 0, 255, 0, 255}));
}

// A bar moved during a key wait counts for the 's' of that wait and for the next frame's mask; the second
// save replaces the first.
TEST_F(HsvTuneRun, SSavesTheBarsOfThatMoment) {
  const std::string path = m_dir.file("colour.yml");
  m_vFrames = movingBall(4);
  // Traced: the first wait sets LowH 120 and HighV 200 and saves; the second only sets LowS 10;
  // the third sets LowV 5 and saves again. The file then holds all four changes next to the
  // untouched 179 and 255.
  m_vScript = {{'s', {{"LowH", 120}, {"HighV", 200}}}, {-1, {{"LowS", 10}}}, {'s', {{"LowV", 5}}}, {kEsc}};
  EXPECT_EQ(runHsvTune({"-o", path}), 0);
  HsvThresholds saved;
  std::ostringstream ignored;
  ASSERT_TRUE(readColorParameters(path, saved, ignored));
  EXPECT_EQ(saved, (HsvThresholds{120, 179, 10, 255, 5, 200}));
  // Hue 120 and above is nowhere in the green and red picture: the second mask is black.
  EXPECT_EQ(cv::countNonZero(m_pDisplay->imagesOf(kThresholdedWindow).at(1)), 0);
  const std::string line = "[INFO] Color parameters saved to file: " + path + "\n";
  // Two saves, two lines; the wait that only moved a bar prints nothing.
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + line + line + kShutdown);
}

// A save to a FIFO that nobody reads fails at once instead of freezing the windows.
TEST_F(HsvTuneRun, FailedSaveReportsTheWritersLineAndTheReasonAndGoesOn) {
  const std::string fifo = m_dir.file("fifo.xml");
  // The FIFO exists but nobody opens it for reading, and a plain blocking open for writing would
  // wait for a reader.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path, reason;
  } cases[] = {{m_dir.file("missing-dir/colour.xml"), "No such file or directory"},
               {fifo, "no process reads from the FIFO"}};
  for (const auto &c : cases) {
    m_out.str("");
    m_vFrames = movingBall(3);
    // The empty second step lets the loop show another frame after the failed save before Esc ends
    // it; three pictures prove that it went on.
    m_vScript = {{'s'}, {-1}, {kEsc}};
    EXPECT_EQ(runHsvTune({"-o", c.path}), 0);
    EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Could not open the file storage: " + c.path + " !\n" +
                               "[ERROR] Reason: " + c.reason + "\n" + kShutdown);
    EXPECT_EQ(m_pDisplay->imagesOf(kOriginalWindow).size(), 3u);
  }
}

// Running out of frames is an ordinary end, not an error: the warning is printed, but the status
// is 0 and both frames were shown.
TEST_F(HsvTuneRun, EndOfSourceEndsWithStatusZero) {
  m_vFrames = movingBall(2);
  EXPECT_EQ(runHsvTune({}), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[WARNING] Cannot read a frame from video stream\n");
  EXPECT_EQ(m_pDisplay->imagesOf(kOriginalWindow).size(), 2u);
}

TEST_F(HsvTuneRun, StartValuesFromAColourFile) {
  const std::string start = m_dir.file("start.yml");
  // Covers the limits of a start file in one go: 300 is above the hue maximum and becomes 179, -4
  // becomes 0, and the missing highV is read as 0 rather than as the full range.
  camarm::test::writeFile(start, "%YAML:1.0\nlowH: 5\nhighH: 300\nlowS: -4\nhighS: 200\nlowV: 7\n");
  m_vFrames = movingBall(1);
  EXPECT_EQ(runHsvTune({"-c", start}), 0);
  ASSERT_EQ(m_pDisplay->m_vBars.size(), 6u);
  const int firsts[] = {5, 179, 0, 200, 7, 0};  // brought into the bars' ranges; highV absent is 0
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m_pDisplay->m_vBars[i].first, firsts[i]) << m_pDisplay->m_vBars[i].name;
}

TEST_F(HsvTuneRun, UnreadableStartFileEndsBeforeTheCamera) {
  const std::string start = m_dir.file("absent.yml");
  EXPECT_EQ(runHsvTune({"-c", start}), 1);
  // The intrinsics lines are absent: the colour file is read first, and its failure ends the run
  // before the intrinsics are tried.
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the color paramter file storage: " + start + " !\n" + kNoSuchFile +
                             "[ERROR] Color parameters could not be loaded!\n");
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(HsvTuneRun, CameraThatDoesNotOpen) {
  m_bSourceOpens = false;
  // Both the camera and the display would fail, so the single error line shows which is tried
  // first.
  m_bHaveDisplay = false;  // the camera is reported first
  EXPECT_EQ(runHsvTune({"-r", "640", "-d", "2"}), 1);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Cannot open the webcam\n");
  EXPECT_EQ(m_iDisplaysMade, 0);
  // "-d 2" is all digits and asks for a camera by index; a device path asks by name, as the
  // HueTrail counterpart checks.
  EXPECT_EQ(m_openedRequest.kind, SourceKind::CameraIndex);
  EXPECT_EQ(m_openedRequest.index, 2);
  EXPECT_EQ(m_requestedResolution.width, 640);
  // The single number after -r reaches the source as both width and height.
  EXPECT_EQ(m_requestedResolution.height, 640);
}

TEST_F(HsvTuneRun, NoDisplay) {
  m_bHaveDisplay = false;
  m_vFrames = movingBall(1);
  EXPECT_EQ(runHsvTune({}), 1);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + kNoDisplayLine + "\n");
  EXPECT_EQ(m_iDisplaysMade, 0);
}

// The message only has to name -s here; its full wording is checked with the option parser. Empty
// standard output shows that not even the intrinsics were tried.
TEST_F(HsvTuneRun, OptionErrorEndsBeforeAnythingIsLoaded) {
  EXPECT_EQ(runHsvTune({"-s", "0"}), 1);
  EXPECT_NE(m_err.str().find("-s"), std::string::npos);
  EXPECT_EQ(m_out.str(), "");
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(HsvTuneRun, HelpAndVersionGoToStandardOutputBeforeAnythingIsOpened) {
  const struct {
    const char *word;
    std::string out;
  } cases[] = {{"-h", hsvTuneUsage()}, {"--version", std::string("HsvTune ") + camarm::kVersion + "\n"}};
  for (const auto &c : cases) {
    m_out.str("");
    EXPECT_EQ(runHsvTune({c.word}), 0) << c.word;
    EXPECT_EQ(m_out.str(), c.out);
    EXPECT_EQ(m_err.str(), "");
    EXPECT_EQ(m_iSourcesOpened, 0);
    // Help has to work on a machine without a display, so not even the check for one may run.
    EXPECT_EQ(m_iDisplayChecks, 0);
  }
}

// Only the low byte of a key code counts, and keys are case-sensitive.
TEST_F(HsvTuneRun, KeysCompareTheirLowByte) {
  m_vFrames = movingBall(4);
  // The capital U must do nothing. The other two codes carry extra high bits, which some window
  // backends add for modifiers, and still have to act as u and Esc.
  m_vScript = {{'U'}, {0x100000 | 'u'}, {0x200000 | kEsc}};
  EXPECT_EQ(runHsvTune({}), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[INFO] Image undistorted: 0\n" + kShutdown);
}

TEST_F(HsvTuneRun, KeyWaitFollowsTheFrameRate) {
  // Work takes no time on this clock; the wait after a truncated one makes up the lost fraction.
  const struct {
    const char *rate;
    // Each wait is the whole milliseconds left until the next due time. At 30 a second frames are
    // due at 33.3, 66.7 and 100 ms, which gives 33, 33 and 34; at 15 they are due at 66.7, 133.3
    // and 200, giving 66, 67 and 67. At 5000 the period is 0.2 ms, yet the wait stays at 1,
    // because a wait of 0 means until a key comes. That 0 is what rates of zero, below zero or no
    // number give.
    std::vector<int> delays;
  } cases[] = {{"30", {33, 33, 34}}, {"10", {100, 100, 100}}, {"15", {66, 67, 67}}, {"5000", {1, 1, 1}},
               {"0", {0, 0, 0}},     {"-3", {0, 0, 0}},       {"fast", {0, 0, 0}}};
  for (const auto &c : cases) {
    m_vFrames = movingBall(3);
    EXPECT_EQ(runHsvTune({"-f", c.rate}), 0);
    EXPECT_EQ(m_pDisplay->m_vDelays, c.delays) << c.rate;
  }
}

TEST_F(HsvTuneRun, ClosingAnyOfItsWindowsEndsTheRunLikeEsc) {
  for (const char *window : {kOriginalWindow, kThresholdedWindow, kControlWindow, kMaskedWindow}) {
    m_out.str("");
    m_vFrames = movingBall(4);
    // The window closes during the second wait, so the second frame is the last one shown.
    m_vScript = {{-1}, KeyStep::closing(window)};
    // -m opens the masked window, the fourth name in the list.
    EXPECT_EQ(runHsvTune({"-m"}), 0) << window;
    EXPECT_EQ(m_out.str(),
              missingIntrinsicsLines() + "[INFO] Window \"" + window + "\" closed by user -> Shutting down!\n");
    EXPECT_EQ(m_pDisplay->imagesOf(kOriginalWindow).size(), 2u) << window;
  }
}

// The red ball (BGR 20, 20, 230) is HSV (0, 233, 230): hue 0 lies at the edge of the hue range.
TEST_F(HsvTuneRun, ClickOnOriginalSetsTheBarsAroundThePixelsColour) {
  const struct {
    bool wrap = false;
    // Hue is widened by 10 and the other two by 60: saturation 233 gives 173 to 293, cut to 255,
    // and value 230 gives 170 to 290, cut likewise. Hue 0 minus 10 is cut to 0, or with -w wraps
    // to 170. A lowH above highH therefore means a range across the end of the hue circle.
    HsvThresholds expected;
  } cases[] = {{false, {0, 10, 173, 255, 170, 255}}, {true, {170, 10, 173, 255, 170, 255}}};
  for (const auto &c : cases) {
    m_out.str("");
    const std::string saved = m_dir.file("picked.yml");
    m_vFrames = movingBall(4);
    std::vector<int> bars;  // read while the tool, which holds the values, still runs
    // The ball of the first frame is centred at (40,50), so the click hits its colour. The bars
    // are read in the next wait and saved in the one after, which compares what the user sees with
    // what the file would hold.
    m_vScript = {KeyStep::click(kOriginalWindow, {40, 50}),
                 KeyStep::doing([this, &bars] {
                   for (const testing::Bar &bar : m_pDisplay->m_vBars) bars.push_back(*bar.value);
                 }),
                 {'s'},
                 {kEsc}};
    std::vector<std::string> words{"-o", saved};
    if (c.wrap) words.push_back("-w");
    EXPECT_EQ(runHsvTune(words), 0);
    const HsvThresholds &t = c.expected;
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the expected text, once per case
    EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[INFO] Picked HSV (0, 233, 230) at (40, 50): lowH " +
                               std::to_string(t.lowH) + " highH 10 lowS 173 highS 255 lowV 170 highV 255\n" +
                               "[INFO] Color parameters saved to file: " + saved + "\n" + kShutdown);
    EXPECT_EQ(bars, (std::vector<int>{t.lowH, t.highH, t.lowS, t.highS, t.lowV, t.highV}));
    // From the next frame on only the ball is white.
    const cv::Mat mask = m_pDisplay->imagesOf(kThresholdedWindow).at(1);
    // The second frame's ball is at (70,60). In the wrapped case this also shows that a range from
    // 170 to 10 still accepts hue 0.
    EXPECT_EQ(mask.at<uchar>(60, 70), 255);
    EXPECT_EQ(mask.at<uchar>(10, 10), 0);
  }
}

TEST_F(HsvTuneRun, ClickOutsideThePictureChangesNothing) {
  m_vFrames = movingBall(2);
  // Columns run from 0 to 199, so x = 200 is the first one outside; -1 covers the other side.
  // Without a check either would read beyond the image.
  m_vScript = {KeyStep::click(kOriginalWindow, {kSize.width, 0}), KeyStep::click(kOriginalWindow, {-1, 5})};
  EXPECT_EQ(runHsvTune({}), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[WARNING] Cannot read a frame from video stream\n");
}

// Hue is the one part that can wrap; saturation and value are cut at 0 and 255 either way. Hue 5
// gives a low end of -5, cut to 0 or wrapped to 175; hue 175 gives a high end of 185, cut to 179
// or wrapped to 5. Hue 10 with wrapping reaches exactly 0 and must stay there rather than become
// 180.
TEST(PickColour, RangesAroundThePixelAreClampedOrWrapped) {
  const struct {
    cv::Vec3b hsv;
    bool wrap;
    HsvThresholds expected;
  } cases[] = {
      {{90, 128, 128}, false, {80, 100, 68, 188, 68, 188}}, {{5, 30, 240}, false, {0, 15, 0, 90, 180, 255}},
      {{5, 30, 240}, true, {175, 15, 0, 90, 180, 255}},     {{175, 255, 0}, false, {165, 179, 195, 255, 0, 60}},
      {{175, 255, 0}, true, {165, 5, 195, 255, 0, 60}},     {{10, 60, 195}, true, {0, 20, 0, 120, 135, 255}}};
  for (const auto &c : cases) {
    EXPECT_EQ(thresholdsAround(c.hsv, c.wrap), c.expected) << c.hsv << " wrap " << c.wrap;
  }
}

TEST_F(HsvTuneRun, MaskedWindowShowsThePicturesColoursWhereTheMaskIsWhite) {
  const std::string red = m_dir.file("red.yml");
  camarm::test::writeFile(red, "%YAML:1.0\nlowH: 0\nhighH: 10\nlowS: 100\nhighS: 255\nlowV: 100\nhighV: 255\n");
  m_vFrames = movingBall(2);
  EXPECT_EQ(runHsvTune({"-m", "-c", red}), 0);
  const std::vector<cv::Mat> masked = m_pDisplay->imagesOf(kMaskedWindow);
  ASSERT_EQ(masked.size(), 2u);
  // Builds the expected picture independently: black, with the frame copied in where the recorded
  // mask is white.
  cv::Mat expected = cv::Mat::zeros(kSize, CV_8UC3);
  m_vFrames[1].copyTo(expected, m_pDisplay->imagesOf(kThresholdedWindow).at(1));
  EXPECT_TRUE(sameImage(masked[1], expected));
  EXPECT_EQ(masked[1].at<cv::Vec3b>(60, 70), m_vFrames[1].at<cv::Vec3b>(60, 70));
  // Relies on && going from left to right: the second run, without -m, replaces the display's
  // records, and only then must the masked window have no pictures. It uses the same frames again.
  EXPECT_TRUE(m_pDisplay->imagesOf(kMaskedWindow).size() == 2u && runHsvTune({}) == 0 &&
              m_pDisplay->imagesOf(kMaskedWindow).empty());
}

TEST_F(HsvTuneRun, StatusLinesSayWhatTheToolIsDoing) {
  const struct {
    std::string saveTo, controlStatus;
  } cases[] = {{m_dir.file("saved.xml"), "saved to " + m_dir.file("saved.xml")},
               {m_dir.file("missing/saved.xml"), "SAVE FAILED: " + m_dir.file("missing/saved.xml")}};
  for (const auto &c : cases) {
    m_vFrames = movingBall(30);
    // 24 steps without a key, then s with LowS moved to 40 in the 25th wait. The five frames left
    // let the loop show the new range and the result of the save.
    m_vScript = std::vector<KeyStep>(25);
    m_vScript.back() = KeyStep('s', {{"LowS", 40}});
    EXPECT_EQ(runHsvTune({"-o", c.saveTo}), 0);
    EXPECT_EQ(m_pDisplay->m_statuses[kControlWindow], c.controlStatus);
    EXPECT_EQ(m_pDisplay->m_statuses[kThresholdedWindow], "H 0-179  S 40-255  V 0-255");
    // 30 frames a second on the fixture's clock, which only the key waits advance.
    EXPECT_EQ(m_pDisplay->m_statuses[kOriginalWindow].substr(0, 3), "30.");
    EXPECT_EQ(m_pDisplay->m_statuses[kOriginalWindow].substr(4), " fps | undistortion on | no intrinsics");
  }
  // The pictures carry no text: "Original" shows the frames as read.
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(sameImage(shown[i], m_vFrames[i])) << i;
}

TEST_F(HsvTuneRun, AnExceptionEndsTheRunWithAnErrorLineAndStatusOne) {
  m_vFrames = movingBall(5);
  m_iFramesBeforeThrow = 2;
  EXPECT_EQ(runHsvTune({}), 1);
  const std::string text = m_out.str();
  // The prefix stops after "OpenCV(" because the library's version follows and differs between
  // installations.
  const std::string prefix = missingIntrinsicsLines() + "[ERROR] Unexpected failure, shutting down: OpenCV(";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_NE(text.find("decoder gave up"), std::string::npos) << text;
  // The first newline after the prefix is the last character, so the exception's message must not
  // spread over several lines.
  EXPECT_EQ(text.find('\n', prefix.size()), text.size() - 1) << text;  // one line
}

// ---- HueTrail ----

class HueTrailRun : public LoopToolRun {
 protected:
  void SetUp() override {
    m_sColourFile = m_dir.file("red.yml");
    camarm::test::writeFile(m_sColourFile,
                            "%YAML:1.0\nlowH: 0\nhighH: 10\nlowS: 100\nhighS: 255\nlowV: 100\nhighV: 255\n");
  }
  // Puts the red colour file first, so that further words may add options or replace it. It hides
  // the base class's function of the same name.
  int run(const std::vector<std::string> &more = {}) {
    std::vector<std::string> words{"-c", m_sColourFile};
    words.insert(words.end(), more.begin(), more.end());
    return runHueTrail(words);
  }

  // Pixels of a shown picture whose red channel is 255 (the ball itself is 230).
  static int trailPixels(const cv::Mat &shown) {
    std::vector<cv::Mat> channels;
    cv::split(shown, channels);
    // Channel 2 is red in OpenCV's BGR order. The trail has full red and the ball only 230, so the
    // ball itself is never counted.
    return cv::countNonZero(channels[2] == 255);
  }

  // Tests that need a broken colour file point this elsewhere or overwrite the file before run().
  std::string m_sColourFile;
};

TEST_F(HueTrailRun, DrawsARedSegmentBetweenAcceptedCentres) {
  // The first frame only gives the trail its size; the loop then sees balls at (70,60), (100,70), (130,80).
  m_vFrames = movingBall(4);
  // Four frames, one of them spent on the size, leave three waits; Esc comes in the last.
  m_vScript = {{-1}, {-1}, {kEsc}};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + kShutdown);
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(sameImage(shown[0], m_vFrames[1]));  // the first centre draws nothing
  // Halfway between (100,70) and (70,60), outside both balls: red 255, blue and green of the frame.
  const cv::Vec3b floor = m_vFrames[2].at<cv::Vec3b>(65, 85);
  EXPECT_EQ(shown[1].at<cv::Vec3b>(65, 85), cv::Vec3b(floor[0], floor[1], 255));
  EXPECT_EQ(shown[1].at<cv::Vec3b>(10, 10), m_vFrames[2].at<cv::Vec3b>(10, 10));
  EXPECT_GT(trailPixels(shown[2]), trailPixels(shown[1]));
  // The mask shown is the object.
  const cv::Mat mask = m_pDisplay->imagesOf(kThresholdedWindow).at(0);
  EXPECT_EQ(mask.at<uchar>(60, 70), 255);
  EXPECT_EQ(mask.at<uchar>(10, 10), 0);
}

// Intrinsics that cannot describe the camera's pictures are dropped at the first frame, with the reason:
// the frames are shown as delivered, as without a file. The status line says so.
TEST_F(HueTrailRun, IntrinsicsThatDoNotFitThePictureAreDroppedAtTheFirstFrame) {
  const struct {
    const char *name;
    cv::Mat cameraMatrix, distortion;
    std::string reason;
  } cases[] = {
      {"principal point", (cv::Mat_<double>(3, 3) << 180, 0, 400, 0, 180, 75, 0, 0, 1), cv::Mat(),
       "camera_matrix: the principal point (400, 75) is outside the picture"},
      {"huge coefficient", testing::exampleCameraMatrix(kSize), (cv::Mat_<double>(1, 5) << -0.28, 1e300, 0, 0, 0),
       "distortion_coefficients: the picture's centre would come from (-1.19075e+290, -1.19075e+290), outside the "
       "picture"},
  };
  for (const auto &c : cases) {
    const std::string path = m_dir.file("camera.xml");
    {
      cv::FileStorage storage(path, cv::FileStorage::WRITE);
      storage << "camera_matrix" << c.cameraMatrix << "distortion_coefficients" << c.distortion;
    }
    m_out.str("");
    // One frame is used for the size, two are shown, and then the source ends. The refusal must be
    // printed once, not again for each frame.
    m_vFrames = movingBall(3);
    EXPECT_EQ(run({"-i", path}), 0) << c.name;
    std::string expected = "[ERROR] The camera intrinsics do not fit the picture of 200x150: " + path + " !\n";
    expected += "[ERROR] Reason: " + c.reason + "\n" + kNotLoaded;
    expected += "[WARNING] Could not read a new frame from video stream\n";
    EXPECT_EQ(m_out.str(), expected) << c.name;
    const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
    ASSERT_EQ(shown.size(), 2u) << c.name;
    EXPECT_EQ(trailPixels(shown[0]), 0);
    EXPECT_TRUE(sameImage(shown[0], m_vFrames[1])) << c.name;
    const std::string status = m_pDisplay->m_statuses[kOriginalWindow];
    EXPECT_NE(status.find("| no intrinsics |"), std::string::npos) << status;
  }
}

TEST_F(HueTrailRun, MinimumAreaAboveTheBallDrawsNothing) {
  m_vFrames = movingBall(4);
  // An area is 255 for each white pixel, so even a fully white picture of 30000 pixels reaches
  // only 7650000. No object can pass this minimum.
  EXPECT_EQ(run({"-a", "100000000"}), 0);
  for (const cv::Mat &shown : m_pDisplay->imagesOf(kOriginalWindow)) EXPECT_EQ(trailPixels(shown), 0);
}

TEST_F(HueTrailRun, SDoesNothingAndUTogglesWithoutTouchingTheTrail) {
  m_vFrames = movingBall(5);
  // Of five frames four are shown, one per step. The s must leave no line in the output, as
  // HueTrail has nothing to save.
  m_vScript = {{'s'}, {'u'}, {'u'}, {kEsc}};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(m_out.str(),
            missingIntrinsicsLines() + "[INFO] Image undistorted: 0\n[INFO] Image undistorted: 1\n" + kShutdown);
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 4u);
  // The third picture is shown with the flag off and the fourth with it on again; the trail grows
  // by a segment each time and is not cleared by the switch.
  EXPECT_LT(trailPixels(shown[1]), trailPixels(shown[2]));
  EXPECT_LT(trailPixels(shown[2]), trailPixels(shown[3]));
}

TEST_F(HueTrailRun, FailedFirstReadTakesTheSizeFromTheLoop) {
  m_vFrames = movingBall(3);
  // An empty image stands for a failed read. The tool may not end there: it takes the size from
  // the next frame, so both remaining frames are shown.
  m_vFrames[0] = cv::Mat();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[WARNING] Could not read a new frame from video stream\n");
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_GT(trailPixels(shown[1]), 0);
}

TEST_F(HueTrailRun, FrameOfAnotherSizeStartsANewTrail) {
  m_vFrames = movingBall(3);
  // The larger frames start again at (40,50) and (70,60). With the first small frame spent on the
  // size, the display gets two small and two large pictures.
  for (const cv::Mat &large : movingBall(2, {320, 240})) m_vFrames.push_back(large);
  EXPECT_EQ(run(), 0);
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_GT(trailPixels(shown[1]), 0);
  EXPECT_EQ(shown[2].size(), cv::Size(320, 240));
  EXPECT_EQ(trailPixels(shown[2]), 0);  // no segment back to the last centre of the small frames
  EXPECT_GT(trailPixels(shown[3]), 0);
}

TEST_F(HueTrailRun, MissingColourFileEndsWith255BeforeTheCamera) {
  m_sColourFile = m_dir.file("absent.xml");
  // HueTrail reports failures of its files and its camera with 255, where HsvTune uses 1.
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the color paramter file storage: " + m_sColourFile + " !\n" +
                             kNoSuchFile + "[ERROR] Color parameters could not be loaded!\n");
  EXPECT_EQ(m_iSourcesOpened, 0);
}

// A FIFO without a writer used to block the tool before any window.
TEST_F(HueTrailRun, ColourFileThatIsAFifoEndsWith255AtOnce) {
  m_sColourFile = m_dir.file("fifo.xml");
  // Opening a FIFO for reading normally waits for a writer, so the kind of file has to be known
  // before the colour file is read.
  ASSERT_EQ(::mkfifo(m_sColourFile.c_str(), 0600), 0);
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the color paramter file storage: " + m_sColourFile +
                             " !\n[ERROR] Reason: not a regular file but a FIFO\n"
                             "[ERROR] Color parameters could not be loaded!\n");
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(HueTrailRun, UnparsableColourFileEndsWith255) {
  // Overwrites the good file from SetUp with XML that breaks off inside a tag.
  camarm::test::writeFile(m_sColourFile, "<?xml version=\"1.0\"?>\n<opencv_storage><lowH>1</high");
  EXPECT_EQ(run(), 255);
  // The reason between the two lines is the storage layer's own message.
  const std::vector<std::string> got = camarm::test::splitLines(m_out.str());
  ASSERT_EQ(got.size(), 3u) << m_out.str();
  EXPECT_EQ(got[0], "[ERROR] Could not parse the color parameter file: " + m_sColourFile + " !");
  // rfind with position 0 only matches at the start, which makes this a test for the prefix.
  EXPECT_EQ(got[1].rfind("[ERROR] Reason: ", 0), 0u) << got[1];
  EXPECT_EQ(got[2], "[ERROR] Color parameters could not be loaded!");
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(HueTrailRun, CameraThatDoesNotOpenEndsWith255) {
  m_bSourceOpens = false;
  m_bHaveDisplay = false;
  EXPECT_EQ(run({"-d", "/dev/video7"}), 255);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Could not open the camera!\n");
  EXPECT_EQ(m_openedRequest.kind, SourceKind::DevicePath);
  // The path reaches the source unchanged, and without -r the default of 800 by 800 is requested.
  EXPECT_EQ(m_openedRequest.path, "/dev/video7");
  EXPECT_EQ(m_requestedResolution.width, 800);
  EXPECT_EQ(m_requestedResolution.height, 800);
  EXPECT_EQ(m_iDisplaysMade, 0);
}

TEST_F(HueTrailRun, NoDisplayEndsWithStatusOne) {
  m_bHaveDisplay = false;
  m_vFrames = movingBall(2);
  // A missing display gives 1, as in HsvTune, not the 255 of a file or camera failure.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + kNoDisplayLine + "\n");
}

TEST_F(HueTrailRun, OptionErrorEndsWithStatusOne) {
  EXPECT_EQ(run({"-a"}), 1);
  EXPECT_EQ(m_err.str(), "Option -a requires an argument.\n");
  EXPECT_EQ(m_out.str(), "");
}

// Runs without a display: no check, no window, the frames go through the loop and each leaves a line.
TEST_F(HueTrailRun, HeadlessRunWritesOneCsvLinePerFrame) {
  const std::string track = m_dir.file("track.csv");
  m_vFrames = movingBall(4);
  // A ball centred far outside leaves the picture without an object; its line has found 0, empty
  // coordinates and area 0.
  m_vFrames.push_back(testing::ballFrame(kSize, {-100, -100}));  // no ball
  EXPECT_EQ(run({"-n", "-o", track}), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[WARNING] Could not read a new frame from video stream\n");
  EXPECT_EQ(m_iDisplayChecks, 0);
  EXPECT_EQ(m_iDisplaysMade, 0);
  EXPECT_EQ(m_iHeadlessMade, 1);
  EXPECT_TRUE(m_openedRequest.playOnce) << "a recording is played once";
  // Even without windows the loop hands its pictures to the headless display, which records them
  // here.
  const std::vector<cv::Mat> masks = m_pDisplay->imagesOf(kThresholdedWindow);
  ASSERT_EQ(masks.size(), 5u);
  // The area in the file is the sum of the mask's pixel values, 255 for each white pixel, not the
  // number of pixels.
  const auto area = [&](size_t i) { return std::to_string(255 * cv::countNonZero(masks[i])); };
  // Without windows no frame is read for its size: every frame of the source has its line, under its
  // own index. The key waits pace the clock at 30 frames a second.
  EXPECT_EQ(camarm::test::readFile(track),
            "frame,t_ms,found,x,y,area\n"
            "0,0.000,1,40,50," +
                area(0) +
                "\n"
                "1,33.000,1,70,60," +
                area(1) +
                "\n"
                "2,66.000,1,100,70," +
                area(2) +
                "\n"
                "3,100.000,1,130,80," +
                area(3) +
                "\n"
                "4,133.000,0,,,0\n");
}

// With windows the frame read for the trail's size has no line; the lines keep the source's numbering,
// and t_ms counts from the first line.
TEST_F(HueTrailRun, WithWindowsTheTrackStartsAtTheSourcesSecondFrame) {
  const std::string track = m_dir.file("track.csv");
  m_vFrames = movingBall(3);
  EXPECT_EQ(run({"-o", track}), 0);
  EXPECT_FALSE(m_openedRequest.playOnce) << "with windows a recording starts again at its end";
  const std::vector<std::string> lines = camarm::test::splitLines(camarm::test::readFile(track));
  // The header and two lines: three frames less the one read for the size.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, lines[1].find(",1,")), "1,0.000");
  // Starting at ",1," skips index and time and compares the found flag with both coordinates; 9 is
  // the length of the expected text.
  EXPECT_EQ(lines[1].substr(lines[1].find(",1,"), 9), ",1,70,60,");
  EXPECT_EQ(lines[2].substr(0, 2), "2,");
  EXPECT_EQ(lines[2].substr(lines[2].find(",1,"), 10), ",1,100,70,");
}

// A line cut off by a full disk or a size limit is taken back: the file ends with its last whole line.
TEST_F(HueTrailRun, FailedTrackWriteLeavesNoTornLine) {
  const std::string track = m_dir.file("track.csv");
  m_vFrames = movingBall(8);
  // The first line takes at most 24 bytes: 16 up to the area, at most 7 digits and the newline. It
  // fits into the 30, while a second line of similar length does not and is cut in the middle.
  const std::size_t limit = std::string(kTrackHeader).size() + 1 + 30;  // the header and part of a line or two
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ would end the whole test program.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is kept until limit and handler are restored. Both hold for the whole process, so a
  // check that left the test early would spoil later tests.
  const int status = run({"-n", "-o", track});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Could not write the track file: " + track + " !\n");
  const std::string text = camarm::test::readFile(track);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << text;
  // The file must be shorter than the limit: the piece of the second line that did fit has been
  // cut off again.
  EXPECT_LT(text.size(), limit);
  EXPECT_EQ(text.rfind("frame,t_ms,found,x,y,area\n0,0.000,1,40,50,", 0), 0u) << text;
}

// A FIFO that no process reads from would hold the run before its first frame.
TEST_F(HueTrailRun, TrackFifoWithoutAReaderEndsWith255AtOnce) {
  const std::string track = m_dir.file("track.fifo");
  ASSERT_EQ(::mkfifo(track.c_str(), 0600), 0);
  m_vFrames = movingBall(3);
  EXPECT_EQ(run({"-n", "-o", track}), 255);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Could not open the track file: " + track +
                             " !\n[ERROR] Reason: no process reads from the FIFO\n");
}

TEST_F(HueTrailRun, SigtermEndsTheRunWithACompleteTrack) {
  const std::string track = m_dir.file("track.csv");
  m_vFrames = movingBall(8);
  // The signal is raised in the second wait and handled before raise returns. The tool's handler
  // must be in place by then, or the signal would end the test program.
  m_vScript = {{-1}, KeyStep::doing([] { std::raise(SIGTERM); })};
  EXPECT_EQ(run({"-n", "-f", "0", "-o", track}), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[INFO] SIGTERM received -> Shutting down!\n");
  EXPECT_EQ(m_pDisplay->m_vDelays, (std::vector<int>{0, 0}));  // -f 0 without windows: no waiting at all
  const std::string text = camarm::test::readFile(track);
  // The header and the two frames handled before the signal.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(text.back(), '\n');
  struct sigaction now {};
  // With a null new action this only reads the current handling.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // the run puts the usual handling back
}

TEST_F(HueTrailRun, TrackFileThatCannotBeCreatedEndsWith255) {
  const std::string track = m_dir.file("missing/track.csv");
  m_vFrames = movingBall(3);
  EXPECT_EQ(run({"-n", "-o", track}), 255);
  // Unlike the FIFO case, no reason line is expected here.
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[ERROR] Could not open the track file: " + track + " !\n");
  EXPECT_TRUE(m_pDisplay->m_vShown.empty());
}

TEST_F(HueTrailRun, ClosingAWindowEndsTheRunLikeEsc) {
  m_vFrames = movingBall(4);
  // The second wait shows the third frame of the source, since the first was read for the size.
  m_vScript = {{-1}, KeyStep::closing(kOriginalWindow)};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(m_out.str(), missingIntrinsicsLines() + "[INFO] Window \"Original\" closed by user -> Shutting down!\n");
}

TEST_F(HueTrailRun, StatusLinesAndTheCentreMarker) {
  m_vFrames = movingBall(4);
  EXPECT_EQ(run({"-m"}), 0);
  EXPECT_EQ(m_pDisplay->m_statuses[kThresholdedWindow], "H 0-10  S 100-255  V 100-255 | minimum area 1000");
  const std::string original = m_pDisplay->m_statuses[kOriginalWindow];
  // Taken from the last mask, because a status line holds the text of the last frame, whose ball
  // is at (130,80).
  const std::string area = std::to_string(255 * cv::countNonZero(m_pDisplay->imagesOf(kThresholdedWindow).back()));
  // Starts after the frame rate, which is not compared here.
  EXPECT_EQ(original.substr(original.find(" | undistortion")),
            " | undistortion on | no intrinsics | centre (130, 80), area " + area);
  // A cyan cross on the current centre; the trail stays red.
  const cv::Mat last = m_pDisplay->imagesOf(kOriginalWindow).back();
  EXPECT_EQ(last.at<cv::Vec3b>(80, 130), cv::Vec3b(255, 255, 0));
  // Ten columns right of the centre and still cyan, so the marker is a cross with arms and not a
  // dot.
  EXPECT_EQ(last.at<cv::Vec3b>(80, 140), cv::Vec3b(255, 255, 0));
  // Cyan has no red, so the marker adds nothing to this count.
  EXPECT_GT(trailPixels(last), 0);
}

TEST_F(HueTrailRun, AnExceptionEndsTheRunWithStatus255) {
  m_vFrames = movingBall(5);
  // One frame goes to the size and two through the loop before the source throws, so the failure
  // comes from a running loop, not from the start.
  m_iFramesBeforeThrow = 3;
  EXPECT_EQ(run(), 255);
  EXPECT_NE(m_out.str().find("[ERROR] Unexpected failure, shutting down: OpenCV("), std::string::npos) << m_out.str();
}

}  // namespace
}  // namespace camarm::vision
