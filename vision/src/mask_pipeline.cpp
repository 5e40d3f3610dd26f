#include "camarm/vision/mask_pipeline.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace camarm::vision {

bool operator==(const HsvThresholds &a, const HsvThresholds &b) {
  return a.lowH == b.lowH && a.highH == b.highH && a.lowS == b.lowS && a.highS == b.highS && a.lowV == b.lowV &&
         a.highV == b.highV;
}

MaskPipeline::MaskPipeline(int elementSize, bool hueWrap)
    : m_element(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(elementSize, elementSize))),
      m_bHueWrap(hueWrap) {}

void MaskPipeline::setIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  m_cameraMatrix = cameraMatrix.clone();
  m_distCoeffs = distCoeffs.clone();
  m_mapSize = cv::Size();  // rebuild the maps on the next frame
}

void MaskPipeline::process(cv::Mat &frame, const HsvThresholds &thresholds, bool undistort, cv::Mat &mask) {
  if (undistort && hasIntrinsics()) undistortInPlace(frame);
  cv::cvtColor(frame, m_hsv, cv::COLOR_BGR2HSV);
  threshold(thresholds, mask);
  clean(mask);
}

void MaskPipeline::undistortInPlace(cv::Mat &frame) {
  if (frame.size() != m_mapSize) {
    // cv::undistort uses the camera matrix itself as the new one; so do the maps.
    cv::initUndistortRectifyMap(m_cameraMatrix, m_distCoeffs, cv::noArray(), m_cameraMatrix, frame.size(), CV_16SC2,
                                m_map1, m_map2);
    m_mapSize = frame.size();
  }
  cv::remap(frame, m_undistorted, m_map1, m_map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  // Copy rather than swap headers: the caller's frame may share its data with someone else, and the
  // pipeline must not keep writing into that data on later frames.
  m_undistorted.copyTo(frame);
}

void MaskPipeline::threshold(const HsvThresholds &t, cv::Mat &mask) {
  if (m_bHueWrap && t.lowH > t.highH) {
    cv::inRange(m_hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(179, t.highS, t.highV), mask);
    cv::inRange(m_hsv, cv::Scalar(0, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), m_wrapPart);
    cv::bitwise_or(mask, m_wrapPart, mask);
    return;
  }
  cv::inRange(m_hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), mask);
}

void MaskPipeline::clean(cv::Mat &mask) {
  // Opening (erode, dilate) removes specks smaller than the element, then closing (dilate, erode)
  // fills holes smaller than it. A scratch image avoids the copy an in-place call makes.
  const cv::Point centre(-1, -1);
  const cv::Scalar border = cv::morphologyDefaultBorderValue();
  cv::erode(mask, m_scratch, m_element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(m_scratch, mask, m_element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(mask, m_scratch, m_element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::erode(m_scratch, mask, m_element, centre, 1, cv::BORDER_CONSTANT, border);
}

}  // namespace camarm::vision
