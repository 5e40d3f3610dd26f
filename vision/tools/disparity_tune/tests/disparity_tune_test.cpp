// SPDX-License-Identifier: Apache-2.0
// DisparityTune from command line to exit status: the bars kept within the block matcher's rules, the
// save, the depth a click shows and the disparity --once writes, on the demo's boards at known depths.
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/param_file.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/version.hpp"
#include "disparity_tune.hpp"
#include "stereo_scene.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"

namespace camarm::vision {
namespace {

using ::testing::HasSubstr;
using testing::KeyStep;

// Runs the tool inside the test process with supplied frames, a scripted user and captured output,
// and compares the results with a rendered scene whose geometry is known. Scene supplies the
// frames and the exact rig, boardCentres() the expected depths, and DisparityTuneRun writes the
// rig file that its runs read. The parameterized suites call the two snapping functions directly,
// one field at a time. The remaining tests cover runs that end early, and the command line.
const cv::Size kPicture(640, 480);
// 27 is the ASCII code of the Escape key, which quits the tool.
const char kEsc = 27;

// The scene rendered once per run, and its rig as StereoCalib would rectify it.
class Scene {
 public:
  // A static local is built at the first call, so runs that need no scene do not pay for the
  // rendering.
  static const demo::StereoDepthRenderer &renderer() {
    static const demo::StereoDepthRenderer scene(kPicture);
    return scene;
  }
  // The tests assign this picture to m_vFrames, and copies of a cv::Mat share their pixels: a
  // change made in place would show in later tests too.
  static const cv::Mat &sideBySide() {
    static const cv::Mat frame = [] {
      cv::Mat left, right;
      renderer().render(left, right);
      return demo::sideBySide(left, right);
    }();
    return frame;
  }
  // The values come straight from the renderer's rig, not from a calibration, so no calibration
  // error enters the expected depths.
  static const CalibratedPair &pair() {
    static const CalibratedPair truth = [] {
      const demo::StereoRigTruth &rig = renderer().rig();
      CalibratedPair p;
      p.picture = rig.size;
      p.leftCameraMatrix = rig.left.cameraMatrix;
      p.leftDistortion = rig.left.distCoeffs;
      p.rightCameraMatrix = rig.right.cameraMatrix;
      p.rightDistortion = rig.right.distCoeffs;
      p.rotation = cv::Mat(rig.rotation);
      p.translation = cv::Mat(rig.translation);
      return p;
    }();
    return truth;
  }
};

// Where a board's centre lies in the rectified left picture, and its depth there.
struct Centre {
  // Rounded to a whole pixel, because the pointer and the disparity picture are both addressed by
  // whole pixels.
  cv::Point pixel;
  // In board squares, the unit in which the tool reports depth for this rig.
  double depth;
};

// R1 turns a board's centre from the left camera's axes into the rectified ones, and P1 projects
// it there. The depth is taken after the turn, since that is what disparity and Q yield. The order
// is that of the renderer's objects, and the probes below rely on it by index.
std::vector<Centre> boardCentres() {
  const Rectification r = rectify(Scene::pair());
  std::vector<Centre> centres;
  for (const demo::DepthObject &o : Scene::renderer().objects()) {
    const cv::Mat rotated = r.r1 * (cv::Mat_<double>(3, 1) << o.centre.x, o.centre.y, o.centre.z);
    // The fourth column of P1 is zero for the left camera in OpenCV's rectification, so the 3x3
    // part is enough.
    const cv::Mat projected = r.p1.colRange(0, 3) * rotated;
    const double z = projected.at<double>(2);
    centres.push_back(Centre{cv::Point(cvRound(projected.at<double>(0) / z), cvRound(projected.at<double>(1) / z)),
                             rotated.at<double>(2)});
  }
  return centres;
}

class DisparityTuneRun : public testing::ToolRun {
 protected:
  // Runs before each test, so a test may overwrite the rig file without affecting the next one.
  void SetUp() override {
    ASSERT_TRUE(camarm::writeStereoRig(m_sRig, stereoRigOf(Scene::pair(), rectify(Scene::pair()))).done());
  }

  // The common options go at the end, so `words` must not end in an option that still lacks its
  // argument: it would take -S as its value. Such command lines call runTool() directly.
  int run(std::vector<std::string> words) {
    words.insert(words.end(), {"-S", "-c", m_sRig});
    return runTool(&runDisparityTune, "DisparityTune", words);
  }

  // The bars of "Control" as they are now, by name.
  std::map<std::string, int> barValues() const {
    std::map<std::string, int> values;
    // Each bar holds a pointer to the live value; copying the number here gives a snapshot that
    // later moves do not change.
    for (const testing::Bar &bar : m_pDisplay->m_vBars) values[bar.name] = *bar.value;
    return values;
  }

  // The base class is constructed first, so m_dir already exists when these paths are formed.
  std::string m_sRig = m_dir.file("stereo.xml");
  std::string m_sOutput = m_dir.file("disparity.xml");
};

// The keys are the names of the bars, so the result compares directly with barValues(). All eleven
// fields are listed; one left out would go unnoticed in the tests that check that nothing else
// changed.
std::map<std::string, int> valuesOf(const camarm::DisparitySettings &s) {
  return {{"numDisparities", s.numDisparities},     {"blockSize", s.blockSize},
          {"preFilterType", s.preFilterType},       {"preFilterSize", s.preFilterSize},
          {"preFilterCap", s.preFilterCap},         {"minDisparity", s.minDisparity},
          {"textureThreshold", s.textureThreshold}, {"uniquenessRatio", s.uniquenessRatio},
          {"speckleRange", s.speckleRange},         {"speckleWindowSize", s.speckleWindowSize},
          {"disp12MaxDiff", s.disp12MaxDiff}};
}

// ---- Tuning, saving, and the depth of the boards ----

TEST_F(DisparityTuneRun, BarsKeepTheRulesTheSaveHoldsWhatTheyShowAndTheDepthsAreTheBoards) {
  const std::vector<Centre> centres = boardCentres();
  // The same frame each time, so the depths read later belong to one unchanging scene.
  m_vFrames.assign(12, Scene::sideBySide());
  std::map<std::string, int> shown;
  std::vector<std::string> probes;
  // The steps are played in order during the run. The second one reads the bars after the first
  // has moved them, and so sees the corrected values. The block size starts at 21; going to 14 is
  // a move of 7, more than the rule's step of 2, so the nearest value counts, and the tie between
  // 13 and 15 goes up to 15.
  m_vScript = {
      // The nearest board lies some 90 pixels apart in the two pictures: more disparities are needed.
      KeyStep(-1, {{"numDisparities", 110}, {"blockSize", 14}, {"preFilterCap", 0}, {"preFilterSize", 2}}),
      KeyStep::doing([&] { shown = barValues(); }),
      KeyStep('s'),
  };
  for (size_t i = 0; i < centres.size(); ++i) {
    const Centre &c = centres[i];
    // The pointer over a point shows it, and so does a click.
    m_vScript.push_back(i % 2 == 0 ? KeyStep::hover("Disparity", c.pixel) : KeyStep::click("Disparity", c.pixel));
    // The status line is read when the script reaches this step, not while the script is being
    // built; `probes` outlives the run, so capturing it by reference is sound.
    m_vScript.push_back(KeyStep::doing([&] { probes.push_back(m_pDisplay->m_statuses["Disparity"]); }));
  }
  // Escape has to come last, since it ends the run.
  m_vScript.emplace_back(kEsc);
  ASSERT_EQ(run({"-o", m_sOutput}), kDisparityDone) << m_out.str();
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Disparity parameters saved to file: " + m_sOutput + "\n"));

  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] numDisparities 110 -> 112: the block matcher takes multiples of 16 "
                                     "from 16 to 256\n"));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] blockSize 14 -> 15: the block matcher takes odd values from 5 to 255\n"));
  EXPECT_EQ(shown["numDisparities"], 112);
  EXPECT_EQ(shown["blockSize"], 15);
  EXPECT_EQ(shown["preFilterCap"], 1);
  EXPECT_EQ(shown["preFilterSize"], 5);
  camarm::DisparitySettings saved;
  ASSERT_TRUE(camarm::readDisparitySettings(m_sOutput, saved).done());
  // The file is compared with the corrected bars, not with the values the script asked for.
  EXPECT_EQ(valuesOf(saved), shown);

  // The point under the pointer (or clicked) shows the depth through Q, in squares.
  ASSERT_EQ(probes.size(), centres.size());
  for (size_t i = 0; i < centres.size(); ++i) {
    // The text ", depth " is 8 characters long, so the number starts at at + 8; std::stod stops at
    // the first character that does not belong to it.
    const std::string::size_type at = probes[i].find(", depth ");
    ASSERT_NE(at, std::string::npos) << probes[i];
    // The tolerance is relative: a board 20 squares away may be off by 0.6.
    EXPECT_NEAR(std::stod(probes[i].substr(at + 8)), centres[i].depth, 0.03 * centres[i].depth) << probes[i];
  }

  // The saved settings, once more without a window: the fixed-point disparity through Q at each centre.
  const std::string picture = m_dir.file("disparity.png");
  ASSERT_EQ(run({"-l", m_sOutput, "--once", picture}), kDisparityDone) << m_out.str();
  // Without IMREAD_UNCHANGED OpenCV would convert the picture to 8-bit colour and the fixed-point
  // values would be lost.
  const cv::Mat disparity = cv::imread(picture, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(disparity.type(), CV_16UC1);
  ASSERT_EQ(disparity.size(), kPicture);
  const cv::Matx44d q(rectify(Scene::pair()).q);
  for (const Centre &c : centres) {
    // The stored values count sixteenths of a pixel: 1440 stands for a disparity of 90.
    const double d = disparity.at<uint16_t>(c.pixel) / 16.0;
    // Q maps (x, y, disparity, 1) to homogeneous coordinates, so the depth is the third one
    // divided by the fourth.
    const cv::Vec4d p = q * cv::Vec4d(c.pixel.x, c.pixel.y, d, 1.0);
    EXPECT_NEAR(p[2] / p[3], c.depth, 0.03 * c.depth) << "board at " << c.pixel;
  }
}

TEST_F(DisparityTuneRun, OnceOpensNoWindowAndReportsSettingsItHadToMove) {
  camarm::DisparitySettings start = defaultDisparitySettings();
  // 100 lies 4 above 96 and 12 below 112, so the tool has to move it to 96. The file itself holds
  // 100, since writing does not apply the matcher's rules.
  start.numDisparities = 100;
  const std::string startFile = m_dir.file("start.xml");
  ASSERT_TRUE(camarm::writeDisparitySettings(startFile, start).done());
  m_vFrames = {Scene::sideBySide()};
  const std::string picture = m_dir.file("once.png");
  EXPECT_EQ(run({"--once=" + picture, "-l", startFile}), kDisparityDone) << m_out.str();
  EXPECT_THAT(m_out.str(), HasSubstr("[WARNING] Settings the block matcher does not take were moved to the nearest it "
                                     "takes: numDisparities 96 blockSize 21"));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Disparity written to file: " + picture + "\n"));
  // With --once the tool does not even ask whether there is a display, so it can run where none
  // exists.
  EXPECT_EQ(m_iDisplayChecks, 0);
}

TEST_F(DisparityTuneRun, ClosingAWindowEnds) {
  m_vFrames.assign(3, Scene::sideBySide());
  // There is no Escape in this script: the closed window alone has to end the run, and with the
  // status for success.
  m_vScript = {KeyStep::closing("Control")};
  EXPECT_EQ(run({"-o", m_sOutput}), kDisparityDone);
  EXPECT_THAT(m_out.str(), HasSubstr("Control"));
  EXPECT_EQ(m_pDisplay->m_vBars.size(), 11U);
}

// ---- The matcher's rules ----

struct RuleCase : camarm::test::NamedCase {
  // A pointer to member lets one test body serve every field.
  int camarm::DisparitySettings::*field;
  int value, expected;
};

class MatcherRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(MatcherRules, SnapToTheNearestValueTheMatcherTakes) {
  camarm::DisparitySettings s = defaultDisparitySettings();
  // The dot binds tighter than .*, so this reads as s.*(GetParam().field).
  s.*GetParam().field = GetParam().value;
  const camarm::DisparitySettings snapped = snapToMatcherRules(s, kPicture);
  EXPECT_EQ(snapped.*GetParam().field, GetParam().expected);
  // The others stay as they were.
  camarm::DisparitySettings others = snapped;
  // Putting the input back into the one field under test makes the whole set comparable: any other
  // difference means that snapping touched a field it should have left.
  others.*GetParam().field = GetParam().value;
  EXPECT_EQ(valuesOf(others), valuesOf(s));
}

using S = camarm::DisparitySettings;
// 103 is 7 above 96 and 9 below 112, so it goes down; 40 lies halfway between 32 and 48 and goes
// up. 8 is likewise a tie between 7 and 9, but 256 drops to 255 because the range ends there. A
// block of 255 stays as it is, being smaller than the 480 rows of kPicture.
INSTANTIATE_TEST_SUITE_P(Rules, MatcherRules,
                         ::testing::Values(RuleCase{"DisparitiesZero", &S::numDisparities, 0, 16},
                                           RuleCase{"DisparitiesDown", &S::numDisparities, 103, 96},
                                           RuleCase{"DisparitiesTieUp", &S::numDisparities, 40, 48},
                                           RuleCase{"DisparitiesAboveTheBar", &S::numDisparities, 1000, 256},
                                           RuleCase{"DisparitiesValid", &S::numDisparities, 128, 128},
                                           RuleCase{"BlockEvenUp", &S::blockSize, 8, 9},
                                           RuleCase{"BlockBelowFive", &S::blockSize, 0, 5},
                                           RuleCase{"BlockLargerThanThePicture", &S::blockSize, 255, 255},
                                           RuleCase{"PreFilterSizeEvenAtTheTop", &S::preFilterSize, 256, 255},
                                           RuleCase{"PreFilterSizeNegative", &S::preFilterSize, -3, 5},
                                           RuleCase{"PreFilterTypeTwo", &S::preFilterType, 2, 1},
                                           RuleCase{"PreFilterCapZero", &S::preFilterCap, 0, 1},
                                           RuleCase{"PreFilterCapAbove", &S::preFilterCap, 64, 63},
                                           RuleCase{"MinDisparityNegative", &S::minDisparity, -16, 0},
                                           RuleCase{"UniquenessAbove", &S::uniquenessRatio, 500, 100},
                                           RuleCase{"SpeckleWindowAbove", &S::speckleWindowSize, 201, 200},
                                           RuleCase{"Disp12Negative", &S::disp12MaxDiff, -1, 0}),
                         camarm::test::caseName);

// A bar moved by one step off a valid value goes on to the next valid one, not back.
struct MoveCase : camarm::test::NamedCase {
  int camarm::DisparitySettings::*field;
  // `before` must be a value the matcher takes; `moved` is the raw position of the bar.
  int before, moved, expected;
};

class MovedBars : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovedBars, GoOnInTheDirectionOfTheMove) {
  camarm::DisparitySettings before = defaultDisparitySettings(), moved;
  before.*GetParam().field = GetParam().before;
  // Starting from a copy makes the two sets differ in the tested field alone.
  moved = before;
  moved.*GetParam().field = GetParam().moved;
  const camarm::DisparitySettings shown = snapMovedBars(before, moved, kPicture);
  EXPECT_EQ(shown.*GetParam().field, GetParam().expected);
  camarm::DisparitySettings others = shown;
  others.*GetParam().field = GetParam().before;
  EXPECT_EQ(valuesOf(others), valuesOf(before));
}

// Rounding 97 to the nearest multiple would give 96 again, and a key press could never leave it;
// going on in the direction of the move gives 112. The move from 96 to 130 is 34, more than the
// step of 16, so there the nearest value, 128, is right. Below a block size of 5 there is no
// further value, so 4 returns to 5.
INSTANTIATE_TEST_SUITE_P(Moves, MovedBars,
                         ::testing::Values(MoveCase{"DisparitiesKeyUp", &S::numDisparities, 96, 97, 112},
                                           MoveCase{"DisparitiesKeyDown", &S::numDisparities, 96, 95, 80},
                                           MoveCase{"DisparitiesDownFromTheTop", &S::numDisparities, 256, 255, 240},
                                           MoveCase{"DisparitiesLongMoveToTheNearest", &S::numDisparities, 96, 130,
                                                    128},
                                           MoveCase{"BlockKeyUp", &S::blockSize, 21, 22, 23},
                                           MoveCase{"BlockKeyDown", &S::blockSize, 21, 20, 19},
                                           MoveCase{"BlockAtTheBottom", &S::blockSize, 5, 4, 5},
                                           MoveCase{"RangeUnchanged", &S::uniquenessRatio, 15, 15, 15}),
                         camarm::test::caseName);

TEST(MatcherRulesSmallPicture, BlockStaysSmallerThanThePicture) {
  camarm::DisparitySettings s = defaultDisparitySettings();
  s.blockSize = 255;
  // The shorter side sets the limit: 39 is the largest odd number below 40.
  EXPECT_EQ(snapToMatcherRules(s, cv::Size(100, 40)).blockSize, 39);
}

// ---- Runs that end at once ----

TEST_F(DisparityTuneRun, RigFileThatDoesNotLoad) {
  const std::string missing = m_dir.file("none.xml");
  // run() is not used here because it would add a -c with the file that SetUp() wrote.
  EXPECT_EQ(runTool(&runDisparityTune, "DisparityTune", {"-S", "-c", missing}), kDisparityNotLoaded);
  EXPECT_THAT(m_out.str(),
              HasSubstr("[ERROR] Could not load the stereo rig file: " + missing + " !\n[ERROR] Reason: "));
  // The rig is loaded before any source opens, so a bad file leaves the cameras alone.
  EXPECT_EQ(m_iSourcesOpened, 0);
}

TEST_F(DisparityTuneRun, RigFileWithoutMaps) {
  // A rig holding nothing but Q can be written, yet it has no maps to rectify with; it replaces
  // the file from SetUp().
  camarm::StereoRig rig;
  rig.q = cv::Mat::eye(4, 4, CV_64F);
  ASSERT_TRUE(camarm::writeStereoRig(m_sRig, rig).done());
  EXPECT_EQ(run({}), kDisparityNotLoaded);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Reason: Left_Stereo_Map_x is empty\n"));
}

TEST_F(DisparityTuneRun, PicturesOfAnotherSizeThanTheMaps) {
  // -S cuts the 640x240 frame into two pictures of 320x240, which do not match maps made for
  // 640x480.
  m_vFrames = {cv::Mat(cv::Size(640, 240), CV_8UC3, cv::Scalar::all(80))};
  EXPECT_EQ(run({"--once", m_dir.file("d.png")}), kDisparityNotLoaded);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] The pictures are 320x240, the stereo rig's maps 640x480"));
}

TEST_F(DisparityTuneRun, OncePictureThatCannotBeWritten) {
  m_vFrames = {Scene::sideBySide()};
  // The parent directories do not exist, so the picture cannot be created there.
  const std::string path = m_dir.file("no/such/dir/d.png");
  EXPECT_EQ(run({"--once", path}), kDisparityNotWritten);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] The disparity could not be written to file: " + path + " !\n"));
}

TEST_F(DisparityTuneRun, NoDisplay) {
  // Without --once the tool needs its windows, and a missing display shares the exit status of a
  // command-line error.
  m_bHaveDisplay = false;
  m_vFrames = {Scene::sideBySide()};
  EXPECT_EQ(run({}), kDisparityOptionError);
  EXPECT_THAT(m_out.str(), HasSubstr(kNoDisplayLine));
}

// `error` is the exact text expected on the error stream and `output` that on the standard one.
// The defaults suit a refused command line: status 1 and no standard output.
struct OptionCase : camarm::test::NamedCase {
  std::vector<std::string> words;
  std::string error;
  int status = kDisparityOptionError;
  std::string output = {};
};

// Built on ToolRun directly, so no rig file is written: these command lines must end before one is
// needed. ToolRun already is a gtest fixture, hence WithParamInterface and not TestWithParam.
class DisparityTuneOptions : public testing::ToolRun, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DisparityTuneOptions, EndBeforeAnythingOpens) {
  EXPECT_EQ(runTool(&runDisparityTune, "DisparityTune", GetParam().words), GetParam().status);
  EXPECT_EQ(m_err.str(), GetParam().error);
  EXPECT_EQ(m_out.str(), GetParam().output);
  EXPECT_EQ(m_iSourcesOpened, 0);
}

// In the cases with a missing argument the option is the last word, or "--once=" has nothing after
// the sign. --version is the one case that succeeds, so its text is expected on standard output.
INSTANTIATE_TEST_SUITE_P(
    Options, DisparityTuneOptions,
    ::testing::Values(OptionCase{"NoRightCamera",
                                 {"-d", "0"},
                                 "No right camera: name it with -e, or give -S for one side-by-side "
                                 "source.\n"},
                      OptionCase{"OnceWithoutFile", {"-S", "--once"}, "Option --once requires an argument.\n"},
                      OptionCase{"OnceEmpty", {"-S", "--once="}, "Option --once requires an argument.\n"},
                      OptionCase{"MissingArgument", {"-S", "-l"}, "Option -l requires an argument.\n"},
                      OptionCase{"Unknown", {"-S", "-k", "3"}, "Unknown option `-k'.\n"},
                      OptionCase{"StrayArgument", {"-S", "extra"}, "Unexpected argument `extra'.\n"},
                      OptionCase{
                          "Version", {"--version"}, "", 0, std::string("DisparityTune ") + camarm::kVersion + "\n"}),
    camarm::test::caseName);

// The word after an option that takes an argument is that argument, even when it reads --once.
TEST(DisparityTuneCommandLine, OnceAsTheArgumentOfAnOption) {
  DisparityTuneSettings settings;
  // Covers both forms, a letter on its own and a group: in "-Sl" S takes no argument, so l claims
  // the next word. Only the parser is called, so no file of that name is touched.
  testing::CommandLine line("DisparityTune", {"-S", "-o", "--once", "-Sl", "--once"});
  ASSERT_TRUE(parseDisparityTuneOptions(line.argc(), line.argv(), settings).run);
  EXPECT_EQ(settings.outputPath, "--once");
  EXPECT_EQ(settings.startPath, "--once");
  EXPECT_EQ(settings.oncePath, "");
}

// This test shares the fixture but has no parameter, so it must not call GetParam().
TEST_F(DisparityTuneOptions, HelpNamesEveryOptionAndTheExitStatuses) {
  EXPECT_EQ(runTool(&runDisparityTune, "DisparityTune", {"-h"}), 0);
  // The spaces around the option make the search match its own line in the list and not a mention
  // in a sentence; "-h," has its comma because the long form follows it.
  for (const char *option : {"-d", "-e", "-S", "-r", "-c", "-o", "-l", "--once", "-h,"})
    EXPECT_THAT(m_out.str(), HasSubstr(std::string("  ") + option + " ")) << option;
  EXPECT_THAT(m_out.str(), HasSubstr("Exit status: 0 done"));
}

}  // namespace
}  // namespace camarm::vision
