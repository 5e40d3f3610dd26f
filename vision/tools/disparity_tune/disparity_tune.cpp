// SPDX-License-Identifier: Apache-2.0
#include "disparity_tune.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/camera_loop.hpp"
#include "camarm/vision/output_files.hpp"
#include "camarm/vision/tool_common.hpp"

namespace camarm::vision {
namespace {

// Rectifies stereo pairs, runs OpenCV's block matcher on them and either writes one disparity
// picture or lets the user tune the matcher with trackbars. The table kBars ties the code
// together: the trackbars, the snapping to valid values, the comparison and the printed texts all
// loop over it. Matcher keeps the last rectified pair and its disparity, so rectify() has to come
// before compute(), and compute() before a disparity can be looked up. In the tuning loop the
// trackbars write straight into m_bars during the key wait, and the values are put right before
// the next computation or save.
constexpr char kLeftWindow[] = "Left";
constexpr char kDisparityWindow[] = "Disparity";
constexpr char kReadFailureLine[] = "[WARNING] Could not read a new frame from video stream";
constexpr float kFrameRate = 30.0f;
constexpr char kEsc = 27;
constexpr int kCheckLines = 8;  // horizontal lines across "Left"

// The matcher's disparities are fixed point with four fractional bits.
constexpr double kDisparityScale = 16.0;

// Range allows each whole number between the limits; the other two also restrict which of them are
// valid.
enum class Rule { Range, Odd, Multiple16 };

// The pointer to member lets one loop read and write any setting through `settings.*bar.value`, so
// a new parameter mainly needs a new row in kBars.
struct Bar {
  const char *name;  // the key of the disparity parameter file
  int camarm::DisparitySettings::*value;
  int minimum, maximum;
  Rule rule;
};

// The eleven bars of "Control", in the file's order.
const Bar kBars[] = {
    {"numDisparities", &camarm::DisparitySettings::numDisparities, 16, 256, Rule::Multiple16},
    {"blockSize", &camarm::DisparitySettings::blockSize, 5, 255, Rule::Odd},
    {"preFilterType", &camarm::DisparitySettings::preFilterType, 0, 1, Rule::Range},
    {"preFilterSize", &camarm::DisparitySettings::preFilterSize, 5, 255, Rule::Odd},
    {"preFilterCap", &camarm::DisparitySettings::preFilterCap, 1, 63, Rule::Range},
    {"minDisparity", &camarm::DisparitySettings::minDisparity, 0, 128, Rule::Range},
    {"textureThreshold", &camarm::DisparitySettings::textureThreshold, 0, 100, Rule::Range},
    {"uniquenessRatio", &camarm::DisparitySettings::uniquenessRatio, 0, 100, Rule::Range},
    {"speckleRange", &camarm::DisparitySettings::speckleRange, 0, 100, Rule::Range},
    {"speckleWindowSize", &camarm::DisparitySettings::speckleWindowSize, 0, 200, Rule::Range},
    {"disp12MaxDiff", &camarm::DisparitySettings::disp12MaxDiff, 0, 100, Rule::Range},
};

// The largest value a bar may take for pictures of `picture`: the matcher takes only a block smaller
// than the picture.
int highest(const Bar &bar, cv::Size picture) {
  // blockSize is the only setting whose upper limit depends on the picture.
  if (bar.value != &camarm::DisparitySettings::blockSize) return bar.maximum;
  // One less than the shorter side, and one less again if that is even. A side of 100 gives 99,
  // and a side of 101 gives 100 and then also 99; a side of 480 gives 479, which the bar's own 255
  // then limits. The outer max keeps the result at or above the minimum for tiny pictures.
  const int smaller = std::min(picture.width, picture.height) - 1;
  return std::max(bar.minimum, std::min(bar.maximum, smaller % 2 == 0 ? smaller - 1 : smaller));
}

// The nearest value of the bar's rule; ties upwards.
int snap(const Bar &bar, int value, cv::Size picture) {
  const int low = bar.minimum, high = highest(bar, picture);
  // std::clamp is undefined if low exceeds high; highest() never returns less than the minimum.
  int v = std::clamp(value, low, high);
  // An even value lies halfway between two odd ones and goes up: 20 becomes 21.
  if (bar.rule == Rule::Odd && v % 2 == 0) v = v + 1 <= high ? v + 1 : v - 1;
  // Adding half a step before the integer division rounds to the nearest multiple: 39 gives 47 /
  // 16 = 2, so 32, while 40 gives 48 / 16 = 3, so 48.
  if (bar.rule == Rule::Multiple16) v = std::clamp((v + 8) / 16 * 16, low, high);
  return v;
}

// The distance between two neighbouring valid values, which snapMovedBars uses to carry on a small
// move.
int ruleStep(Rule rule) {
  if (rule == Rule::Multiple16) return 16;
  return rule == Rule::Odd ? 2 : 1;
}

// Names the limit that really applies to this picture, not the bar's fixed maximum: for blockSize
// with a shorter side of 100 it says "odd values from 5 to 99".
std::string ruleText(const Bar &bar, cv::Size picture) {
  const std::string range = " from " + std::to_string(bar.minimum) + " to " + std::to_string(highest(bar, picture));
  if (bar.rule == Rule::Multiple16) return "multiples of 16" + range;
  return (bar.rule == Rule::Odd ? "odd values" : "values") + range;
}

bool sameSettings(const camarm::DisparitySettings &a, const camarm::DisparitySettings &b) {
  // Compares only the settings listed in kBars; a field without a row there would not be noticed.
  return std::all_of(std::begin(kBars), std::end(kBars), [&](const Bar &bar) { return a.*bar.value == b.*bar.value; });
}

std::string settingsText(const camarm::DisparitySettings &s) {
  std::string text;
  for (const Bar &bar : kBars)
    text += (text.empty() ? "" : " ") + std::string(bar.name) + " " + std::to_string(s.*bar.value);
  return text;
}

// ---------------------------------------------------------------------------------------------------
// The rig and the matcher
// ---------------------------------------------------------------------------------------------------

bool sameSizeFloatMaps(const cv::Mat &x, const cv::Mat &y, cv::Size size) {
  // cv::remap takes separate x and y maps only as 32-bit float, and its output gets the size of
  // the maps, so one common size also makes both rectified pictures equal in size.
  return x.type() == CV_32FC1 && y.type() == CV_32FC1 && x.size() == size && y.size() == size;
}

// The rig file's rectification maps and Q; false with the reason when they cannot rectify.
bool usableRig(const camarm::StereoRig &rig, std::string &reason) {
  const cv::Size size = rig.leftStereoMapX.size();
  // Asked first, so that a missing map gets a reason of its own instead of a remark about types or
  // sizes.
  if (size.area() == 0)
    reason = "Left_Stereo_Map_x is empty";
  else if (!sameSizeFloatMaps(rig.leftStereoMapX, rig.leftStereoMapY, size) ||
           !sameSizeFloatMaps(rig.rightStereoMapX, rig.rightStereoMapY, size))
    reason = "the four stereo maps are not 32-bit float maps of one size";
  else if (rig.q.size() != cv::Size(4, 4) || (rig.q.type() != CV_64FC1 && rig.q.type() != CV_32FC1))
    reason = "Q is not a 4x4 matrix";
  // Relies on `reason` arriving empty, because text already in it would count as a refusal.
  return reason.empty();
}

bool loadRig(const std::string &path, camarm::StereoRig &rig, std::ostream &out) {
  const camarm::FileResult result = camarm::readStereoRig(path, rig);
  std::string reason = result.reason;
  // usableRig runs only after a successful read. `reason` thus holds the text of whichever step
  // failed, the reading or the check.
  if (result.done() && usableRig(rig, reason)) return true;
  out << "[ERROR] Could not load the stereo rig file: " << path << " !" << std::endl;
  out << "[ERROR] Reason: " << reason << std::endl;
  return false;
}

bool loadStart(const std::string &path, camarm::DisparitySettings &settings, std::ostream &out) {
  // No start file was asked for, so the values already in `settings` stay as they are.
  if (path.empty()) return true;
  const camarm::FileResult result = camarm::readDisparitySettings(path, settings);
  if (result.done()) return true;
  out << "[ERROR] Could not load the disparity parameter file: " << path << " !" << std::endl;
  out << "[ERROR] Reason: " << result.reason << std::endl;
  return false;
}

class Matcher {
 public:
  // The rig's Q may be float or double. It is converted once here, so that depthAt can always
  // calculate in double.
  explicit Matcher(const camarm::StereoRig &rig) : m_rig(rig) { rig.q.convertTo(m_q, CV_64F); }

  // The maps' size is both the size expected of the incoming pictures and the size of the
  // rectified ones.
  cv::Size picture() const { return m_rig.leftStereoMapX.size(); }

  // Rectifies the pair; false after an [ERROR] line when the pictures are not of the maps' size.
  bool rectify(const cv::Mat &left, const cv::Mat &right, std::ostream &out) {
    // cv::remap would accept a picture of another size, but the maps hold pixel coordinates for
    // the calibrated resolution, so the result would be wrong without any error.
    if (left.size() != picture()) {
      out << "[ERROR] The pictures are " << left.cols << "x" << left.rows << ", the stereo rig's maps "
          << picture().width << "x" << picture().height << ": calibrate at the resolution used here" << std::endl;
      return false;
    }
    // The maps work backwards: output pixel (x, y) is fetched from the input at (mapX(x, y),
    // mapY(x, y)). Those positions are fractional, hence the interpolation.
    cv::remap(left, m_leftRectified, m_rig.leftStereoMapX, m_rig.leftStereoMapY, cv::INTER_LINEAR);
    cv::remap(right, m_rightRectified, m_rig.rightStereoMapX, m_rig.rightStereoMapY, cv::INTER_LINEAR);
    return true;
  }

  // The disparity of the last rectified pair, CV_16S fixed point; settings that keep the matcher's rules.
  const cv::Mat &compute(const camarm::DisparitySettings &s) {
    // Created on first use and then kept across frames; the settings are passed again each time
    // because the bars may have moved.
    if (!m_pMatcher) m_pMatcher = cv::StereoBM::create();
    m_pMatcher->setNumDisparities(s.numDisparities);
    m_pMatcher->setBlockSize(s.blockSize);
    m_pMatcher->setPreFilterType(s.preFilterType);
    m_pMatcher->setPreFilterSize(s.preFilterSize);
    m_pMatcher->setPreFilterCap(s.preFilterCap);
    m_pMatcher->setMinDisparity(s.minDisparity);
    m_pMatcher->setTextureThreshold(s.textureThreshold);
    m_pMatcher->setUniquenessRatio(s.uniquenessRatio);
    m_pMatcher->setSpeckleRange(s.speckleRange);
    m_pMatcher->setSpeckleWindowSize(s.speckleWindowSize);
    m_pMatcher->setDisp12MaxDiff(s.disp12MaxDiff);
    // StereoBM takes only 8-bit pictures with one channel, and the rectified pair is in colour.
    cv::cvtColor(m_leftRectified, m_leftGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(m_rightRectified, m_rightGrey, cv::COLOR_BGR2GRAY);
    m_pMatcher->compute(m_leftGrey, m_rightGrey, m_disparity);
    // Stored beside the map it belongs to, so that disparityAt judges by the settings of that
    // computation and not by bars moved since.
    m_iMinDisparity = s.minDisparity;
    return m_disparity;
  }

  const cv::Mat &leftRectified() const { return m_leftRectified; }
  const cv::Mat &disparity() const { return m_disparity; }

  // The disparity in pixels at `at`; none where the matcher found none.
  std::optional<double> disparityAt(cv::Point at) const {
    // The point comes from the pointer and may lie outside the picture; the map is empty until a
    // computation has succeeded.
    if (m_disparity.empty() || !cv::Rect(cv::Point(), m_disparity.size()).contains(at)) return std::nullopt;
    const short d = m_disparity.at<short>(at);
    // Pixels without a match hold (minDisparity - 1) * 16, just below the first valid value: with
    // a minimum of 16 they hold 240 and valid ones start at 256. Zero is left out as well, since a
    // point without disparity lies at infinity and has no usable depth.
    if (d < m_iMinDisparity * kDisparityScale || d <= 0) return std::nullopt;
    // The stored value 500 stands for 31.25 pixels.
    return d / kDisparityScale;
  }

  // The depth along the rectified left camera's axis, in the unit of the rig's baseline.
  double depthAt(cv::Point at, double disparity) const {
    // Q turns (x, y, disparity, 1) into homogeneous coordinates, so the depth is the third one
    // divided by the fourth. The disparity must be in pixels, as disparityAt returns it, not in
    // fixed point.
    const cv::Vec4d p = cv::Matx44d(m_q) * cv::Vec4d(at.x, at.y, disparity, 1.0);
    return p[2] / p[3];
  }

 private:
  camarm::StereoRig m_rig;
  cv::Mat m_q;
  cv::Ptr<cv::StereoBM> m_pMatcher;
  cv::Mat m_leftRectified, m_rightRectified, m_leftGrey, m_rightGrey, m_disparity;
  int m_iMinDisparity = 0;
};

// `format` must consume exactly one double; snprintf cuts longer text at 47 characters instead of
// overrunning the buffer.
std::string number(double value, const char *format) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// ---------------------------------------------------------------------------------------------------
// --once: one pair, no window
// ---------------------------------------------------------------------------------------------------

int runOnce(const DisparityTuneSettings &settings, camarm::DisparitySettings start, PairSource &source,
            Matcher &matcher, ToolEnvironment &env) {
  // Start values from a file may break the matcher's rules. They are snapped before use, and the
  // warning lists all the values used so that the result can be repeated.
  const camarm::DisparitySettings used = snapToMatcherRules(start, matcher.picture());
  if (!sameSettings(used, start))
    env.out << "[WARNING] Settings the block matcher does not take were moved to the nearest it takes: "
            << settingsText(used) << std::endl;
  cv::Mat left, right;
  if (!source.read(left, right)) {
    env.out << kReadFailureLine << std::endl;
    return kDisparitySourceNotOpen;
  }
  if (!matcher.rectify(left, right, env.out)) return kDisparityNotLoaded;
  // Unsigned 16-bit pixels keep the fixed point: 31.25 pixels are stored as 500, and a reader of
  // the picture has to divide by 16. The conversion saturates, so negative values become 0.
  cv::Mat fixedPoint;
  // Where the matcher found nothing it gives (minDisparity - 1) * 16, never above 0 on these bars.
  matcher.compute(used).convertTo(fixedPoint, CV_16U);
  bool written = false;
  try {
    // imwrite can fail in two ways, by returning false or by throwing, for instance on a file
    // extension it has no writer for. Both end in the same message and exit status.
    written = cv::imwrite(settings.oncePath, fixedPoint);
  } catch (const cv::Exception &) {
    written = false;
  }
  if (!written) {
    env.out << "[ERROR] The disparity could not be written to file: " << settings.oncePath << " !" << std::endl;
    return kDisparityNotWritten;
  }
  env.out << "[INFO] Disparity written to file: " << settings.oncePath << std::endl;
  return kDisparityDone;
}

// ---------------------------------------------------------------------------------------------------
// The tuning windows
// ---------------------------------------------------------------------------------------------------

class TuningRun {
 public:
  // m_shown copies m_bars, so m_bars must stay declared before it. The start values are snapped
  // first, which makes both valid from the beginning.
  TuningRun(const DisparityTuneSettings &settings, camarm::DisparitySettings start, PairSource &source,
            Matcher &matcher, Display &display, ToolEnvironment &env)
      : m_settings(settings),
        m_bars(snapToMatcherRules(start, matcher.picture())),
        m_shown(m_bars),
        m_source(source),
        m_matcher(matcher),
        m_display(display),
        m_env(env),
        m_sSaveStatus("s saves to " + settings.outputPath) {}

  // Each round rectifies, computes, draws and then waits for a key. The bars move during that
  // wait, so their values are corrected after it and take effect in the next round. ESC or a
  // closed window leaves without saving.
  int run() {
    createBars();
    // The point under the pointer, or the one clicked last, is the one the status line tells about.
    m_display.onPointerMove(kDisparityWindow, [this](cv::Point at) { m_probe = at; });
    m_display.onLeftClick(kDisparityWindow, [this](cv::Point at) { m_probe = at; });
    FramePacer pacer(kFrameRate);
    for (;;) {
      pacer.startFrame(m_env.nowMs());
      if (!m_source.read(m_left, m_right)) {
        m_env.out << kReadFailureLine << std::endl;
        return kDisparityDone;
      }
      // Checked for each pair, so a source that changes its picture size ends the run with the
      // size message.
      if (!m_matcher.rectify(m_left, m_right, m_env.out)) return kDisparityNotLoaded;
      compute();
      show();
      const char key = static_cast<char>(m_display.waitKey(pacer.keyWaitMs(m_env.nowMs())));
      if (key == kEsc) {
        m_env.out << kEscLine << std::endl;
        return kDisparityDone;
      }
      for (const char *window : {kLeftWindow, kDisparityWindow, kControlWindow}) {
        if (m_display.closed(window)) {
          m_env.out << windowClosedLine(window) << std::endl;
          return kDisparityDone;
        }
      }
      // Has to come before the save as well as before the next compute(), so that neither the file
      // nor the matcher gets a value that breaks the rules.
      keepRules();
      if (key == 's') save();
    }
  }

 private:
  void createBars() {
    m_display.createControlWindow(kControlWindow);
    // Each bar is bound to its field in m_bars, so this object must not be moved or copied while
    // the windows exist. A bar gets only its maximum here; values below its minimum can be chosen
    // and are lifted by keepRules.
    for (const Bar &bar : kBars) m_display.addTrackbar(bar.name, kControlWindow, m_bars.*bar.value, bar.maximum);
  }

  // A bar moved to a value the matcher does not take goes to one it does, and shows it.
  void keepRules() {
    // m_shown holds the last valid state, which tells snapMovedBars in which direction each bar
    // was moved.
    const camarm::DisparitySettings valid = snapMovedBars(m_shown, m_bars, m_matcher.picture());
    for (const Bar &bar : kBars) {
      if (m_bars.*bar.value == valid.*bar.value) continue;
      m_env.out << "[INFO] " << bar.name << " " << m_bars.*bar.value << " -> " << valid.*bar.value
                << ": the block matcher takes " << ruleText(bar, m_matcher.picture()) << std::endl;
      m_display.setTrackbarPosition(bar.name, kControlWindow, valid.*bar.value);
      // Set here too, so that the correction does not depend on the trackbar writing its new
      // position back.
      m_bars.*bar.value = valid.*bar.value;
    }
    // After the loop m_bars holds only valid values, which makes it the reference for the next
    // round.
    m_shown = m_bars;
  }

  void compute() {
    try {
      m_matcher.compute(m_bars);
    } catch (const cv::Exception &e) {
      // The bars keep the rules; a matcher that still refuses must not end the tuning.
      m_env.out << "[WARNING] The block matcher refused the settings: " << e.msg << std::endl;
    }
  }

  void show() {
    m_matcher.leftRectified().copyTo(m_leftPicture);
    // Eight strips need seven lines: for 480 rows they lie at 60, 120 and so on up to 420. In a
    // well rectified pair a point lies on the same row in both pictures, and the lines make rows
    // easier to follow.
    for (int i = 1; i < kCheckLines; ++i) {
      const int y = m_leftPicture.rows * i / kCheckLines;
      cv::line(m_leftPicture, cv::Point(0, y), cv::Point(m_leftPicture.cols - 1, y), cv::Scalar(0, 255, 0), 1);
    }
    m_display.show(kLeftWindow, m_leftPicture);
    colourMap();
    m_display.show(kDisparityWindow, m_colour);
    m_display.setStatus(kDisparityWindow, probeText());
    m_display.setStatus(kControlWindow, m_sSaveStatus);
  }

  // Near is red, far is blue; where the matcher found nothing, black.
  void colourMap() {
    const cv::Mat &d = m_matcher.disparity();
    // Happens when the first computation was refused; a black picture of the right size is shown
    // instead.
    if (d.empty()) {
      m_colour = cv::Mat::zeros(m_matcher.picture(), CV_8UC3);
      return;
    }
    // Both limits are brought to the map's fixed-point units, in which the scaling and the mask
    // below work.
    const double low = m_bars.minDisparity * kDisparityScale, span = m_bars.numDisparities * kDisparityScale;
    // Maps low to 0 and low + span to 255, and saturates beyond. With a minimum of 0 and 64
    // disparities the span is 1024, so a stored 500 becomes about 125.
    d.convertTo(m_scaled, CV_8U, 255.0 / span, -low * 255.0 / span);
    cv::applyColorMap(m_scaled, m_colour, cv::COLORMAP_JET);
    // Must follow the colouring, which would paint these pixels blue like far ones. The limit of
    // at least 1 also blackens zero disparity, so the black pixels are the ones for which
    // disparityAt gives nothing.
    m_colour.setTo(cv::Scalar::all(0), d < std::max(low, 1.0));
  }

  std::string probeText() const {
    // Empty only until the pointer first moves over or clicks in the disparity window; after that
    // the last point stays and is read anew from each frame's map.
    if (!m_probe) return "point at a pixel for its disparity and depth";
    const cv::Point at = *m_probe;
    const std::string where = " at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")";
    const std::optional<double> d = m_matcher.disparityAt(at);
    if (!d) return "no disparity" + where;
    return "disparity " + number(*d, "%.2f") + " px, depth " + number(m_matcher.depthAt(at, *d), "%.4g") + where;
  }

  // Runs straight after keepRules, so the file gets only valid values. A failed write does not end
  // the tuning: the status line of the control window shows it, and the user can press s again.
  void save() {
    // The values of this moment, which include bars moved during the last key wait.
    if (reportSave(camarm::writeDisparitySettings(m_settings.outputPath, m_bars), "Disparity parameters",
                   m_settings.outputPath, m_env.out)) {
      m_env.out << "[INFO] Saved: " << settingsText(m_bars) << std::endl;
      m_sSaveStatus = "saved to " + m_settings.outputPath;
    } else {
      m_sSaveStatus = "SAVE FAILED: " + m_settings.outputPath;
    }
  }

  const DisparityTuneSettings &m_settings;
  camarm::DisparitySettings m_bars;   // the bars store into it for as long as the windows exist
  camarm::DisparitySettings m_shown;  // what the bars showed after the last key wait, all valid
  PairSource &m_source;
  Matcher &m_matcher;
  Display &m_display;
  ToolEnvironment &m_env;
  std::string m_sSaveStatus;
  std::optional<cv::Point> m_probe;
  cv::Mat m_left, m_right, m_leftPicture, m_scaled, m_colour;
};

// Loads the rig and the start values before opening any source, so a bad file is reported without
// touching a camera.
int runDisparityTuneUnguarded(int argc, char **argv, ToolEnvironment &env) {
  DisparityTuneSettings settings;
  const ParseOutcome parsed = parseDisparityTuneOptions(argc, argv, settings);
  if (!reportParseOutcome(parsed, env)) return parsed.exitStatus;

  camarm::StereoRig rig;
  if (!loadRig(settings.rigPath, rig, env.out)) return kDisparityNotLoaded;
  // The defaults go in first; without a start file loadStart leaves them untouched.
  camarm::DisparitySettings start = defaultDisparitySettings();
  if (!loadStart(settings.startPath, start, env.out)) return kDisparityNotLoaded;
  Matcher matcher(rig);

  const bool once = !settings.oncePath.empty();
  std::unique_ptr<PairSource> source =
      openPairSource(settings.sources, once, "[ERROR] Could not open the camera!", env);
  if (!source) return kDisparitySourceNotOpen;
  // Returns before a display is opened, so --once also works without one.
  if (once) return runOnce(settings, start, *source, matcher, env);

  std::unique_ptr<Display> display = openDisplay(env);
  if (!display) return kDisparityOptionError;
  return TuningRun(settings, start, *source, matcher, *display, env).run();
}

}  // namespace

// These values already keep the rules of kBars, for example 64 as a multiple of 16 and 21 and 9 as
// odd numbers, so snapping can change only blockSize, and only for small pictures.
camarm::DisparitySettings defaultDisparitySettings() {
  camarm::DisparitySettings s;
  s.numDisparities = 64;
  s.blockSize = 21;
  s.preFilterType = 1;
  s.preFilterSize = 9;
  s.preFilterCap = 31;
  s.minDisparity = 0;
  s.textureThreshold = 10;
  s.uniquenessRatio = 15;
  s.speckleRange = 32;
  s.speckleWindowSize = 100;
  s.disp12MaxDiff = 1;
  return s;
}

// Snaps each setting by itself, wherever it came from. For bars moved by the user snapMovedBars is
// used instead, as it also respects the direction of the move.
camarm::DisparitySettings snapToMatcherRules(camarm::DisparitySettings settings, cv::Size picture) {
  for (const Bar &bar : kBars) settings.*bar.value = snap(bar, settings.*bar.value, picture);
  return settings;
}

camarm::DisparitySettings snapMovedBars(const camarm::DisparitySettings &before, camarm::DisparitySettings moved,
                                        cv::Size picture) {
  for (const Bar &bar : kBars) {
    // Moving numDisparities from 64 to 65 would snap back to 64 and the bar could never be
    // stepped. The correction below goes one whole step in the direction of the move instead, to
    // 80, and a move to 63 gives 48. A longer drag to 100 simply snaps to 96. At a limit the bar
    // stays: 16 moved to 15 ends at 16 again.
    const int from = before.*bar.value, to = moved.*bar.value;
    int valid = snap(bar, to, picture);
    // One step of a bar (a key, a short drag) would come back to where it was.
    if (valid == from && to != from) valid = snap(bar, from + (to > from ? 1 : -1) * ruleStep(bar.rule), picture);
    moved.*bar.value = valid;
  }
  return moved;
}

// Passes runGuarded the status for a source that does not open as its fallback.
int runDisparityTune(int argc, char **argv, ToolEnvironment &env) {
  return runGuarded(env, kDisparitySourceNotOpen, [&] { return runDisparityTuneUnguarded(argc, argv, env); });
}

}  // namespace camarm::vision
