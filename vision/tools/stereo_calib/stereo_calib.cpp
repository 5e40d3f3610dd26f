// SPDX-License-Identifier: Apache-2.0
#include "stereo_calib.hpp"

#include <algorithm>
#include <cmath>

#include <camarm/param_file.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/calibration.hpp"
#include "camarm/vision/calibration_text.hpp"
#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/output_files.hpp"
#include "camarm/vision/stop_signals.hpp"
#include "camarm/vision/tool_common.hpp"

namespace camarm::vision {
namespace {

// Calibrates two cameras as a pair from chessboard views and writes the rig file, plus intrinsics
// files where paths are given. Each pair of pictures goes through look, then PairCollection
// decides whether it becomes a view; calibrateAndSave solves, reports and saves from that
// collection. The headless run offers pairs by itself and calibrates once at the end, while the
// preview waits for keys and may calibrate repeatedly as views are added. The left and right view
// lists must stay in step, because the solve matches them by index.
constexpr char kReadFailureLine[] = "[WARNING] Could not read a new frame from video stream";
constexpr char kLeftWindow[] = "Left";
constexpr char kRightWindow[] = "Right";
constexpr float kPreviewFrameRate = 30.0f;
constexpr size_t kWorstViewsNamed = 3;
// The preview can go on taking views after settings.views is reached, up to this ceiling.
constexpr int kMaxViews = 50;
constexpr char kEsc = 27;
constexpr char kSpace = ' ';

// ---------------------------------------------------------------------------------------------------
// Views: the board found in both pictures of one pair
// ---------------------------------------------------------------------------------------------------

// Both pictures of a pair in grey, with the board's corners where it was found in each.
struct PairLook {
  cv::Mat left, right;
  std::vector<cv::Point2f> leftCorners, rightCorners;
  // The flags decide whether the corner lists may be read: the same PairLook is reused from pair
  // to pair, so a list can still hold an earlier pair's corners.
  bool leftFound = false, rightFound = false;
  bool bothFound() const { return leftFound && rightFound; }
};

// Fills pair from two BGR frames. The right picture is searched only when the left one shows the
// board, since a view needs both; rightFound is then false without saying anything about the right
// picture.
void look(const cv::Mat &leftFrame, const cv::Mat &rightFrame, cv::Size corners, PairLook &pair) {
  cv::cvtColor(leftFrame, pair.left, cv::COLOR_BGR2GRAY);
  cv::cvtColor(rightFrame, pair.right, cv::COLOR_BGR2GRAY);
  pair.leftFound = findBoard(pair.left, corners, pair.leftCorners);
  pair.rightFound = pair.leftFound && findBoard(pair.right, corners, pair.rightCorners);
}

// The views of one run, all of one picture size (the first view's). A view adds nothing when the
// board has barely moved in the left picture since a view already taken.
class PairCollection {
 public:
  // Taken is the one outcome that changes the views; the other three name the reason for a
  // refusal.
  enum class Offer { Taken, TooClose, OtherSize, Full };

  explicit PairCollection(Chessboard board) : m_board(board) {}

  const Chessboard &board() const { return m_board; }
  const std::vector<View> &left() const { return m_vLeft; }
  const std::vector<View> &right() const { return m_vRight; }
  // One list can speak for both because offer appends to left and right together.
  size_t size() const { return m_vLeft.size(); }
  cv::Size picture() const { return m_picture; }
  // The zero-based index of the view that caused the last TooClose; it has no meaning after other
  // outcomes.
  size_t similar() const { return m_uSimilar; }

  // Expects a pair with the board found in both pictures. The cheap refusals come first, and a
  // taken pair has its corners refined in place, so the caller's PairLook changes too.
  Offer offer(PairLook &pair, long frame) {
    if (m_vLeft.size() >= static_cast<size_t>(kMaxViews)) return Offer::Full;
    if (!m_vLeft.empty() && pair.left.size() != m_picture) return Offer::OtherSize;
    // Similarity is judged in the left picture alone, against the views already taken, with the
    // corners as findBoard gave them.
    if (const std::optional<size_t> near = similarView(m_vLeft, pair.leftCorners, pair.left.size())) {
      m_uSimilar = *near;
      return Offer::TooClose;
    }
    // Refinement waits until the view is accepted, so refused pairs do not pay for it. It needs
    // the grey pictures of this same pair.
    refineCorners(pair.left, m_board.innerCorners, pair.leftCorners);
    refineCorners(pair.right, m_board.innerCorners, pair.rightCorners);
    // The first view fixes the size; later ones have passed the size test above and set the same
    // value again.
    m_picture = pair.left.size();
    m_vLeft.push_back(View{pair.leftCorners, frame});
    m_vRight.push_back(View{pair.rightCorners, frame});
    return Offer::Taken;
  }

 private:
  Chessboard m_board;
  cv::Size m_picture;
  std::vector<View> m_vLeft, m_vRight;
  size_t m_uSimilar = 0;
};

// Call it after an offer returned Taken: back() needs at least one view.
std::string viewTakenLine(const PairCollection &collection) {
  return "[INFO] View " + std::to_string(collection.size()) + " taken (frame " +
         std::to_string(collection.left().back().frame) + ")";
}

// Turns a zero-based index into the number the user sees: index 0 taken at frame 12 reads "1
// (frame 12)".
std::string viewName(const PairCollection &collection, size_t i) {
  return std::to_string(i + 1) + " (frame " + std::to_string(collection.left()[i].frame) + ")";
}

// ---------------------------------------------------------------------------------------------------
// The calibration of the pair
// ---------------------------------------------------------------------------------------------------

struct PairCalibration {
  // What each camera gives when solved alone. The matrices in pair start as copies of these and
  // are then refined jointly, so the two sets can differ.
  Calibration left, right;
  CalibratedPair pair;
  double rms = 0.0;
  // Entry i belongs to view i of the collection.
  std::vector<double> leftViewErrors, rightViewErrors;  // of the pair's solve
  Rectification rectification;
  double verticalRms = 0.0, verticalWorst = 0.0;
};

// Drops the frame numbers and keeps the order, so that entry i on the left still matches entry i
// on the right.
std::vector<std::vector<cv::Point2f>> cornersOf(const std::vector<View> &views) {
  std::vector<std::vector<cv::Point2f>> corners;
  corners.reserve(views.size());
  for (const View &view : views) corners.push_back(view.corners);
  return corners;
}

// checkRange with its default limits returns false when an element is NaN or infinite.
bool finite(const cv::Mat &m) {
  return cv::checkRange(m);
}

// How far apart, vertically, the rectified pictures put each corner seen by both cameras.
void measureVertical(const PairCollection &collection, PairCalibration &result) {
  const CalibratedPair &p = result.pair;
  const Rectification &r = result.rectification;
  double sum = 0.0, worst = 0.0;
  size_t count = 0;
  for (size_t i = 0; i < collection.size(); ++i) {
    std::vector<cv::Point2f> left, right;
    // Passing the rectifying rotation and the new projection makes undistortPoints return pixel
    // positions in the rectified picture; without them it would return normalised coordinates and
    // the differences would not be in pixels.
    cv::undistortPoints(collection.left()[i].corners, left, p.leftCameraMatrix, p.leftDistortion, r.r1, r.p1);
    cv::undistortPoints(collection.right()[i].corners, right, p.rightCameraMatrix, p.rightDistortion, r.r2, r.p2);
    for (size_t c = 0; c < left.size(); ++c) {
      // In a well rectified pair a point lies on the same row in both pictures, so dy should be
      // near 0. Differences of 0.3 and -0.4 give a sum of 0.25, an RMS of about 0.354 and a worst
      // of 0.4.
      const double dy = static_cast<double>(left[c].y) - right[c].y;
      sum += dy * dy;
      worst = std::max(worst, std::abs(dy));
      ++count;
    }
  }
  result.verticalRms = count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
  result.verticalWorst = worst;
}

// Solves each camera alone, then the pair, then rectifies and measures. On false, error names the
// stage that failed and result may be partly filled, so it must not be reported or saved.
bool calibratePair(const PairCollection &collection, PairCalibration &result, std::string &error) {
  const cv::Size picture = collection.picture();
  if (!calibrate(collection.left(), collection.board(), picture, result.left, error)) {
    error = "left camera: " + error;
    return false;
  }
  if (!calibrate(collection.right(), collection.board(), picture, result.right, error)) {
    error = "right camera: " + error;
    return false;
  }
  CalibratedPair &p = result.pair;
  p.picture = picture;
  // Copying a cv::Mat shares its data. The joint solve writes into these matrices, so without
  // clone it would also change the single-camera results.
  p.leftCameraMatrix = result.left.cameraMatrix.clone();
  p.leftDistortion = result.left.distCoeffs.clone();
  p.rightCameraMatrix = result.right.cameraMatrix.clone();
  p.rightDistortion = result.right.distCoeffs.clone();
  // stereoCalibrate wants object points for every view; the board is the same each time, so its
  // points are repeated once per view.
  const std::vector<std::vector<cv::Point3f>> board(collection.size(), boardPoints(collection.board()));
  const std::vector<std::vector<cv::Point2f>> left = cornersOf(collection.left()),
                                              right = cornersOf(collection.right());
  // Stops after 100 iterations or once a step changes less than 1e-7, whichever comes first.
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-7);
  cv::Mat essential, fundamental, viewErrors;
  // The pose alone first, from intrinsics each camera pinned down on its own; then everything together,
  // which starts close enough to the answer to refine it.
  try {
    // CALIB_FIX_INTRINSIC keeps the camera matrices and distortion as they are while rotation and
    // translation are solved. The error this call returns is dropped; result.rms comes from the
    // next one.
    cv::stereoCalibrate(board, left, right, p.leftCameraMatrix, p.leftDistortion, p.rightCameraMatrix,
                        p.rightDistortion, picture, p.rotation, p.translation, essential, fundamental, viewErrors,
                        cv::CALIB_FIX_INTRINSIC, criteria);
    // CALIB_USE_INTRINSIC_GUESS starts from the matrices in p and overwrites them with the jointly
    // refined ones, which are the ones reported and saved.
    result.rms = cv::stereoCalibrate(board, left, right, p.leftCameraMatrix, p.leftDistortion, p.rightCameraMatrix,
                                     p.rightDistortion, picture, p.rotation, p.translation, essential, fundamental,
                                     viewErrors, cv::CALIB_USE_INTRINSIC_GUESS, criteria);
  } catch (const cv::Exception &e) {
    // OpenCV throws on input it cannot solve. Turning that into an error text lets the preview
    // carry on, so the user can take more views and try again.
    error = "the pair: " + e.msg;
    return false;
  }
  // A solve can end without an exception and still yield NaN or infinity. A zero translation is
  // refused as well, because two cameras at the same place have no baseline to rectify along.
  if (!std::isfinite(result.rms) || !finite(p.leftCameraMatrix) || !finite(p.rightCameraMatrix) ||
      !finite(p.leftDistortion) || !finite(p.rightDistortion) || !finite(p.rotation) || !finite(p.translation) ||
      cv::norm(p.translation) == 0.0) {
    error = "the pair's solve gave no finite result";
    return false;
  }
  // One row per view, with the left camera in column 0 and the right in column 1. The values are
  // appended, so result must start out empty.
  for (int i = 0; i < viewErrors.rows; ++i) {
    result.leftViewErrors.push_back(viewErrors.at<double>(i, 0));
    result.rightViewErrors.push_back(viewErrors.at<double>(i, 1));
  }
  // Rectification comes before the measurement, which reads its rotations and projections.
  result.rectification = rectify(p);
  measureVertical(collection, result);
  return true;
}

// Expects a result for which calibratePair returned true, with the same collection, since the view
// errors are indexed by its views. squareSize serves to give the baseline in squares too.
void reportCalibration(const PairCalibration &result, const PairCollection &collection, double squareSize,
                       std::ostream &out) {
  out << "[INFO] RMS reprojection error: left camera " << pixels(result.left.rms) << ", right camera "
      << pixels(result.right.rms) << ", pair " << pixels(result.rms) << std::endl;
  std::vector<double> worstOfBoth;
  for (size_t i = 0; i < collection.size(); ++i) {
    out << "[INFO] View " << viewName(collection, i) << ": left " << pixels(result.leftViewErrors[i]) << ", right "
        << pixels(result.rightViewErrors[i]) << std::endl;
    // A view ranks by its worse camera: 0.2 on the left and 0.9 on the right count as 0.9, because
    // retaking a view replaces both pictures.
    worstOfBoth.push_back(std::max(result.leftViewErrors[i], result.rightViewErrors[i]));
  }
  std::string worst;
  // worstViews yields indices into worstOfBoth, which are also view indices, so they can name the
  // views directly.
  for (const size_t i : worstViews(worstOfBoth, kWorstViewsNamed))
    worst += (worst.empty() ? "" : ", ") + viewName(collection, i) + " " + pixels(worstOfBoth[i]);
  out << "[INFO] Worst views (retake these first): " << worst << std::endl;
  out << "[INFO] Left camera matrix: " << matrixText(result.pair.leftCameraMatrix) << std::endl;
  out << "[INFO] Left distortion coefficients (k1, k2, p1, p2, k3): " << matrixText(result.pair.leftDistortion)
      << std::endl;
  out << "[INFO] Right camera matrix: " << matrixText(result.pair.rightCameraMatrix) << std::endl;
  out << "[INFO] Right distortion coefficients (k1, k2, p1, p2, k3): " << matrixText(result.pair.rightDistortion)
      << std::endl;
  out << "[INFO] Rotation from left to right: " << matrixText(result.pair.rotation) << std::endl;
  // The translation is a 3x1 column; transposing it prints it as a single row.
  out << "[INFO] Translation from left to right: " << matrixText(result.pair.translation.t()) << std::endl;
  // The length has the unit the square size was given in. With squares of 25 and a length of 60,
  // the line shows 60 and 2.4 squares.
  out << "[INFO] Baseline: " << numberText(cv::norm(result.pair.translation), "%.6g") << " (units of -q, "
      << numberText(cv::norm(result.pair.translation) / squareSize, "%.4g") << " squares)" << std::endl;
  out << "[INFO] Rectified vertical disagreement of matched corners: RMS " << pixels(result.verticalRms) << ", worst "
      << pixels(result.verticalWorst) << std::endl;
}

// Writes the rig first, then the intrinsics files. The first failure ends the sequence, and files
// written before it stay in place.
int save(const StereoCalibSettings &settings, const PairCalibration &result, std::ostream &out) {
  const CalibratedPair &p = result.pair;
  if (!reportSave(camarm::writeStereoRig(settings.outputPath, stereoRigOf(p, result.rectification)), "Stereo rig",
                  settings.outputPath, out))
    return kStereoNotSaved;
  // The entries refer to strings and matrices owned by settings and result, both of which outlive
  // this table.
  const struct {
    const std::string &path;
    const cv::Mat &matrix, &distortion;
    const char *what;
  } intrinsics[] = {{settings.leftIntrinsicsPath, p.leftCameraMatrix, p.leftDistortion, "Left camera intrinsics"},
                    {settings.rightIntrinsicsPath, p.rightCameraMatrix, p.rightDistortion, "Right camera intrinsics"}};
  for (const auto &file : intrinsics) {
    // An empty path means this intrinsics file was not asked for, which is not a failure.
    if (file.path.empty()) continue;
    // These are the intrinsics after the joint solve, so they agree with the rig file rather than
    // with each camera's own calibration.
    const camarm::CameraIntrinsics camera{file.matrix, file.distortion};
    if (!reportSave(camarm::writeCameraIntrinsics(file.path, camera), file.what, file.path, out))
      return kStereoNotSaved;
  }
  return kStereoSaved;
}

// `summary` receives the outcome in a few words, for the preview's status line.
int calibrateAndSave(const StereoCalibSettings &settings, const PairCollection &collection, std::ostream &out,
                     std::string &summary) {
  const cv::Size picture = collection.picture();
  out << "[INFO] Calibrating from " << collection.size() << " views of " << picture.width << "x" << picture.height
      << " pixels" << std::endl;
  // A fresh result for each run keeps view errors from an earlier calibration out of this one.
  PairCalibration result;
  std::string error;
  if (!calibratePair(collection, result, error)) {
    out << "[ERROR] Calibration failed: " << error << std::endl;
    summary = "calibration failed";
    // Any failed solve gives this status, also when the number of views was sufficient.
    return kStereoNotEnoughViews;
  }
  reportCalibration(result, collection, settings.squareSize, out);
  const int status = save(settings, result, out);
  // Written after the save so that it can tell whether the files were stored; a good solve with a
  // failed save ends in "NOT saved".
  summary = std::to_string(collection.size()) + " views: RMS " + pixels(result.rms) + ", rectified dy " +
            pixels(result.verticalRms) + (status == kStereoSaved ? ", saved" : ", NOT saved");
  return status;
}

// ---------------------------------------------------------------------------------------------------
// Headless: views from the pairs by themselves
// ---------------------------------------------------------------------------------------------------

int runHeadless(const StereoCalibSettings &settings, PairSource &source, ToolEnvironment &env) {
  // Collects until the wanted number of views is reached, the source ends or a signal arrives, and
  // then calibrates with what it has if that is enough.
  PairCollection collection(Chessboard{settings.innerCorners, settings.squareSize});
  const StopSignals stop;  // SIGINT and SIGTERM end the collection; the views taken still count
  cv::Mat left, right;
  PairLook pair;
  long frameIndex = 0, framesWithBoard = 0;
  // frameIndex also counts the pairs read so far: a break skips the increment, so when the fifth
  // read fails it is 4 and the message speaks of 4 frames.
  for (; collection.size() < static_cast<size_t>(settings.views); ++frameIndex) {
    // Checked before each read, so a signal that arrives during the board search takes effect
    // before another pair is fetched.
    if (const int signal = StopSignals::received()) {
      env.out << "[INFO] " << StopSignals::name(signal) << " received after " << frames(frameIndex) << std::endl;
      break;
    }
    if (!source.read(left, right)) {
      env.out << "[INFO] End of the source after " << frames(frameIndex) << std::endl;
      break;
    }
    look(left, right, settings.innerCorners, pair);
    if (!pair.bothFound()) continue;
    ++framesWithBoard;
    // Refused offers pass without a line, since with a slowly moving board they would fill the
    // log.
    if (collection.offer(pair, frameIndex) == PairCollection::Offer::Taken)
      env.out << viewTakenLine(collection) << std::endl;
  }
  // Kept apart from having too few views: here the board was never seen in both pictures, which
  // points to the board size or the framing rather than to too little movement.
  if (framesWithBoard == 0) {
    env.out << "[ERROR] No chessboard of " << boardName(settings.innerCorners)
            << " inner corners found in both pictures of any of " << frames(frameIndex) << std::endl;
    return kStereoNotEnoughViews;
  }
  // The test is against the minimum for a calibration, not settings.views, so a run that ended
  // early can still calibrate.
  if (collection.size() < static_cast<size_t>(kMinCalibrationViews)) {
    env.out << tooFewViewsLine(collection.size()) << " (the board was found in both pictures of "
            << frames(framesWithBoard) << ", but barely moved)" << std::endl;
    return kStereoNotEnoughViews;
  }
  // No preview shows the summary here; the log lines already carry the outcome.
  std::string summary;
  return calibrateAndSave(settings, collection, env.out, summary);
}

// ---------------------------------------------------------------------------------------------------
// Interactive: the user shows the board and takes the views
// ---------------------------------------------------------------------------------------------------

class InteractiveRun {
 public:
  // Holds references to settings, source, display and environment, so these must outlive the run.
  InteractiveRun(const StereoCalibSettings &settings, PairSource &source, Display &display, ToolEnvironment &env)
      : m_settings(settings),
        m_source(source),
        m_display(display),
        m_env(env),
        m_collection(Chessboard{settings.innerCorners, settings.squareSize}) {}

  // One pass reads a pair, searches it, shows it and then acts on the key. The three ways out go
  // through finalStatus.
  int run() {
    FramePacer pacer(kPreviewFrameRate);
    for (long frameIndex = 0;; ++frameIndex) {
      // The pacer gets the time here and again just before the key wait, so that reading and
      // searching can count toward the frame's time.
      pacer.startFrame(m_env.nowMs());
      if (!m_source.read(m_left, m_right)) {
        m_env.out << kReadFailureLine << std::endl;
        return finalStatus();
      }
      look(m_left, m_right, m_settings.innerCorners, m_look);
      show();
      // The cast keeps the low byte, so a key code with extra bits above it still matches the
      // constants.
      const char key = static_cast<char>(m_display.waitKey(pacer.keyWaitMs(m_env.nowMs())));
      if (key == kEsc) {
        m_env.out << kEscLine << std::endl;
        return finalStatus();
      }
      // Closed windows are checked before SPACE and ENTER are handled, so a key pressed in the
      // same pass takes no view and starts no calibration.
      for (const char *window : {kLeftWindow, kRightWindow}) {
        if (m_display.closed(window)) {
          m_env.out << windowClosedLine(window) << std::endl;
          return finalStatus();
        }
      }
      // Uses the look of the pair just displayed, so the view taken is the one the user was
      // seeing.
      if (key == kSpace) takeView(frameIndex);
      // ENTER can arrive as carriage return or line feed, so both are accepted.
      if (key == '\r' || key == '\n') calibrateOnRequest();
    }
  }

 private:
  // Draws on copies, which leaves m_left and m_right as they were read.
  void show() {
    m_left.copyTo(m_leftPicture);
    m_right.copyTo(m_rightPicture);
    if (m_look.leftFound) cv::drawChessboardCorners(m_leftPicture, m_settings.innerCorners, m_look.leftCorners, true);
    if (m_look.rightFound)
      cv::drawChessboardCorners(m_rightPicture, m_settings.innerCorners, m_look.rightCorners, true);
    const size_t taken = m_collection.size(), wanted = static_cast<size_t>(m_settings.views);
    // With 20 wanted, the third view shows "3/20"; from the twentieth on the count stands alone,
    // as in "21", since more may still be taken.
    const std::string count =
        taken < wanted ? std::to_string(taken) + "/" + std::to_string(wanted) : std::to_string(taken);
    drawStatus(m_leftPicture, count + " views   SPACE take   ENTER calibrate   ESC quit", 0);
    if (!m_sLastCalibration.empty()) drawStatus(m_leftPicture, "Last calibration: " + m_sLastCalibration, 1);
    m_display.show(kLeftWindow, m_leftPicture);
    m_display.show(kRightWindow, m_rightPicture);
  }

  void takeView(long frameIndex) {
    if (!m_look.bothFound()) {
      // Names the left picture whenever the board is missing there, even if the right lacks it
      // too, because look does not search the right one in that case.
      m_env.out << "[WARNING] No chessboard of " << boardName(m_settings.innerCorners) << " inner corners in the "
                << (m_look.leftFound ? "right" : "left") << " picture of this frame: no view taken" << std::endl;
      return;
    }
    switch (m_collection.offer(m_look, frameIndex)) {
      case PairCollection::Offer::TooClose:
        // similar() is zero-based, while views are numbered from 1 in the messages.
        m_env.out << "[WARNING] The board has barely moved since view " << m_collection.similar() + 1
                  << ": no view taken" << std::endl;
        return;
      case PairCollection::Offer::OtherSize:
        m_env.out << "[WARNING] The picture size has changed since the first view: no view taken" << std::endl;
        return;
      case PairCollection::Offer::Full:
        m_env.out << "[WARNING] " << kMaxViews << " views taken, the most a calibration uses: no view taken"
                  << std::endl;
        return;
      case PairCollection::Offer::Taken:
        m_env.out << viewTakenLine(m_collection) << std::endl;
        // Equality makes the automatic calibration run once, when the wanted number is reached.
        // Views beyond it are used when the user presses ENTER.
        if (m_collection.size() == static_cast<size_t>(m_settings.views)) calibrateNow();
        return;
    }
  }

  // Allows a calibration before the wanted number of views is reached, as long as the minimum is
  // met. A refusal leaves the status of an earlier calibration alone.
  void calibrateOnRequest() {
    const size_t taken = m_collection.size();
    if (taken < static_cast<size_t>(kMinCalibrationViews)) {
      m_env.out << "[WARNING] At least " << kMinCalibrationViews << " views are needed to calibrate; " << taken
                << " taken" << std::endl;
      return;
    }
    calibrateNow();
  }

  // Each calibration replaces the status and summary of the one before, so a late failure also
  // decides the exit status.
  void calibrateNow() { m_iLastStatus = calibrateAndSave(m_settings, m_collection, m_env.out, m_sLastCalibration); }

  // ESC, a closed window or the end of the frames: the outcome of the last calibration of the run.
  int finalStatus() const {
    // Works as a test for "no calibration yet" because the statuses stored here must not be
    // negative.
    if (m_iLastStatus < 0) {
      m_env.out << tooFewViewsLine(m_collection.size()) << " for a calibration" << std::endl;
      return kStereoNotEnoughViews;
    }
    return m_iLastStatus;
  }

  const StereoCalibSettings &m_settings;
  PairSource &m_source;
  Display &m_display;
  ToolEnvironment &m_env;
  PairCollection m_collection;
  cv::Mat m_left, m_right, m_leftPicture, m_rightPicture;
  PairLook m_look;
  int m_iLastStatus = -1;  // none yet
  std::string m_sLastCalibration;
};

// Checks options, then output paths, then opens the source, and opens a display only for the
// preview. Each step returns its own status before the next one starts.
int runStereoCalibUnguarded(int argc, char **argv, ToolEnvironment &env) {
  StereoCalibSettings settings;
  const ParseOutcome parsed = parseStereoCalibOptions(argc, argv, settings);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;

  // The paths are tried before the cameras open, so an unusable one is found before the user
  // spends time taking views. The rig path is checked even when empty because that file is always
  // written; the two intrinsics paths are optional.
  for (const std::string *path : {&settings.outputPath, &settings.leftIntrinsicsPath, &settings.rightIntrinsicsPath})
    if ((path == &settings.outputPath || !path->empty()) && !canCreateOutputFile(*path, env.out))
      return kStereoNotSaved;

  std::unique_ptr<PairSource> source =
      openPairSource(settings.sources, settings.headless, "[ERROR] Could not open the camera!", env);
  if (!source) return kStereoSourceNotOpen;
  if (settings.headless) return runHeadless(settings, *source, env);

  std::unique_ptr<Display> display = openDisplay(env);
  if (!display) return kStereoOptionError;
  // The temporary lives until run() returns, and source and display are locals declared before it,
  // so its references stay valid throughout.
  return InteractiveRun(settings, *source, *display, env).run();
}

}  // namespace

// An exception that escapes the run ends with the same status as a source that did not open.
int runStereoCalib(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, kStereoSourceNotOpen, [&] { return runStereoCalibUnguarded(argc, argv, env); });
}

}  // namespace camarm::vision
