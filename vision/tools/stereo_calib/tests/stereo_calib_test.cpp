// SPDX-License-Identifier: Apache-2.0
// StereoCalib from command line to exit status: headless on rendered stereo recordings of a known rig in
// both layouts, interactive with scripted keys, and the ways a run ends without a saved rig.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/param_file.hpp>
#include <opencv2/videoio.hpp>

#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/version.hpp"
#include "stereo_calib.hpp"
#include "stereo_scene.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"

namespace camarm::vision {
namespace {

using ::testing::HasSubstr;
using testing::KeyStep;

// The size of one camera's picture; a side-by-side frame made of two is 1280x480.
const cv::Size kPicture(640, 480);
const char kEsc = 27;

// Rendering takes a while (under the sanitizers especially), so every pose is rendered once per run.
class StereoPoses {
 public:
  // Operator[] inserts an empty pair for a new index, and the empty first picture marks it as not
  // rendered yet. References into a std::map survive later insertions, so a returned pair stays
  // valid. The pictures are shared between tests and must not be drawn on.
  static const std::pair<cv::Mat, cv::Mat> &pair(int index) {
    static std::map<int, std::pair<cv::Mat, cv::Mat>> pairs;
    std::pair<cv::Mat, cv::Mat> &p = pairs[index];
    if (p.first.empty()) renderer().render(index, p.first, p.second);
    return p;
  }
  // Asks for the pair twice, but the second call finds it in the cache.
  static cv::Mat sideBySide(int index) { return demo::sideBySide(pair(index).first, pair(index).second); }
  // The renderer is built on first use, so runs that need no picture do not pay for it.
  static const demo::StereoChessboardRenderer &renderer() {
    static const demo::StereoChessboardRenderer scene(kPicture);
    return scene;
  }
};

class StereoCalibRun : public testing::ToolRun {
 protected:
  int run(const std::vector<std::string> &words) { return runTool(&runStereoCalib, "StereoCalib", words); }

  // Initialised from the base class's m_dir, which is constructed before this member.
  std::string m_sOutput = m_dir.file("stereo.xml");
};

// The number after `label` in the log, -1 when the label is not there.
double numberAfter(const std::string &log, const std::string &label) {
  const std::string::size_type at = log.find(label);
  // std::stod stops at the first character that cannot belong to the number, so text after it does
  // no harm. The -1 can pass an upper bound, which is why the pair RMS is also tested to be above
  // 0.
  return at == std::string::npos ? -1.0 : std::stod(log.substr(at + label.size()));
}

// ---- Headless on the demo's stereo recordings ----

struct Layout : camarm::test::NamedCase {
  std::vector<std::string> sources;  // file names in the clip directory, -S for one source
};

class HeadlessOnClips : public StereoCalibRun, public ::testing::WithParamInterface<Layout> {
 protected:
  // Enough poses for a calibration, which needs at least 3 views, and fewer than the 40 views the
  // test asks for.
  static constexpr int kFrames = 18;

  // The clips as make_demo_clip writes them: Motion-JPEG, one pose per frame.
  static void SetUpTestSuite() {
    // Made once for the suite and shared by both layouts, since rendering and encoding are slow.
    // The tests only read from it; their own output goes to m_dir.
    m_pClipDir = new camarm::test::TempDir;
    const int fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    cv::VideoWriter left(m_pClipDir->file("left.avi"), fourcc, 30.0, kPicture, true);
    cv::VideoWriter right(m_pClipDir->file("right.avi"), fourcc, 30.0, kPicture, true);
    cv::VideoWriter both(m_pClipDir->file("both.avi"), fourcc, 30.0, cv::Size(2 * kPicture.width, kPicture.height),
                         true);
    // A writer that did not open would otherwise drop its frames quietly and the tests would fail
    // later, far from the cause.
    ASSERT_TRUE(left.isOpened() && right.isOpened() && both.isOpened());
    // The same poses go into the three files in the same order, so both layouts describe one
    // recording. The writers finish their files when they are destroyed at the end of this
    // function, before any test opens a clip.
    for (int i = 0; i < kFrames; ++i) {
      left.write(StereoPoses::pair(i).first);
      right.write(StereoPoses::pair(i).second);
      both.write(StereoPoses::sideBySide(i));
    }
  }
  static void TearDownTestSuite() {
    delete m_pClipDir;
    m_pClipDir = nullptr;
  }

  // GoogleTest creates a fresh fixture object for each test, so the flag has to be set here and
  // not in SetUpTestSuite.
  void SetUp() override { m_bRealSources = true; }

  std::vector<std::string> sourceWords() const {
    const std::vector<std::string> &names = GetParam().sources;
    // The number of names chooses the layout: one file is read with -S, two files become -d and
    // -e.
    if (names.size() == 1) return {"-S", "-d", m_pClipDir->file(names[0])};
    return {"-d", m_pClipDir->file(names[0]), "-e", m_pClipDir->file(names[1])};
  }

  static camarm::test::TempDir *m_pClipDir;
};
camarm::test::TempDir *HeadlessOnClips::m_pClipDir = nullptr;

// All views of the recording (more are asked for than it has, so the run ends at its end).
TEST_P(HeadlessOnClips, RecoversTheRigTheRecordingWasRenderedWith) {
  std::vector<std::string> words = sourceWords();
  const std::string left = m_dir.file("left.xml"), right = m_dir.file("right.xml");
  // 40 is within the limit of 50 but above the 18 frames, so the view count can never be reached
  // and the run has to end through the end of the single pass.
  words.insert(words.end(), {"-n", "-k", "40", "-o", m_sOutput, "-i", left, "-j", right});
  // Fatal, because the checks below read the files this run has to write.
  ASSERT_EQ(run(words), kStereoSaved) << m_out.str();
  const std::string log = m_out.str();
  // The 19th read brings the first left picture back. It marks the end and is not counted, hence
  // 18.
  EXPECT_THAT(log, HasSubstr("[INFO] End of the source after 18 frames\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Stereo rig saved to file: " + m_sOutput + "\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Left camera intrinsics saved to file: " + left + "\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Right camera intrinsics saved to file: " + right + "\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Worst views (retake these first): "));
  EXPECT_EQ(m_err.str(), "");
  // A missing label gives -1, which the check above 0 catches.
  const double pairRms = numberAfter(log, ", pair ");
  EXPECT_GT(pairRms, 0.0);
  EXPECT_LT(pairRms, 0.5);
  EXPECT_LT(numberAfter(log, "matched corners: RMS "), 0.5);

  camarm::StereoRig rig;
  ASSERT_TRUE(camarm::readStereoRig(m_sOutput, rig).done());
  // cv::Size is width by height, so {5, 1} means one row of five distortion coefficients, not a
  // column. The table refers to the members of `rig` and does not copy them.
  const struct {
    const char *name;
    const cv::Mat &matrix;
    cv::Size size;
    int type;
  } matrices[] = {{"Left_Camera_Matrix", rig.leftCameraMatrix, {3, 3}, CV_64F},
                  {"Left_Camera_Distortion", rig.leftCameraDistortion, {5, 1}, CV_64F},
                  {"Right_Camera_Matrix", rig.rightCameraMatrix, {3, 3}, CV_64F},
                  {"Right_Camera_Distortion", rig.rightCameraDistortion, {5, 1}, CV_64F},
                  {"Left_Stereo_Map_x", rig.leftStereoMapX, kPicture, CV_32F},
                  {"Left_Stereo_Map_y", rig.leftStereoMapY, kPicture, CV_32F},
                  {"Right_Stereo_Map_x", rig.rightStereoMapX, kPicture, CV_32F},
                  {"Right_Stereo_Map_y", rig.rightStereoMapY, kPicture, CV_32F},
                  {"Q", rig.q, {4, 4}, CV_64F}};
  for (const auto &m : matrices) {
    EXPECT_EQ(m.matrix.size(), m.size) << m.name;
    EXPECT_EQ(m.matrix.type(), m.type) << m.name;
  }

  const demo::StereoRigTruth &truth = StereoPoses::renderer().rig();
  // The true values are those the pictures were rendered with. The baseline is checked twice, once
  // derived from the saved Q and once from the log; if Q(3,2) were -0.5, the baseline would be 2.
  const struct {
    const char *name;
    double got, want;
  } values[] = {{"left fx", rig.leftCameraMatrix.at<double>(0, 0), truth.left.cameraMatrix.at<double>(0, 0)},
                {"left fy", rig.leftCameraMatrix.at<double>(1, 1), truth.left.cameraMatrix.at<double>(1, 1)},
                {"right fx", rig.rightCameraMatrix.at<double>(0, 0), truth.right.cameraMatrix.at<double>(0, 0)},
                {"right fy", rig.rightCameraMatrix.at<double>(1, 1), truth.right.cameraMatrix.at<double>(1, 1)},
                // Q's last row holds -1/baseline, with the sign of the translation's x.
                {"baseline", std::abs(1.0 / rig.q.at<double>(3, 2)), truth.baseline()},
                {"logged baseline", numberAfter(log, "[INFO] Baseline: "), truth.baseline()}};
  // The tolerance is 1% of the expected value, so a focal length of 500 may be off by 5. It works
  // only for positive expected values; a negative one would make the tolerance negative.
  for (const auto &value : values) EXPECT_NEAR(value.got, value.want, 0.01 * value.want) << value.name;

  // Each camera's own file, in the format the vision tools load.
  camarm::CameraIntrinsics leftFile, rightFile;
  // The same calibration must reach both kinds of file, so the values read back are compared for
  // exact equality. The left file is checked by its camera matrix and the right one by its
  // distortion, which would also show the two files being swapped.
  ASSERT_TRUE(camarm::readCameraIntrinsics(left, leftFile).done());
  ASSERT_TRUE(camarm::readCameraIntrinsics(right, rightFile).done());
  EXPECT_EQ(cv::norm(leftFile.cameraMatrix, rig.leftCameraMatrix, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rightFile.distortionCoefficients, rig.rightCameraDistortion, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeadlessOnClips,
                         ::testing::Values(Layout{"TwoSources", {"left.avi", "right.avi"}},
                                           Layout{"SideBySide", {"both.avi"}}),
                         camarm::test::caseName);

// ---- Runs that end without a rig ----

TEST_F(StereoCalibRun, HeadlessCountsOnlyViewsWithTheBoardInBothPictures) {
  // The board in the left half only, in every frame.
  const cv::Mat blank(kPicture, CV_8UC3, cv::Scalar(110, 115, 120));
  // The right half is a plain colour without a board, so a view counted from the left picture
  // alone would show up here.
  for (int i = 0; i < 5; ++i) m_vFrames.push_back(demo::sideBySide(StereoPoses::pair(i).first, blank));
  EXPECT_EQ(run({"-n", "-S", "-o", m_sOutput}), kStereoNotEnoughViews);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] No chessboard of 9x6 inner corners found in both pictures of any of 5 "
                                     "frames\n"));
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
}

TEST_F(StereoCalibRun, HeadlessWithABoardThatNeverMoves) {
  // The first frame gives a view. The other five show the board in the same place and add none, so
  // 1 view of the needed 3 is taken while the board was found in 6 frames.
  m_vFrames.assign(6, StereoPoses::sideBySide(0));
  EXPECT_EQ(run({"-n", "-S", "-o", m_sOutput}), kStereoNotEnoughViews);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Not enough usable views: 1 taken, at least 3 needed (the board was found "
                                     "in both pictures of 6 frames, but barely moved)\n"));
}

TEST_F(StereoCalibRun, OutputThatCannotBeWrittenIsReportedBeforeTheSourceOpens) {
  const std::string missing = m_dir.file("no/such/dir/left.xml");
  // The rig's own path is fine and only the -i path is bad, so the check has to cover the optional
  // files as well.
  EXPECT_EQ(run({"-n", "-S", "-o", m_sOutput, "-i", missing}), kStereoNotSaved);
  // Compares the whole output, so nothing else may be printed before the run gives up.
  EXPECT_EQ(m_out.str(), "[ERROR] Cannot write the file " + missing + ": the directory " + m_dir.file("no/such/dir") +
                             " does not exist !\n");
  // Read-only for every user, root included, as the save treats it: refused before any view is taken.
  const std::string readOnly = m_dir.file("read-only.xml");
  { std::ofstream(readOnly) << "old"; }
  // Removes the write permission for everyone. The temporary stream above is destroyed at the end
  // of its statement, so the file is closed by then.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(run({"-n", "-S", "-o", readOnly}), kStereoNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Cannot write the file " + readOnly + ": the file is not writable !\n"));
  // Holds after both runs: neither got as far as opening a source.
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(StereoCalibRun, SourceThatDoesNotOpen) {
  m_bSourceOpens = false;
  EXPECT_EQ(run({"-n", "-d", "left.avi", "-e", "right.avi", "-o", m_sOutput}), kStereoSourceNotOpen);
  // Two sources are named but a single line is expected, because openPairSource returns after the
  // left one fails and never tries the right.
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the camera!\n");
}

TEST_F(StereoCalibRun, PicturesOfDifferentSizesEndTheRun) {
  // Both sides read from the one recording, frame after frame: the second picture is the smaller.
  m_vFrames = {cv::Mat(kPicture, CV_8UC3, cv::Scalar::all(100)), cv::Mat(cv::Size(320, 240), CV_8UC3)};
  // The first pair takes 640x480 as left and 320x240 as right, so read fails before any view is
  // taken and the run ends with too few views.
  EXPECT_EQ(run({"-n", "-d", "left.avi", "-e", "right.avi", "-o", m_sOutput}), kStereoNotEnoughViews);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] The left and right pictures differ in size: 640x480 and 320x240\n"));
}

TEST_F(StereoCalibRun, InteractiveWithoutDisplay) {
  m_bHaveDisplay = false;
  // Without -n the run is interactive. The command line itself is valid, so this status comes from
  // the missing display, which shares its number with option errors.
  EXPECT_EQ(run({"-S", "-o", m_sOutput}), kStereoOptionError);
  EXPECT_EQ(m_out.str(), std::string(kNoDisplayLine) + "\n");
}

// ---- Command lines that end before the source opens ----

struct OptionCase : camarm::test::NamedCase {
  std::vector<std::string> words;
  std::string error;
  // The defaults describe a refused command line: status 1 and nothing on standard output. Only
  // the version case overrides them.
  int status = kStereoOptionError;
  std::string output = {};  // standard output
};

class StereoCalibOptions : public StereoCalibRun, public ::testing::WithParamInterface<OptionCase> {};

// Each stream is compared in full, so an error text on standard output, or an extra line on either
// stream, fails the test.
TEST_P(StereoCalibOptions, EndBeforeTheSourceOpens) {
  EXPECT_EQ(run(GetParam().words), GetParam().status);
  EXPECT_EQ(m_err.str(), GetParam().error);
  EXPECT_EQ(m_out.str(), GetParam().output);
  EXPECT_EQ(m_iSourcesOpened, 0);
}

// The clashing file names need -S, because the check for them runs only once the sources form a
// valid pair. IntrinsicsOverTheRig gives no -o and so relies on the default output path; it has to
// change together with that default.
INSTANTIATE_TEST_SUITE_P(
    Options, StereoCalibOptions,
    ::testing::Values(
        OptionCase{"NoRightCamera",
                   {"-d", "0"},
                   "No right camera: name it with -e, or give -S for one side-by-side "
                   "source.\n"},
        OptionCase{"RightCameraAndSideBySide",
                   {"-S", "-e", "1"},
                   "Options -e and -S exclude each other: -e names the right camera, -S takes both from -d.\n"},
        OptionCase{"BoardTooNarrow",
                   {"-S", "-p", "2x6"},
                   "Invalid chessboard size `2x6' for -p: it must be COLSxROWS inner corners, each from 3 to 50.\n"},
        OptionCase{"SquareZero", {"-S", "-q", "0"}, "Invalid square size `0' for -q: it must be a number above 0.\n"},
        OptionCase{"ViewsTooFew",
                   {"-S", "-k", "2"},
                   "Invalid view count `2' for -k: it must be a whole number from 3 to 50.\n"},
        OptionCase{"BothIntrinsicsInOneFile",
                   {"-S", "-i", "cam.xml", "-j", "cam.xml"},
                   "Options -i and -j name the same file `cam.xml'.\n"},
        OptionCase{"IntrinsicsOverTheRig",
                   {"-S", "-j", "./data/stereo_params.xml"},
                   "Options -o and -j name the same file `./data/stereo_params.xml'.\n"},
        OptionCase{"StrayArgument", {"-S", "extra"}, "Unexpected argument `extra'.\n"},
        OptionCase{"Version", {"--version"}, "", 0, std::string("StereoCalib ") + camarm::kVersion + "\n"}),
    camarm::test::caseName);

TEST_F(StereoCalibRun, HelpNamesEveryOptionAndTheExitStatuses) {
  EXPECT_EQ(run({"--help"}), 0);
  // The two spaces before and the one after match an option at the start of its own usage line,
  // not a mention inside a description. The entry "-h," keeps its comma because that line reads
  // "-h, --help".
  for (const char *option : {"-d", "-e", "-S", "-r", "-p", "-q", "-k", "-o", "-i", "-j", "-n", "-h,"})
    EXPECT_THAT(m_out.str(), HasSubstr(std::string("  ") + option + " ")) << option;
  EXPECT_THAT(m_out.str(), HasSubstr("Exit status: 0 stereo rig saved"));
}

// ---- Interactive ----

TEST_F(StereoCalibRun, SpaceTakesViewsEnterCalibratesEscEnds) {
  // Eight frames for eight keys: six good pairs, one with an empty left picture and one more good
  // pair.
  for (int i = 0; i < 6; ++i) m_vFrames.push_back(StereoPoses::sideBySide(i));
  m_vFrames.push_back(demo::sideBySide(cv::Mat(kPicture, CV_8UC3, cv::Scalar::all(90)), StereoPoses::pair(6).second));
  m_vFrames.push_back(StereoPoses::sideBySide(7));
  // Counting frames from 0, ENTER at frame 0 finds no views, SPACE at frames 1 to 4 takes four,
  // and ENTER at frame 5 calibrates. SPACE at frame 6 meets the empty left picture, and ESC at
  // frame 7 ends the run.
  m_vScript = {KeyStep('\r'), KeyStep(' '),  KeyStep(' '), KeyStep(' '),
               KeyStep(' '),  KeyStep('\r'), KeyStep(' '), KeyStep(kEsc)};
  // The rig was saved before ESC, so the status stays "saved" although a later key took no view
  // and the user then quit.
  EXPECT_EQ(run({"-S", "-o", m_sOutput}), kStereoSaved) << m_out.str();
  const std::string log = m_out.str();
  EXPECT_THAT(log, HasSubstr("[WARNING] At least 3 views are needed to calibrate; 0 taken\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] View 4 taken (frame 4)\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Calibrating from 4 views of 640x480 pixels\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Stereo rig saved to file: " + m_sOutput + "\n"));
  // Comes from a key pressed after the save, which shows that the session goes on once a rig has
  // been written.
  EXPECT_THAT(log, HasSubstr("[WARNING] No chessboard of 9x6 inner corners in the left picture of this frame: no view "
                             "taken\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] esc key is pressed by user -> Shuting down!\n"));
  ASSERT_NE(m_pDisplay, nullptr);
  // One picture per frame in each window, including the frame on which ESC was pressed.
  EXPECT_EQ(m_pDisplay->imagesOf("Left").size(), 8U);
  EXPECT_EQ(m_pDisplay->imagesOf("Right").size(), 8U);
}

TEST_F(StereoCalibRun, InteractiveEndWithoutACalibration) {
  m_vFrames = {StereoPoses::sideBySide(0), StereoPoses::sideBySide(1)};
  // One view is taken, then closing either window ends the session; here it is "Right". One view
  // is below the minimum of 3, so the run fails and must leave no file behind.
  m_vScript = {KeyStep(' '), KeyStep::closing("Right")};
  EXPECT_EQ(run({"-S", "-o", m_sOutput}), kStereoNotEnoughViews);
  EXPECT_THAT(m_out.str(),
              HasSubstr("[ERROR] Not enough usable views: 1 taken, at least 3 needed for a calibration\n"));
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
}

}  // namespace
}  // namespace camarm::vision
