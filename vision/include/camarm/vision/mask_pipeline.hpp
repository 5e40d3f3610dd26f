// The colour mask pipeline of the vision tools: undistortion, HSV conversion, thresholding and the
// morphological clean-up of one camera frame.
#ifndef CAMARM_VISION_MASK_PIPELINE_HPP
#define CAMARM_VISION_MASK_PIPELINE_HPP

#include <opencv2/core.hpp>

namespace camarm::vision {

// Six bounds of an HSV threshold set; hue in 0..179, saturation and value in 0..255. Nothing orders a
// low bound against its high bound.
struct HsvThresholds {
  int lowH = 0, highH = 179, lowS = 0, highS = 255, lowV = 0, highV = 255;
};

bool operator==(const HsvThresholds &a, const HsvThresholds &b);

class MaskPipeline {
 public:
  // `elementSize` is the side of the square box holding the elliptic element (at least 1). With
  // `hueWrap`, crossed hue bounds (lowH > highH) select hue >= lowH or hue <= highH.
  MaskPipeline(int elementSize, bool hueWrap = false);

  // Camera intrinsics; the undistortion maps are built once per frame size (initUndistortRectifyMap
  // with CV_16SC2, then remap with INTER_LINEAR and BORDER_CONSTANT each frame), which gives the same
  // bytes as cv::undistort without a new camera matrix. Empty matrices switch undistortion off.
  void setIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs);
  bool hasIntrinsics() const { return !m_cameraMatrix.empty(); }

  // One frame: undistorts `frame` in place when `undistort` is true and intrinsics are set, then HSV,
  // inRange, opening then closing with the elliptic element, into `mask` (CV_8UC1, frame size).
  // Reuses its buffers between calls, so a steady stream of same-sized frames allocates nothing.
  void process(cv::Mat &frame, const HsvThresholds &thresholds, bool undistort, cv::Mat &mask);

 private:
  void undistortInPlace(cv::Mat &frame);
  void threshold(const HsvThresholds &t, cv::Mat &mask);
  void clean(cv::Mat &mask);

  cv::Mat m_element;
  bool m_bHueWrap;
  cv::Mat m_cameraMatrix, m_distCoeffs;
  cv::Size m_mapSize;
  cv::Mat m_map1, m_map2;
  cv::Mat m_undistorted, m_hsv, m_wrapPart, m_scratch;
};

}  // namespace camarm::vision

#endif  // CAMARM_VISION_MASK_PIPELINE_HPP
