// SPDX-License-Identifier: Apache-2.0
// CamCalib from command line to exit status: headless on a rendered chessboard clip with a known lens,
// interactive with scripted keys, and the ways a run ends without a saved calibration.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/param_file.hpp>
#include <camarm/robot_transforms.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/videoio.hpp>

#include "cam_calib.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/version.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "chessboard_scene.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"

namespace camarm::vision {
namespace {

using ::testing::HasSubstr;
using testing::KeyStep;

// Runs CamCalib in-process with a list of command-line words, then checks the returned status, the
// text captured in m_out and m_err, and the files left in a temporary directory. The rendered
// chessboard poses supply both the input pictures and the ground truth: the lens, board pose and
// corners they were drawn with are compared with what a run recovers. Clip tests read those poses
// back from a video file, while the others queue frames, script keys or plug in a source of their
// own. Fixture settings have to be in place before run() is called. Many messages are matched as
// whole lines, so a change in the tool's wording breaks tests here.
const cv::Size kPicture(640, 480);
const char kEsc = 27;
// Tests that use this line expect it verbatim, newline included, and in a fixed place relative to
// the save and error messages.
const std::string kShutdown = "[INFO] esc key is pressed by user -> Shuting down!\n";

// Rendering takes a while (under the sanitizers especially), so every pose is rendered once per run.
class Poses {
 public:
  // The first request for an index inserts an empty Mat and renders into it; later requests find
  // it filled. The reference stays valid because a std::map never moves its elements when others
  // are added. The pixels are shared by the whole test program, so a caller that wants to draw on
  // a frame has to copy it first.
  static const cv::Mat &frame(int index) {
    static std::map<int, cv::Mat> frames;
    cv::Mat &frame = frames[index];
    if (frame.empty()) renderer().render(index, frame);
    return frame;
  }
  // Frames and ground truth come from this one scene, built on first use, so the lens, poses and
  // corners the tests ask for are those the pictures were drawn with.
  static const demo::ChessboardRenderer &renderer() {
    static const demo::ChessboardRenderer scene(kPicture);
    return scene;
  }
};

class CamCalibRun : public testing::ToolRun {
 protected:
  // Runs CamCalib with `words`; the frames come from `m_vFrames` unless `m_bRealSources` is set.
  int run(const std::vector<std::string> &words) { return runTool(&runCamCalib, "CamCalib", words); }

  // Copying a cv::Mat copies the header only, so the result refers to the cached pixels of
  // Poses::frame.
  static std::vector<cv::Mat> poses(std::initializer_list<int> indices) {
    std::vector<cv::Mat> result;
    for (const int i : indices) result.push_back(Poses::frame(i));
    return result;
  }

  // A uniform colour has no corners to find, so this stands for a picture in which the board is
  // not visible.
  static cv::Mat blankFrame() { return cv::Mat(kPicture, CV_8UC3, cv::Scalar(110, 115, 120)); }

  // This is just a path: the file does not exist until a run saves it, which is why failed runs
  // can be checked by its absence.
  std::string m_sOutput = m_dir.file("intrinsics.xml");
};

// Finds the label and lets std::stod read the number after it, stopping at the first character
// that cannot belong to it: a line ending in "0.12 px" gives 0.12. A missing label gives -1.0,
// which a plain upper bound would accept, so callers need a check for above zero as well.
double rmsOf(const std::string &log) {
  const std::string label = "[INFO] RMS reprojection error: ";
  const std::string::size_type at = log.find(label);
  return at == std::string::npos ? -1.0 : std::stod(log.substr(at + label.size()));
}

// ---- Headless on the demo's chessboard clip ----

class HeadlessOnClip : public CamCalibRun {
 protected:
  // Below the 40 views one test asks for, so that run meets the end of the file, and above the 5
  // and 8 views at which the other two stop early.
  static constexpr int kFrames = 20;

  // The clip as make_demo_clip writes it: Motion-JPEG, one pose per frame.
  static void SetUpTestSuite() {
    // Held by a static pointer so that the clip is encoded once for the suite and outlives the
    // fixture object of each single test.
    m_pClipDir = new camarm::test::TempDir;
    // The writer is a local variable: its destructor finishes the file when this function returns,
    // before the first test opens it. The frame size given here has to equal that of the rendered
    // pictures.
    cv::VideoWriter writer(clip(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, kPicture, true);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < kFrames; ++i) writer.write(Poses::frame(i));
  }
  static void TearDownTestSuite() {
    delete m_pClipDir;
    m_pClipDir = nullptr;
  }
  static std::string clip() { return m_pClipDir->file("chessboard.avi"); }

  // Without this the frames would come from the queue in m_vFrames, and the path given with -d
  // would not be read.
  void SetUp() override { m_bRealSources = true; }

  static camarm::test::TempDir *m_pClipDir;
};
camarm::test::TempDir *HeadlessOnClip::m_pClipDir = nullptr;

// All views of the clip (more are asked for than it has, so the run ends at the end of the file, which
// a looping file source never reports by itself).
TEST_F(HeadlessOnClip, RecoversTheLensTheClipWasRenderedWith) {
  ASSERT_EQ(run({"-n", "-d", clip(), "-k", "40", "-o", m_sOutput}), kCalibSaved) << m_out.str();
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] End of the source after 20 frames\n"));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Camera intrinsics saved to file: " + m_sOutput + "\n"));
  EXPECT_EQ(m_err.str(), "");
  const double rms = rmsOf(m_out.str());
  EXPECT_GT(rms, 0.0);
  // Together with the check above zero this also rejects the -1.0 that rmsOf returns when the log
  // has no such line.
  EXPECT_LT(rms, 0.5);

  // Loaded by the reader HsvTune and HueTrail use.
  cv::Mat cameraMatrix, distCoeffs;
  std::ostringstream readLog;
  ASSERT_TRUE(readCameraParameters(m_sOutput, cameraMatrix, distCoeffs, readLog)) << readLog.str();
  const demo::Lens &truth = Poses::renderer().lens();
  const struct {
    const char *name;
    double got, want;
  } intrinsics[] = {{"fx", cameraMatrix.at<double>(0, 0), truth.cameraMatrix.at<double>(0, 0)},
                    {"fy", cameraMatrix.at<double>(1, 1), truth.cameraMatrix.at<double>(1, 1)},
                    {"cx", cameraMatrix.at<double>(0, 2), truth.cameraMatrix.at<double>(0, 2)},
                    {"cy", cameraMatrix.at<double>(1, 2), truth.cameraMatrix.at<double>(1, 2)}};
  // The allowance is one percent of the true value, so it grows with it: a centre coordinate of
  // 320 may be off by 3.2 pixels.
  for (const auto &value : intrinsics) EXPECT_NEAR(value.got, value.want, 0.01 * value.want) << value.name;
  // k1 and k2 trade against the third radial coefficient; these bounds are a twentieth of the lens's own.
  EXPECT_NEAR(distCoeffs.at<double>(0), truth.distCoeffs.at<double>(0), 0.014) << "k1";
  EXPECT_NEAR(distCoeffs.at<double>(1), truth.distCoeffs.at<double>(1), 0.02) << "k2";

  // What matters downstream: the undistorted picture.
  cv::Mat fromRecovered, fromTruth, difference;
  cv::undistort(Poses::frame(3), fromRecovered, cameraMatrix, distCoeffs);
  cv::undistort(Poses::frame(3), fromTruth, truth.cameraMatrix, truth.distCoeffs);
  cv::absdiff(fromRecovered, fromTruth, difference);
  // The absolute difference keeps errors of opposite sign from cancelling: +2 and -2 average to 2,
  // not 0. Index 1 is the green channel, whose mean error has to stay below one grey level.
  EXPECT_LT(cv::mean(difference)[1], 1.0);
}

TEST_F(HeadlessOnClip, WritesTheLastViewsPoseWithT) {
  const std::string transformFile = m_dir.file("board.yml");
  // With -k 5 and a usable view in each of the first five frames, collection stops at frame 4.
  // Views count from 1 and frames from 0, so view 5 is frame 4, and the ground truth below is
  // taken from pose 4.
  ASSERT_EQ(run({"-n", "-d", clip(), "-k", "5", "-q", "0.025", "-o", m_sOutput, "-t", transformFile}), kCalibSaved)
      << m_out.str();
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] View 5 taken (frame 4)\n"));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Camera/chessboard calibration saved to file: " + transformFile + "\n"));

  camarm::ChessboardCalibration board;
  camarm::CameraIntrinsics intrinsics;
  ASSERT_TRUE(camarm::readChessboardCalibration(transformFile, board).done());
  ASSERT_TRUE(camarm::readCameraIntrinsics(m_sOutput, intrinsics).done());
  const std::vector<cv::Point3f> &objPoints = board.objPoints;
  const std::vector<cv::Point2f> &imagePoints = board.imagePoints;
  const cv::Mat &transform = board.cameraChessboardTransform;
  // One point for each inner corner: 9 x 6 = 54.
  ASSERT_EQ(objPoints.size(), 54u);
  ASSERT_EQ(imagePoints.size(), 54u);
  // The last point is column 8, row 5, so with squares of 0.025 it lies at (0.2, 0.125). This
  // fixes both the unit given by -q and which axis runs along the nine corners.
  EXPECT_FLOAT_EQ(objPoints[53].x, 8 * 0.025f);
  EXPECT_FLOAT_EQ(objPoints[53].y, 5 * 0.025f);
  ASSERT_EQ(transform.size(), cv::Size(4, 4));

  // The transform takes the board into the camera: projected, its points land on the image points.
  cv::Mat rotation = transform(cv::Rect(0, 0, 3, 3)), rvec;
  // The file holds a 3x3 rotation matrix, while cv::projectPoints takes a rotation vector.
  cv::Rodrigues(rotation, rvec);
  std::vector<cv::Point2f> projected;
  // Rect is x, y, width, height, so (3, 0, 1, 3) is the top three rows of the last column: the
  // translation.
  cv::projectPoints(objPoints, rvec, transform(cv::Rect(3, 0, 1, 3)), intrinsics.cameraMatrix,
                    intrinsics.distortionCoefficients, projected);
  for (size_t i = 0; i < projected.size(); ++i) EXPECT_LT(cv::norm(projected[i] - imagePoints[i]), 0.5) << i;
  // And onto the frame's true corners, which the views are made of.
  const std::vector<cv::Point2f> truth = Poses::renderer().corners(4);
  // The projection check compares two parts of the same file, which could agree with each other
  // and still belong to another view. Comparing with the rendered corners, index by index, ties
  // the file to frame 4 and to the corner order.
  for (size_t i = 0; i < truth.size(); ++i) EXPECT_LT(cv::norm(truth[i] - imagePoints[i]), 0.5) << i;
}

// Builds a 4x4 transform from a rotation vector and a translation. The bottom row keeps the
// identity's 0 0 0 1.
cv::Mat rigid(const cv::Vec3d &rvec, const cv::Vec3d &tvec) {
  cv::Mat transform = cv::Mat::eye(4, 4, CV_64F);
  // The output is a window into the matrix. It already has the size and type Rodrigues produces,
  // so the result is written in place; with another element type it would go to a new buffer and
  // leave the identity here.
  cv::Rodrigues(rvec, transform(cv::Rect(0, 0, 3, 3)));
  cv::Mat(tvec).copyTo(transform(cv::Rect(3, 0, 1, 3)));
  return transform;
}

// Gives the angle of the single turn that leads from one rotation to the other, whatever its axis.
// The transpose serves as the inverse, which holds for orthonormal rotations only. The length of
// the Rodrigues vector is the angle in radians: turns of 10 and 12 degrees about one axis give 2.
double rotationDegrees(const cv::Mat &a, const cv::Mat &b) {
  const cv::Mat difference = a(cv::Rect(0, 0, 3, 3)).t() * b(cv::Rect(0, 0, 3, 3));
  cv::Vec3d angle;
  cv::Rodrigues(difference, angle);
  return cv::norm(angle) * 180.0 / CV_PI;
}

// A board measured at a place in the robot's frame (turned about every axis, off its origin), seen from
// the camera pose the clip's eighth frame was rendered from: the camera's true place in the robot's
// frame follows, in the unit of -q.
TEST_F(HeadlessOnClip, PlacesTheCameraInTheRobotsFrameWithTAndB) {
  const double square = 0.025;
  // The rotation vector's length is about 2.08, a turn of roughly 119 degrees about a slanted
  // axis, so a swapped axis, a transposed rotation or a reversed order of factors shows up in the
  // result.
  const cv::Mat robotBoard = rigid({0.3, -0.5, 2.0}, {0.40, -0.15, 0.05});
  const std::string boardFile = m_dir.file("robot_board.yml"), cameraFile = m_dir.file("robot_cam.yml");
  ASSERT_TRUE(camarm::writeRobotBoardTransform(boardFile, robotBoard).done());
  ASSERT_EQ(run({"-n", "-d", clip(), "-k", "8", "-q", "0.025", "-o", m_sOutput, "-T", cameraFile, "-b", boardFile}),
            kCalibSaved)
      << m_out.str();
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] View 8 taken (frame 7)\n"));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Robot/camera transform (view 8 (frame 7)): ["));
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Robot/camera transform saved to file: " + cameraFile + "\n"));

  cv::Mat robotCamera;
  ASSERT_TRUE(camarm::readRobotCameraTransform(cameraFile, robotCamera).done());
  const demo::BoardPose seen = Poses::renderer().pose(7);
  // The renderer gives translations in squares; multiplying by the square size brings them to the
  // unit of the robot's board pose. The rotation has no unit and stays as it is.
  const cv::Mat cameraBoard = rigid(seen.rvec, seen.tvec * square);
  // Read from right to left: the inverse takes camera coordinates to the board, then robotBoard
  // takes them to the robot's frame.
  const cv::Mat truth = robotBoard * cameraBoard.inv();
  EXPECT_LT(rotationDegrees(robotCamera, truth), 0.3);
  const double distance = cv::norm(seen.tvec * square);
  // The position error is judged against the viewing distance: a board 20 squares away is 0.5 from
  // the camera, which allows 0.005.
  EXPECT_LT(cv::norm(robotCamera(cv::Rect(3, 0, 1, 3)), truth(cv::Rect(3, 0, 1, 3))), 0.01 * distance);
}

// ---- Runs that end without a calibration ----

TEST_F(CamCalibRun, HeadlessWithoutABoardInAnyFrame) {
  m_vFrames = {blankFrame(), blankFrame(), blankFrame()};
  EXPECT_EQ(run({"-n", "-o", m_sOutput}), kCalibNotEnoughViews);
  EXPECT_EQ(m_out.str(),
            "[INFO] End of the source after 3 frames\n"
            "[ERROR] No chessboard of 9x6 inner corners found in 3 frames\n");
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
}

TEST_F(CamCalibRun, HeadlessWithABoardThatNeverMoves) {
  // Pose 0 appears three times but gives one view. Its showing after the blank frame is refused
  // too, so losing sight of the board does not make an old pose count as new. The board is found
  // in frames 0, 1, 3 and 4, hence the 4 in the message.
  m_vFrames = {Poses::frame(0), Poses::frame(0), blankFrame(), Poses::frame(0), Poses::frame(1)};
  EXPECT_EQ(run({"-n", "-o", m_sOutput}), kCalibNotEnoughViews);
  EXPECT_EQ(m_out.str(),
            "[INFO] View 1 taken (frame 0)\n"
            "[INFO] View 2 taken (frame 4)\n"
            "[INFO] End of the source after 5 frames\n"
            "[ERROR] Not enough usable views: 2 taken, at least 3 needed (the board was found in 4 frames, but "
            "barely moved)\n");
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
}

TEST_F(CamCalibRun, OutputThatCannotBeWrittenIsReportedBeforeTheSourceOpens) {
  const std::string inMissingDirectory = m_dir.file("missing/intrinsics.xml");
  EXPECT_EQ(run({"-n", "-o", inMissingDirectory}), kCalibNotSaved);
  EXPECT_EQ(m_out.str(), "[ERROR] Cannot write the file " + inMissingDirectory + ": the directory " +
                             m_dir.file("missing") + " does not exist !\n");
  // The -o path is usable here, so it is the -t path alone that ends the run.
  EXPECT_EQ(run({"-n", "-o", m_sOutput, "-t", m_dir.file("")}), kCalibNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Cannot write the file " + m_dir.file("") + ": not a file name !\n"));
  // Read-only for every user, root included.
  const std::string readOnly = m_dir.file("read-only.xml");
  camarm::test::writeFile(readOnly, "old");
  // The file has to exist before its mode can be changed. Root could still open it for writing, so
  // the refusal expected below cannot come from a trial open; it has to follow from the permission
  // bits.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(run({"-n", "-o", readOnly}), kCalibNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Cannot write the file " + readOnly + ": the file is not writable !\n"));
  EXPECT_EQ(m_iSourcesOpened, 0);
}

// The board's pose is read before the source opens: a file that cannot give it costs no views.
TEST_F(CamCalibRun, RobotBoardFileThatCannotBeUsedIsReportedBeforeTheSourceOpens) {
  const std::string cameraFile = m_dir.file("robot_cam.yml");
  const std::string missing = m_dir.file("missing.yml");
  EXPECT_EQ(run({"-n", "-o", m_sOutput, "-T", cameraFile, "-b", missing}), kCalibNotSaved);
  EXPECT_EQ(m_out.str(),
            "[ERROR] Cannot use the robot/board transform file " + missing + ": No such file or directory !\n");

  // Drops the first run's text so that the next check cannot match it.
  m_out.str("");
  const std::string scaled = m_dir.file("scaled.yml");
  // A well-formed 4x4 matrix that scales by 2: its axes are perpendicular but have length 2
  // instead of 1. It can be parsed, so the refusal comes from the check of the rotation and not
  // from the file reader.
  camarm::test::writeFile(scaled,
                          "%YAML:1.0\nrobotBoardTransform: !!opencv-matrix\n   rows: 4\n   cols: 4\n"
                          "   dt: d\n   data: [ 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1 ]\n");
  EXPECT_EQ(run({"-n", "-o", m_sOutput, "-T", cameraFile, "-b", scaled}), kCalibNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Cannot use the robot/board transform file " + scaled +
                                     ": robotBoardTransform: the rotation is not orthonormal"));

  // The output checks come first, as for -o and -t.
  m_out.str("");
  const std::string inMissingDirectory = m_dir.file("missing/robot_cam.yml");
  // Both files are unusable in this run, so the message shows which check comes first.
  EXPECT_EQ(run({"-n", "-o", m_sOutput, "-T", inMissingDirectory, "-b", missing}), kCalibNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[ERROR] Cannot write the file " + inMissingDirectory));
  EXPECT_EQ(m_iSourcesOpened, 0);
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
  EXPECT_FALSE(std::filesystem::exists(cameraFile));
}

// The directory goes away during the run: no confirmation, the failure with its reason, status 3.
TEST_F(CamCalibRun, FailedSaveIsNoSuccess) {
  const std::string subdirectory = m_dir.file("sub");
  // The directory has to exist at the start, or the early check of the output path would end the
  // run before any view is taken.
  std::filesystem::create_directory(subdirectory);
  const std::string target = subdirectory + "/intrinsics.xml";
  m_vFrames = poses({0, 1, 2, 3});
  // Runs inside run(), so the captured local is still alive. It removes the directory after the
  // early check has passed and before the save. std::filesystem::remove deletes only an empty
  // directory, so the early check must not leave a file behind in it.
  m_onOpen = [&] { std::filesystem::remove(subdirectory); };
  EXPECT_EQ(run({"-n", "-k", "4", "-o", target}), kCalibNotSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] Worst views (retake these first): "));
  EXPECT_THAT(m_out.str(), ::testing::EndsWith("[ERROR] Camera intrinsics could not be saved to file: " + target +
                                               " !\n[ERROR] Reason: No such file or directory\n"));
  EXPECT_THAT(m_out.str(), ::testing::Not(HasSubstr("[INFO] Camera intrinsics saved")));
}

// A camera never ends by itself: SIGINT (Ctrl-C) or SIGTERM ends the collection, and what was taken is used.
class EndlessCameraStoppedBySignal : public FrameSource {
 public:
  // Reads 1 to 5 deliver poses 1, 2, 3, 4 and 0, and read 6 delivers pose 1 again. std::raise
  // returns after the handler has run, so the sixth frame is still handed over and counted. The
  // tool must have its SIGINT handler installed by then, since the default action would end the
  // test program.
  bool read(cv::Mat &frame) override {
    if (++m_iReads == 6) std::raise(SIGINT);
    // A deep copy, so that whatever is done to the frame later leaves the cached pose as it was.
    Poses::frame(m_iReads % 5).copyTo(frame);
    return true;
  }

 private:
  int m_iReads = 0;
};

TEST_F(CamCalibRun, HeadlessStopsOnSigintAndCalibratesTheViewsTaken) {
  m_makeSource = [] { return std::make_unique<EndlessCameraStoppedBySignal>(); };
  // No -k is given: the run has to be still collecting after five views, or it would end before
  // the signal arrives.
  EXPECT_EQ(run({"-n", "-o", m_sOutput}), kCalibSaved);
  // The sixth frame shows the second pose again: no view.
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] View 5 taken (frame 4)\n"
                                     "[INFO] SIGINT received after 6 frames\n"
                                     "[INFO] Calibrating from 5 views of 640x480 pixels\n"));
  EXPECT_TRUE(std::filesystem::exists(m_sOutput));
}

TEST_F(CamCalibRun, SourceThatDoesNotOpen) {
  m_bSourceOpens = false;
  EXPECT_EQ(run({"-d", "/nonexistent.avi", "-o", m_sOutput}), kCalibSourceNotOpen);
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the camera!\n");
}

// -r reads as in the other tools; text that is not a resolution is named, and the run goes on.
TEST_F(CamCalibRun, ResolutionThatIsNoNumberIsNamedAndTheRunGoesOn) {
  // Refusing the source ends the run soon after the resolution has been requested, so no frames
  // are needed.
  m_bSourceOpens = false;
  // The status is that of the source and not of a command-line error, which shows that the bad
  // resolution did not stop the run. The warning goes to m_err, the later error to m_out.
  EXPECT_EQ(run({"-r", "hd", "-o", m_sOutput}), kCalibSourceNotOpen);
  EXPECT_EQ(m_err.str(), "Warning: `hd' for -r is not a resolution (N or WIDTHxHEIGHT); it counts as 0x0.\n");
  EXPECT_EQ(m_requestedResolution.width, 0);
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the camera!\n");
}

TEST_F(CamCalibRun, InteractiveWithoutDisplay) {
  m_bHaveDisplay = false;
  m_vFrames = {blankFrame()};
  // Without -n the tool needs windows, so a missing display counts as a command-line error even
  // though a frame is waiting.
  EXPECT_EQ(run({"-o", m_sOutput}), kCalibOptionError);
  EXPECT_EQ(m_out.str(), std::string(kNoDisplayLine) + "\n");
}

// A command line that ends the run before the source opens: an error (status 1), or --version.
struct OptionCase : camarm::test::NamedCase {
  std::vector<std::string> words;
  std::string error;
  // The default lets a row for a rejected command line end after its message; the --version row
  // sets its own status and output.
  int status = kCalibOptionError;
  std::string output = {};  // standard output
};

// Each row of the table below runs as a test of its own with a fresh fixture, so its streams and
// counters start clean.
class CamCalibOptions : public CamCalibRun, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CamCalibOptions, EndBeforeTheSourceOpens) {
  EXPECT_EQ(run(GetParam().words), GetParam().status);
  EXPECT_EQ(m_err.str(), GetParam().error);
  EXPECT_EQ(m_out.str(), GetParam().output);
  EXPECT_EQ(m_iSourcesOpened, 0);
  // Rows without -n would need a display if they got that far; a count of zero shows the words are
  // judged before a display is looked for.
  EXPECT_EQ(m_iDisplayChecks, 0);
}

// Builds the expected message with the rejected text quoted as it was typed, not as a number
// parsed from it.
std::string invalidBoard(const std::string &text) {
  return "Invalid chessboard size `" + text + "' for -p: it must be COLSxROWS inner corners, each from 3 to 50.\n";
}
std::string invalidSquare(const std::string &text) {
  return "Invalid square size `" + text + "' for -q: it must be a number above 0.\n";
}
std::string invalidViews(const std::string &text) {
  return "Invalid view count `" + text + "' for -k: it must be a whole number from 3 to 50.\n";
}

// The rows probe edges. 2x6 and the view counts 2 and 51 lie one step outside their ranges,
// 99999999999 does not fit in 32 bits, and 9x6x and 2cm begin with a valid value but have text
// left over. A nan reads as a floating-point number yet is not above 0. Rows that clash with
// ./data/camera_calibration_params.xml give no -o, so they also pin its default. In the last row
// the unknown -x goes unreported because --version ends the run first.
INSTANTIATE_TEST_SUITE_P(
    Options, CamCalibOptions,
    ::testing::Values(
        OptionCase{"Unknown", {"-x"}, "Unknown option `-x'.\n"},
        OptionCase{"MissingArgument", {"-n", "-p"}, "Option -p requires an argument.\n"},
        OptionCase{"BoardOneNumber", {"-p", "9"}, invalidBoard("9")},
        OptionCase{"BoardTooNarrow", {"-p", "2x6"}, invalidBoard("2x6")},
        OptionCase{"BoardTrailingText", {"-p", "9x6x"}, invalidBoard("9x6x")},
        OptionCase{"BoardNegative", {"-p", "9x-6"}, invalidBoard("9x-6")},
        OptionCase{"BoardOverflow", {"-p", "99999999999x6"}, invalidBoard("99999999999x6")},
        OptionCase{"SquareZero", {"-q", "0"}, invalidSquare("0")},
        OptionCase{"SquareNotANumber", {"-q", "nan"}, invalidSquare("nan")},
        OptionCase{"SquareWithUnit", {"-q", "2cm"}, invalidSquare("2cm")},
        OptionCase{"ViewsTooFew", {"-k", "2"}, invalidViews("2")},
        OptionCase{"ViewsTooMany", {"-k", "51"}, invalidViews("51")},
        OptionCase{"UnknownLong", {"--board=9x6"}, "Unknown option `--board'.\n"},
        OptionCase{"StrayArgument", {"-n", "extra"}, "Unexpected argument `extra'.\n"},
        OptionCase{"SameFileTwice",
                   {"-t", "./data/camera_calibration_params.xml"},
                   "Options -o and -t name the same file `./data/camera_calibration_params.xml'.\n"},
        OptionCase{"RobotCameraWithoutBoard",
                   {"-T", "robot_cam.yml"},
                   "Option -T needs -b (the robot/camera transform is made from the robot/board transform).\n"},
        OptionCase{"BoardWithoutRobotCamera",
                   {"-n", "-b", "robot_board.yml"},
                   "Option -b needs -T (the robot/camera transform is made from the robot/board transform).\n"},
        OptionCase{"RobotCameraOverIntrinsics",
                   {"-T", "./data/camera_calibration_params.xml", "-b", "robot_board.yml"},
                   "Options -o and -T name the same file `./data/camera_calibration_params.xml'.\n"},
        OptionCase{"RobotCameraOverChessboard",
                   {"-t", "pose.yml", "-T", "pose.yml", "-b", "robot_board.yml"},
                   "Options -t and -T name the same file `pose.yml'.\n"},
        OptionCase{"BoardOverIntrinsics",
                   {"-T", "robot_cam.yml", "-b", "./data/camera_calibration_params.xml"},
                   "Options -o and -b name the same file `./data/camera_calibration_params.xml'.\n"},
        OptionCase{"BoardOverChessboard",
                   {"-t", "pose.yml", "-T", "robot_cam.yml", "-b", "pose.yml"},
                   "Options -t and -b name the same file `pose.yml'.\n"},
        OptionCase{"RobotCameraOverBoard",
                   {"-T", "pose.yml", "-b", "pose.yml"},
                   "Options -T and -b name the same file `pose.yml'.\n"},
        OptionCase{"Version", {"-n", "--version", "-x"}, "", 0, std::string("CamCalib ") + camarm::kVersion + "\n"}),
    camarm::test::caseName);

TEST_F(CamCalibRun, HelpNamesEveryOptionAndTheExitStatuses) {
  EXPECT_EQ(run({"--help"}), 0);
  // The two spaces before and the one after keep an option from matching inside a longer word. The
  // entry for -h carries a comma because that is how the help text continues.
  for (const char *option : {"-d", "-r", "-p", "-q", "-k", "-o", "-t", "-T", "-b", "-n", "-h,"})
    EXPECT_THAT(m_out.str(), HasSubstr(std::string("  ") + option + " ")) << option;
  EXPECT_THAT(m_out.str(), HasSubstr("Exit status: 0 intrinsics saved, 1 command-line error"));
  EXPECT_EQ(m_iSourcesOpened, 0);
}

// ---- Interactive ----

TEST_F(CamCalibRun, SpaceTakesViewsEnterCalibratesEscEnds) {
  m_vFrames = {blankFrame(),    Poses::frame(0), Poses::frame(0), Poses::frame(1),
               Poses::frame(1), Poses::frame(2), Poses::frame(2), Poses::frame(3)};
  // One key per frame, in step with the list above. Space meets the blank picture, then takes pose
  // 0 as view 1, then is refused for the same pose; Enter comes too early with one view. Space
  // then takes frames 4 and 5 as views 2 and 3, Enter calibrates, and ESC ends the run. Adding a
  // frame or a key shifts the rest of the sequence.
  m_vScript = {{' '}, {' '}, {' '}, {'\r'}, {' '}, {' '}, {'\r'}, {kEsc}};
  EXPECT_EQ(run({"-o", m_sOutput}), kCalibSaved);
  const std::string log = m_out.str();
  const std::string start =
      "[WARNING] No chessboard of 9x6 inner corners in this frame: no view taken\n"
      "[INFO] View 1 taken (frame 1)\n"
      "[WARNING] The board has barely moved since view 1: no view taken\n"
      "[WARNING] At least 3 views are needed to calibrate; 1 taken\n"
      "[INFO] View 2 taken (frame 4)\n"
      "[INFO] View 3 taken (frame 5)\n"
      "[INFO] Calibrating from 3 views of 640x480 pixels\n";
  // Only the opening is compared in full, since the figures printed after it depend on the
  // calibration itself.
  EXPECT_EQ(log.substr(0, start.size()), start);
  EXPECT_THAT(log, HasSubstr("[INFO] Camera intrinsics saved to file: " + m_sOutput + "\n" + kShutdown));
  EXPECT_TRUE(std::filesystem::exists(m_sOutput));

  // "Original" shows every frame; the corners are drawn over it where the board is found.
  const std::vector<cv::Mat> shown = m_pDisplay->imagesOf(kOriginalWindow);
  ASSERT_EQ(shown.size(), 8u);
  // The top 64 rows carry the status text and would differ in each frame, so they are left out.
  // Below them the blank picture has to be unchanged, while the one with a board has to differ
  // because of the drawn corners.
  const cv::Rect belowStatusLine(0, 64, kPicture.width, kPicture.height - 64);
  EXPECT_TRUE(testing::sameImage(shown[0](belowStatusLine), m_vFrames[0](belowStatusLine)));
  EXPECT_FALSE(testing::sameImage(shown[1](belowStatusLine), m_vFrames[1](belowStatusLine)));
}

TEST_F(CamCalibRun, InteractiveCalibratesOnItsOwnAtTheViewCount) {
  m_vFrames = poses({0, 1, 2, 3});
  // No Enter here: the third Space reaches the count given by -k and starts the calibration. The
  // run then stays open until ESC, and the status still reports the saved file.
  m_vScript = {{' '}, {' '}, {' '}, {kEsc}};
  EXPECT_EQ(run({"-k", "3", "-o", m_sOutput}), kCalibSaved);
  EXPECT_THAT(m_out.str(), HasSubstr("[INFO] View 3 taken (frame 2)\n[INFO] Calibrating from 3 views"));
  EXPECT_THAT(m_out.str(), ::testing::EndsWith("saved to file: " + m_sOutput + "\n" + kShutdown));
}

// ESC, or closing "Original", before any calibration.
TEST_F(CamCalibRun, InteractiveEndWithoutACalibration) {
  const std::string tooFew = "[ERROR] Not enough usable views: 1 taken, at least 3 needed for a calibration\n";
  m_vFrames = poses({0, 1});
  m_vScript = {{' '}, {kEsc}};
  EXPECT_EQ(run({"-o", m_sOutput}), kCalibNotEnoughViews);
  EXPECT_EQ(m_out.str(), "[INFO] View 1 taken (frame 0)\n" + kShutdown + tooFew);

  m_out.str("");
  // The second run reads the same frames but ends by a closed window instead of a key. Its log
  // again begins with view 1 at frame 0, so no view is carried over from the first run.
  m_vScript = {{' '}, KeyStep::closing(kOriginalWindow)};
  EXPECT_EQ(run({"-o", m_sOutput}), kCalibNotEnoughViews);
  EXPECT_EQ(m_out.str(),
            "[INFO] View 1 taken (frame 0)\n[INFO] Window \"Original\" closed by user -> Shutting down!\n" + tooFew);
  EXPECT_FALSE(std::filesystem::exists(m_sOutput));
}

}  // namespace
}  // namespace camarm::vision
