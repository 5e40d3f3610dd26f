// SPDX-License-Identifier: Apache-2.0
#include "stereo_pair.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camarm/vision/tool_common.hpp"

namespace camarm::vision {
namespace {

// Size and type are compared first because cv::norm needs two matrices of the same shape and type.
// The largest difference must be exactly 0, so one channel of one pixel that is off by 1 makes the
// pictures different.
bool samePicture(const cv::Mat &a, const cv::Mat &b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

bool isFile(const std::string &source) {
  return parseFrameSourceRequest(source).kind == SourceKind::File;
}

// A `%` marks an image sequence pattern such as frames/%04d.png, which stands for many pictures
// and so is not a still.
bool isStill(const std::string &source) {
  return isFile(source) && source.find('%') == std::string::npos && cv::haveImageReader(source);
}

// Where a file recording has come round to its start again.
class PassEnd {
 public:
  // Limit for a recording whose picture never changes: it could not be told from its own restart,
  // so it ends by count.
  static constexpr long kStillPairs = 1000;

  // m_bStill is computed from m_bOn, so m_bOn must stay declared before it. A live camera, or a
  // source that is not read as a single pass, turns the whole check off.
  PassEnd(bool singlePass, const std::string &source)
      : m_bOn(singlePass && isFile(source)), m_bStill(m_bOn && isStill(source)) {}

  // Whether `left`, just read, starts the recording again.
  bool reached(const cv::Mat &left) {
    if (!m_bOn) return false;
    ++m_iRead;
    // The first read passes with a count of 1; the second makes it 2 and ends the pass, so a still
    // gives exactly one pair.
    if (m_bStill) return m_iRead > 1;
    // A deep copy is needed, because the caller's matrix may be filled again by the next read.
    if (m_first.empty()) {
      left.copyTo(m_first);
      return false;
    }
    const bool isFirst = samePicture(left, m_first);
    // Needs a different picture in between: for A A B A the second A does not end the pass, the
    // last one does.
    if (isFirst && m_bChanged) return true;
    if (!isFirst) m_bChanged = true;
    // Reads 1 to 1000 of an unchanged picture are passed on and read 1001 ends the pass. Once a
    // different picture was seen, the count no longer matters.
    return !m_bChanged && m_iRead > kStillPairs;
  }

 private:
  bool m_bOn, m_bStill;
  bool m_bChanged = false;
  long m_iRead = 0;
  cv::Mat m_first;
};

class TwoSources : public PairSource {
 public:
  TwoSources(std::unique_ptr<FrameSource> left, std::unique_ptr<FrameSource> right, PassEnd end, std::ostream &log)
      : m_pLeft(std::move(left)), m_pRight(std::move(right)), m_end(std::move(end)), m_log(log) {}

  bool read(cv::Mat &left, cv::Mat &right) override {
    // The left source is read first. When the right one then fails, the left has already moved on
    // by a frame.
    if (!m_pLeft->read(left) || !m_pRight->read(right)) return false;
    // Only the left picture is watched for the restart. This comes before the size check, so the
    // wrapped pair is dropped without an error line.
    if (m_end.reached(left)) {
      m_bEnded = true;
      return false;
    }
    if (left.size() == right.size()) return true;
    m_log << "[ERROR] The left and right pictures differ in size: " << left.cols << "x" << left.rows << " and "
          << right.cols << "x" << right.rows << std::endl;
    // m_bEnded stays false here, which lets the caller tell a size mismatch from the end of the
    // recording.
    return false;
  }
  bool ended() const override { return m_bEnded; }

 private:
  std::unique_ptr<FrameSource> m_pLeft, m_pRight;
  PassEnd m_end;
  std::ostream &m_log;
  bool m_bEnded = false;
};

class SideBySideSource : public PairSource {
 public:
  SideBySideSource(std::unique_ptr<FrameSource> source, PassEnd end, std::ostream &log)
      : m_pSource(std::move(source)), m_end(std::move(end)), m_log(log) {}

  bool read(cv::Mat &left, cv::Mat &right) override {
    if (!m_pSource->read(m_frame)) return false;
    // Compares the whole frame, so a change in either half counts as a different picture.
    if (m_end.reached(m_frame)) {
      m_bEnded = true;
      return false;
    }
    // With one column `half` would be 0 and both pictures empty.
    if (m_frame.cols < 2) {
      m_log << "[ERROR] A side-by-side frame must be at least 2 pixels wide" << std::endl;
      return false;
    }
    // An odd column in the middle belongs to neither half.
    const int half = m_frame.cols / 2;
    // Copies the pixels out, as m_frame is reused by the next read and a plain view would change
    // with it.
    m_frame(cv::Rect(0, 0, half, m_frame.rows)).copyTo(left);
    // Counted from the right edge: at 1281 columns `half` is 640, the right picture starts at
    // column 641 and column 640 is dropped.
    m_frame(cv::Rect(m_frame.cols - half, 0, half, m_frame.rows)).copyTo(right);
    return true;
  }
  bool ended() const override { return m_bEnded; }

 private:
  std::unique_ptr<FrameSource> m_pSource;
  PassEnd m_end;
  std::ostream &m_log;
  cv::Mat m_frame;
  bool m_bEnded = false;
};

}  // namespace

std::string pairSourcesProblem(const PairSources &sources) {
  if (sources.sideBySide && !sources.right.empty())
    return "Options -e and -S exclude each other: -e names the right camera, -S takes both from -d.\n";
  if (!sources.sideBySide && sources.right.empty())
    return "No right camera: name it with -e, or give -S for one side-by-side source.\n";
  return {};
}

std::unique_ptr<PairSource> openPairSource(const PairSources &sources, bool singlePass, const char *failureLine,
                                           ToolEnvironment &env) {
  std::unique_ptr<FrameSource> left = openSource(sources.left, sources.resolution, failureLine, env);
  if (!left) return nullptr;
  PassEnd end(singlePass, sources.left);
  if (sources.sideBySide) return std::make_unique<SideBySideSource>(std::move(left), std::move(end), env.out);
  // If the right source fails to open, the left one is released when its unique_ptr goes out of
  // scope on return.
  std::unique_ptr<FrameSource> right = openSource(sources.right, sources.resolution, failureLine, env);
  if (!right) return nullptr;
  return std::make_unique<TwoSources>(std::move(left), std::move(right), std::move(end), env.out);
}

Rectification rectify(const CalibratedPair &pair) {
  Rectification r;
  // The rotation and translation must lead from left to right camera coordinates, as
  // CalibratedPair defines them. `r.q` takes its unit from the translation, so depths come out in
  // the unit of the square size.
  cv::stereoRectify(pair.leftCameraMatrix, pair.leftDistortion, pair.rightCameraMatrix, pair.rightDistortion,
                    pair.picture, pair.rotation, pair.translation, r.r1, r.r2, r.p1, r.p2, r.q,
                    cv::CALIB_ZERO_DISPARITY, 0.0);
  return r;
}

camarm::StereoRig stereoRigOf(const CalibratedPair &pair, const Rectification &rectification) {
  camarm::StereoRig rig;
  // cv::Mat assignment shares the pixel data, so the rig's matrices and those of `pair` are the
  // same memory; clone them before changing one side.
  rig.leftCameraMatrix = pair.leftCameraMatrix;
  rig.leftCameraDistortion = pair.leftDistortion;
  rig.rightCameraMatrix = pair.rightCameraMatrix;
  rig.rightCameraDistortion = pair.rightDistortion;
  // For each rectified pixel the two maps hold the x and y to sample in the original picture. r1
  // and p1 belong to the left camera, r2 and p2 to the right; mixing them would break the row
  // alignment of the pair.
  cv::initUndistortRectifyMap(pair.leftCameraMatrix, pair.leftDistortion, rectification.r1, rectification.p1,
                              pair.picture, CV_32FC1, rig.leftStereoMapX, rig.leftStereoMapY);
  cv::initUndistortRectifyMap(pair.rightCameraMatrix, pair.rightDistortion, rectification.r2, rectification.p2,
                              pair.picture, CV_32FC1, rig.rightStereoMapX, rig.rightStereoMapY);
  rig.q = rectification.q;
  return rig;
}

}  // namespace camarm::vision
