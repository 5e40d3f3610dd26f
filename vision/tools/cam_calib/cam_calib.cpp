// SPDX-License-Identifier: Apache-2.0
#include "cam_calib.hpp"

#include <camarm/param_file.hpp>
#include <camarm/robot_transforms.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/calibration_text.hpp"
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/output_files.hpp"
#include "camarm/vision/stop_signals.hpp"
#include "camarm/vision/tool_common.hpp"

namespace camarm::vision {
namespace {

// Collects views of a chessboard from a stream of frames, solves for the camera's intrinsics and
// writes them, with up to two optional transform files. Options, output paths and the robot/board
// file are checked before the source opens; then either the headless loop or the interactive loop
// runs. Both loops fill a ViewCollection and end in calibrateAndSave, which solves, reports and
// saves. A view's index in the collection also selects its error and its board pose in the result,
// so views must keep their order from the solving to the saving. The integers handed back are the
// exit statuses of the tool.
constexpr char kReadFailureLine[] = "[WARNING] Could not read a new frame from video stream";
constexpr float kPreviewFrameRate = 30.0f;
constexpr size_t kWorstViewsNamed = 3;
constexpr char kEsc = 27;
constexpr char kSpace = ' ';

// ---------------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------------

// Frame sources deliver 8-bit BGR.
void toGrey(const cv::Mat &frame, cv::Mat &grey) {
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
}

// File sources start again at their end, which a headless run must not take for new frames. A still
// image is one frame. A clip or image sequence has ended when its first picture comes back after a
// different one, or when its picture has not changed for kStillFrames frames (nothing more to find).
class SinglePass {
 public:
  // A file whose picture never changes delivers frames 1 to 1000; the read after that reports the
  // end.
  static constexpr long kStillFrames = 1000;

  // A still image is a file path without a '%' pattern that OpenCV has an image reader for.
  // m_bStill is computed from m_bFile, so m_bFile has to stay declared before it.
  SinglePass(FrameSource &source, const FrameSourceRequest &request)
      : m_source(source),
        m_bFile(request.kind == SourceKind::File),
        m_bStill(m_bFile && request.path.find('%') == std::string::npos && cv::haveImageReader(request.path)) {}

  bool read(cv::Mat &frame) {
    // Ends a still image before the source is asked again, since the source would only repeat the
    // same picture.
    if (m_bStill && m_iRead > 0) return false;
    if (!m_source.read(frame)) return false;
    ++m_iRead;
    if (!m_bFile) return true;
    // A deep copy is needed: the caller reads each frame into the same Mat, and a shared buffer
    // could change along with it.
    if (m_first.empty()) {
      frame.copyTo(m_first);
      return true;
    }
    // For a clip A B C that restarts, B sets m_bChanged and the returning A ends the pass after
    // three frames. An opening such as A A B does not end early, because nothing has differed yet
    // when the second A arrives.
    const bool isFirst = samePicture(frame, m_first);
    if (isFirst && m_bChanged) return false;
    if (!isFirst) m_bChanged = true;
    return m_bChanged || m_iRead <= kStillFrames;
  }

 private:
  static bool samePicture(const cv::Mat &a, const cv::Mat &b) {
    // Size and type are compared first because cv::norm throws on arrays that differ in them. The
    // infinity norm is the largest single difference, so 0 means that the pixels are identical.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
  }

  FrameSource &m_source;
  bool m_bFile;
  bool m_bStill = false;
  bool m_bChanged = false;
  long m_iRead = 0;
  // Stays empty for sources that are not files, which return from read() before it is filled.
  cv::Mat m_first;
};

// ---------------------------------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------------------------------

// The views of one run, all of one picture size (the first view's).
class ViewCollection {
 public:
  // offer() tests for Full, then OtherSize, then TooClose, so the answer names the first obstacle
  // met.
  enum class Offer { Taken, TooClose, OtherSize, Full };

  explicit ViewCollection(Chessboard board) : m_board(board) {}

  const Chessboard &board() const { return m_board; }
  const std::vector<View> &views() const { return m_vViews; }
  cv::Size picture() const { return m_picture; }
  // Zero-based index of the view that the last TooClose offer resembled. It has a meaning only
  // straight after such an answer, and messages add 1 to it.
  size_t similar() const { return m_uSimilar; }

  // Takes the found board of `grey` as a view unless it adds nothing.
  Offer offer(const cv::Mat &grey, std::vector<cv::Point2f> corners, long frame) {
    if (m_vViews.size() >= static_cast<size_t>(kMaxCalibrationViews)) return Offer::Full;
    // One calibration is solved for one picture size, so the first view fixes it and frames of
    // another size are refused.
    if (!m_vViews.empty() && grey.size() != m_picture) return Offer::OtherSize;
    // The likeness is judged on the corners as detected, so a board that is turned down never
    // costs a refinement.
    if (const std::optional<size_t> near = similarView(m_vViews, corners, grey.size())) {
      m_uSimilar = *near;
      return Offer::TooClose;
    }
    // `corners` is this method's own copy, so refining it leaves the caller's vector as detected,
    // for instance for drawing.
    refineCorners(grey, m_board.innerCorners, corners);
    m_picture = grey.size();
    m_vViews.push_back(View{std::move(corners), frame});
    return Offer::Taken;
  }

 private:
  Chessboard m_board;
  // Set by the first view taken; until then no frame is refused for its size.
  cv::Size m_picture;
  std::vector<View> m_vViews;
  size_t m_uSimilar = 0;
};

// Reads the last view, so it must be called only after an offer was Taken; on an empty collection
// back() would be undefined.
std::string viewTakenLine(const ViewCollection &collection) {
  const View &view = collection.views().back();
  return "[INFO] View " + std::to_string(collection.views().size()) + " taken (frame " + std::to_string(view.frame) +
         ")";
}

// ---------------------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------------------

std::string viewName(const std::vector<View> &views, size_t i) {
  // Views are counted from 1 for the user while frames keep their zero-based index: index 0 taken
  // at frame 42 reads "1 (frame 42)".
  return std::to_string(i + 1) + " (frame " + std::to_string(views[i].frame) + ")";
}

// Needs one entry in viewErrors for each view, in the same order, because both are read with the
// same index.
void reportCalibration(const Calibration &result, const std::vector<View> &views, std::ostream &out) {
  out << "[INFO] RMS reprojection error: " << pixels(result.rms) << std::endl;
  for (size_t i = 0; i < views.size(); ++i)
    out << "[INFO] View " << viewName(views, i) << ": " << pixels(result.viewErrors[i]) << std::endl;
  std::string worst;
  for (const size_t i : worstViews(result.viewErrors, kWorstViewsNamed))
    worst += (worst.empty() ? "" : ", ") + viewName(views, i) + " " + pixels(result.viewErrors[i]);
  out << "[INFO] Worst views (retake these first): " << worst << std::endl;
  out << "[INFO] Camera matrix: " << matrixText(result.cameraMatrix) << std::endl;
  out << "[INFO] Distortion coefficients (k1, k2, p1, p2, k3): " << matrixText(result.distCoeffs) << std::endl;
}

// The inverse of a rigid transform, exactly: the rotation's transpose, without a general inversion.
cv::Mat inverseRigid(const cv::Mat &transform) {
  // The conversion asserts a 4x4 matrix and brings the elements to double whatever their depth
  // was.
  const cv::Matx44d m(transform);
  const cv::Matx33d rotation(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2));
  // The transpose equals the inverse only for a pure rotation; a transform with scale or shear in
  // its upper left 3x3 part would come out wrong.
  const cv::Matx33d back = rotation.t();
  // From q = R p + t follows p = R^T q - R^T t. With no rotation and t = (1, 2, 3) the origin
  // becomes (-1, -2, -3).
  const cv::Vec3d origin = -(back * cv::Vec3d(m(0, 3), m(1, 3), m(2, 3)));
  cv::Mat inverse = cv::Mat::eye(4, 4, CV_64F);
  // cv::Rect takes x, y, width, height, so Rect(3, 0, 1, 3) further down is the fourth column,
  // rows 0 to 2. Both blocks match in size and type, so copyTo writes into `inverse` itself. The
  // bottom row 0 0 0 1 is left over from eye().
  cv::Mat(back).copyTo(inverse(cv::Rect(0, 0, 3, 3)));
  cv::Mat(origin).copyTo(inverse(cv::Rect(3, 0, 1, 3)));
  return inverse;
}

// Camera points into the robot's frame: first into the board's (undoing the board's pose in the
// camera), then by the measured pose of the board in the robot's frame.
cv::Mat robotFromCamera(const cv::Mat &robotFromBoard, const cv::Mat &cameraFromBoard) {
  // OpenCV multiplies only matrices of equal type. The inverse is CV_64F, so the robot/board
  // transform has to be CV_64F as well.
  return robotFromBoard * inverseRigid(cameraFromBoard);
}

// Writes the intrinsics first, then the chessboard calibration, then the robot/camera transform.
// The first failure ends the sequence with kCalibNotSaved, and files written before it stay on
// disk.
int save(const CamCalibSettings &settings, const Calibration &result, const ViewCollection &collection,
         std::ostream &out) {
  const camarm::CameraIntrinsics intrinsics{result.cameraMatrix, result.distCoeffs};
  if (!reportSave(camarm::writeCameraIntrinsics(settings.outputPath, intrinsics), "Camera intrinsics",
                  settings.outputPath, out))
    return kCalibNotSaved;
  if (settings.transformPath.empty() && settings.robotCameraPath.empty()) return kCalibSaved;

  // size() - 1 would wrap around on an empty collection. Both modes ask for at least
  // kMinCalibrationViews views before they calibrate, so there is a last one.
  const size_t last = collection.views().size() - 1;
  // The robot/board file tells where the board lies in the last view, so the pose used with it has
  // to come from that view too.
  const cv::Mat cameraFromBoard = boardToCamera(result, last);
  if (!settings.transformPath.empty()) {
    const camarm::ChessboardCalibration board{boardPoints(collection.board()), collection.views()[last].corners,
                                              cameraFromBoard};
    if (!reportSave(camarm::writeChessboardCalibration(settings.transformPath, board), "Camera/chessboard calibration",
                    settings.transformPath, out))
      return kCalibNotSaved;
  }
  if (settings.robotCameraPath.empty()) return kCalibSaved;

  const cv::Mat robotCamera = robotFromCamera(settings.robotBoardTransform, cameraFromBoard);
  out << "[INFO] Robot/camera transform (view " << viewName(collection.views(), last)
      << "): " << matrixText(robotCamera) << std::endl;
  if (!reportSave(camarm::writeRobotCameraTransform(settings.robotCameraPath, robotCamera), "Robot/camera transform",
                  settings.robotCameraPath, out))
    return kCalibNotSaved;
  return kCalibSaved;
}

// The board's pose is needed only at the save, but a file that cannot give it should not cost the
// user a collection of views.
bool readRobotBoard(CamCalibSettings &settings, std::ostream &out) {
  const camarm::FileResult read =
      camarm::readRobotBoardTransform(settings.robotBoardPath, settings.robotBoardTransform);
  if (read.done()) return true;
  out << "[ERROR] Cannot use the robot/board transform file " << settings.robotBoardPath << ": " << read.reason << " !"
      << std::endl;
  return false;
}

// `summary` receives the outcome in a few words, for the preview's status line.
int calibrateAndSave(const CamCalibSettings &settings, const ViewCollection &collection, std::ostream &out,
                     std::string &summary) {
  const cv::Size picture = collection.picture();
  out << "[INFO] Calibrating from " << collection.views().size() << " views of " << picture.width << "x"
      << picture.height << " pixels" << std::endl;
  Calibration result;
  std::string error;
  // A solver that fails writes no file and shares its exit status with too few views.
  if (!calibrate(collection.views(), collection.board(), picture, result, error)) {
    out << "[ERROR] Calibration failed: " << error << std::endl;
    summary = "calibration failed";
    return kCalibNotEnoughViews;
  }
  reportCalibration(result, collection.views(), out);
  // The status covers all requested files: the summary says "NOT saved" even if the intrinsics
  // were written and only a later file failed.
  const int status = save(settings, result, collection, out);
  summary = std::to_string(collection.views().size()) + " views: RMS " + pixels(result.rms) +
            (status == kCalibSaved ? ", saved" : ", NOT saved");
  return status;
}

// ---------------------------------------------------------------------------------------------------
// Headless: views from the frames by themselves
// ---------------------------------------------------------------------------------------------------

int runHeadless(const CamCalibSettings &settings, FrameSource &source, ToolEnvironment &env) {
  ViewCollection collection(Chessboard{settings.innerCorners, settings.squareSize});
  SinglePass pass(source, parseFrameSourceRequest(settings.source));
  const StopSignals stop;  // SIGINT and SIGTERM end the collection; the views taken still count
  cv::Mat frame, grey;
  std::vector<cv::Point2f> corners;
  long frameIndex = 0, framesWithBoard = 0;
  // The increment sits in the loop header so that `continue` also counts a frame without a board.
  // On a break the index therefore equals the number of frames handled: a first read that fails
  // reports 0.
  for (; collection.views().size() < static_cast<size_t>(settings.views); ++frameIndex) {
    // Looked at once per frame, before the next read. Leaving the loop here goes on to the same
    // checks and calibration as the end of a source.
    if (const int signal = StopSignals::received()) {
      env.out << "[INFO] " << StopSignals::name(signal) << " received after " << frames(frameIndex) << std::endl;
      break;
    }
    if (!pass.read(frame)) {
      env.out << "[INFO] End of the source after " << frames(frameIndex) << std::endl;
      break;
    }
    toGrey(frame, grey);
    if (!findBoard(grey, settings.innerCorners, corners)) continue;
    ++framesWithBoard;
    // Refused boards are passed over silently, since a board at rest would otherwise print a line
    // for every frame. Full cannot occur: -k is limited to kMaxCalibrationViews and the loop ends
    // at settings.views.
    if (collection.offer(grey, corners, frameIndex) == ViewCollection::Offer::Taken)
      env.out << viewTakenLine(collection) << std::endl;
  }
  // Keeps two shortages apart for the user: no board was ever found, or boards were found but too
  // few of them differed.
  if (framesWithBoard == 0) {
    env.out << "[ERROR] No chessboard of " << boardName(collection.board().innerCorners) << " inner corners found in "
            << frames(frameIndex) << std::endl;
    return kCalibNotEnoughViews;
  }
  // Only the minimum is required, not the number asked for: with -k 15, a clip that yields 8 views
  // is still calibrated.
  if (collection.views().size() < static_cast<size_t>(kMinCalibrationViews)) {
    env.out << tooFewViewsLine(collection.views().size()) << " (the board was found in " << frames(framesWithBoard)
            << ", but barely moved)" << std::endl;
    return kCalibNotEnoughViews;
  }
  std::string summary;
  return calibrateAndSave(settings, collection, env.out, summary);
}

// ---------------------------------------------------------------------------------------------------
// Interactive: the user shows the board and takes the views
// ---------------------------------------------------------------------------------------------------

class InteractiveRun {
 public:
  // Keeps references to everything but the collection, so the settings, source, display and
  // environment must outlive the run.
  InteractiveRun(const CamCalibSettings &settings, FrameSource &source, Display &display, ToolEnvironment &env)
      : m_settings(settings),
        m_source(source),
        m_display(display),
        m_env(env),
        m_collection(Chessboard{settings.innerCorners, settings.squareSize}) {}

  // Each round reads, detects, draws and only then waits for a key, so a key press acts on the
  // frame the user is looking at. The loop ends only by a failed read, ESC or a closed window, and
  // each of these gives finalStatus().
  int run() {
    FramePacer pacer(kPreviewFrameRate);
    for (long frameIndex = 0;; ++frameIndex) {
      pacer.startFrame(m_env.nowMs());
      if (!m_source.read(m_frame)) {
        m_env.out << kReadFailureLine << std::endl;
        return finalStatus();
      }
      toGrey(m_frame, m_grey);
      m_bFound = findBoard(m_grey, m_settings.innerCorners, m_vCorners);
      show();
      const char key = static_cast<char>(m_display.waitKey(pacer.keyWaitMs(m_env.nowMs())));
      if (key == kEsc) {
        m_env.out << kEscLine << std::endl;
        return finalStatus();
      }
      // Tested before SPACE and ENTER are acted on, so neither takes a view nor starts a
      // calibration once the window is gone.
      if (m_display.closed(kOriginalWindow)) {
        m_env.out << windowClosedLine(kOriginalWindow) << std::endl;
        return finalStatus();
      }
      if (key == kSpace) takeView(frameIndex);
      // ENTER may arrive as carriage return or as line feed, depending on the platform and the
      // key.
      if (key == '\r' || key == '\n') calibrateOnRequest();
    }
  }

 private:
  void show() {
    // Corners and text are drawn on a copy, so the frame as read stays unmarked.
    m_frame.copyTo(m_picture);
    if (m_bFound) cv::drawChessboardCorners(m_picture, m_settings.innerCorners, m_vCorners, true);
    const size_t taken = m_collection.views().size(), wanted = static_cast<size_t>(m_settings.views);
    // With 15 wanted, the seventh view shows "7/15"; from the fifteenth on only the plain count is
    // shown, as more views may be added.
    const std::string count =
        taken < wanted ? std::to_string(taken) + "/" + std::to_string(wanted) : std::to_string(taken);
    drawStatus(m_picture, count + " views   SPACE take   ENTER calibrate   ESC quit", 0);
    if (!m_sLastCalibration.empty()) drawStatus(m_picture, "Last calibration: " + m_sLastCalibration, 1);
    m_display.show(kOriginalWindow, m_picture);
  }

  void takeView(long frameIndex) {
    if (!m_bFound) {
      m_env.out << "[WARNING] No chessboard of " << boardName(m_collection.board().innerCorners)
                << " inner corners in this frame: no view taken" << std::endl;
      return;
    }
    switch (m_collection.offer(m_grey, m_vCorners, frameIndex)) {
      case ViewCollection::Offer::TooClose:
        m_env.out << "[WARNING] The board has barely moved since view " << m_collection.similar() + 1
                  << ": no view taken" << std::endl;
        return;
      case ViewCollection::Offer::OtherSize:
        m_env.out << "[WARNING] The picture size has changed since the first view: no view taken" << std::endl;
        return;
      case ViewCollection::Offer::Full:
        m_env.out << "[WARNING] " << kMaxCalibrationViews << " views taken, the most a calibration uses: no view taken"
                  << std::endl;
        return;
      case ViewCollection::Offer::Taken:
        m_env.out << viewTakenLine(m_collection) << std::endl;
        // Equality, not "at least", makes this happen once: with -k 15 the fifteenth view starts a
        // calibration, while the sixteenth and later ones wait for ENTER.
        if (m_collection.views().size() == static_cast<size_t>(m_settings.views)) calibrateNow();
        return;
    }
  }

  void calibrateOnRequest() {
    const size_t taken = m_collection.views().size();
    if (taken < static_cast<size_t>(kMinCalibrationViews)) {
      m_env.out << "[WARNING] At least " << kMinCalibrationViews << " views are needed to calibrate; " << taken
                << " taken" << std::endl;
      return;
    }
    calibrateNow();
  }

  // Each run replaces both the status and the summary, so a calibration that fails after one that
  // was saved decides the exit status.
  void calibrateNow() { m_iLastStatus = calibrateAndSave(m_settings, m_collection, m_env.out, m_sLastCalibration); }

  // ESC or the end of the frames: the outcome of the last calibration of the run.
  int finalStatus() const {
    // The exit statuses are not negative, so -1 can only mean that no calibration was run.
    if (m_iLastStatus < 0) {
      m_env.out << tooFewViewsLine(m_collection.views().size()) << " for a calibration" << std::endl;
      return kCalibNotEnoughViews;
    }
    return m_iLastStatus;
  }

  const CamCalibSettings &m_settings;
  FrameSource &m_source;
  Display &m_display;
  ToolEnvironment &m_env;
  ViewCollection m_collection;
  cv::Mat m_frame, m_grey, m_picture;
  // Belongs to the current frame and is used only while m_bFound is true.
  std::vector<cv::Point2f> m_vCorners;
  bool m_bFound = false;
  int m_iLastStatus = -1;  // none yet
  std::string m_sLastCalibration;
};

// Goes from the cheap checks to the costly ones, so that a bad option or path ends the tool before
// a camera is opened or a window appears.
int runCamCalibUnguarded(int argc, char **argv, ToolEnvironment &env) {
  CamCalibSettings settings;
  const ParseOutcome parsed = parseCamCalibOptions(argc, argv, settings);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;

  if (!canCreateOutputFile(settings.outputPath, env.out)) return kCalibNotSaved;
  if (!settings.transformPath.empty() && !canCreateOutputFile(settings.transformPath, env.out)) return kCalibNotSaved;
  // The short circuit reads the robot/board file only when -T is given; the option parser has made
  // sure that -b came with it.
  if (!settings.robotCameraPath.empty() &&
      (!canCreateOutputFile(settings.robotCameraPath, env.out) || !readRobotBoard(settings, env.out)))
    return kCalibNotSaved;

  std::unique_ptr<FrameSource> source =
      openSource(settings.source, settings.resolution, "[ERROR] Could not open the camera!", env);
  if (!source) return kCalibSourceNotOpen;
  // Returns before openDisplay, so a headless run needs no display.
  if (settings.headless) return runHeadless(settings, *source, env);

  std::unique_ptr<Display> display = openDisplay(env);
  if (!display) return kCalibOptionError;
  return InteractiveRun(settings, *source, *display, env).run();
}

}  // namespace

// Hands runGuarded the status that also stands for an unexpected failure.
int runCamCalib(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, kCalibSourceNotOpen, [&] { return runCamCalibUnguarded(argc, argv, env); });
}

}  // namespace camarm::vision
