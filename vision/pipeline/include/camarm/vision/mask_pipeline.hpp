// SPDX-License-Identifier: Apache-2.0
// The colour mask pipeline of the vision tools: undistortion, HSV conversion, thresholding and the
// morphological clean-up of one camera frame.
#ifndef CAMARM_VISION_MASK_PIPELINE_HPP
#define CAMARM_VISION_MASK_PIPELINE_HPP

#include <memory>

#include <opencv2/core.hpp>

#include "camarm/param_file.hpp"

namespace camarm::vision {

// Six bounds of an HSV threshold set; hue in 0..179, saturation and value in 0..255. Nothing orders a
// low bound against its high bound. The record of the colour threshold file, so that the tools read,
// tune and save one record.
using HsvThresholds = camarm::ColorThresholds;

// The moments of a mask that give its area and centre, as cv::moments(mask, false) gives them: every
// set pixel counts with its value 255.
struct MaskMoments {
  double m00 = 0, m10 = 0, m01 = 0;
};

// The result is bit for bit what undistortion with cv::undistort (no new camera matrix), cv::cvtColor
// to HSV, cv::inRange and cv::erode, cv::dilate, cv::dilate, cv::erode with the elliptic element give,
// at any thread count. The work is spread over OpenCV's worker threads (cv::setNumThreads).
class MaskPipeline {
 public:
  // `elementSize` is the side of the square box holding the elliptic element (at least 1). With
  // `hueWrap`, crossed hue bounds (lowH > highH) select hue >= lowH or hue <= highH.
  MaskPipeline(int elementSize, bool hueWrap = false);
  ~MaskPipeline();
  MaskPipeline(MaskPipeline &&) noexcept;
  MaskPipeline &operator=(MaskPipeline &&) noexcept;

  // Camera intrinsics; what undistortion needs is prepared once per frame size. Empty matrices switch
  // undistortion off.
  void setIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs);
  bool hasIntrinsics() const { return !m_cameraMatrix.empty(); }

  // One frame: undistorts `frame` in place when `undistort` is true and intrinsics are set, then HSV,
  // inRange, opening then closing with the elliptic element, into `mask` (CV_8UC1, frame size).
  // Reuses its buffers between calls, so a steady stream of same-sized frames allocates nothing. When
  // nothing else refers to the frame's pixels, the undistorted picture is handed over by exchanging
  // buffers rather than copied, so `frame` may then point at other memory than before.
  void process(cv::Mat &frame, const HsvThresholds &thresholds, bool undistort, cv::Mat &mask);

  // The moments of the mask as the last process() left it.
  MaskMoments moments() const;

 private:
  struct Work;

  cv::Mat m_element;
  bool m_bHueWrap;
  cv::Mat m_cameraMatrix, m_distCoeffs;
  std::unique_ptr<Work> m_pWork;
};

}  // namespace camarm::vision

#endif  // CAMARM_VISION_MASK_PIPELINE_HPP
