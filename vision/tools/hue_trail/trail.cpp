// SPDX-License-Identifier: Apache-2.0
#include "trail.hpp"

#include <opencv2/imgproc.hpp>

namespace camarm::vision {

// Reduces a mask to its area and centroid, and joins successive centroids into a red path kept in
// a picture of its own. The overloads that take a mask compute its moments and pass them on, so
// both routes share one acceptance test. An overlay needs a trail of the frame's size, which fitTo
// provides.
Sighting sightObject(const cv::Mat &mask, int minArea) {
  const cv::Moments m = cv::moments(mask, false);
  return sightObject(MaskMoments{m.m00, m.m10, m.m01}, minArea);
}

Sighting sightObject(const MaskMoments &m, int minArea) {
  Sighting sighting;
  sighting.area = m.m00;
  // With a negative minimum an empty mask passes the area test, but it has no centre (0 / 0).
  if (m.m00 > static_cast<double>(minArea) && m.m00 != 0.0)
    sighting.centre = cv::Point(static_cast<int>(m.m10 / m.m00), static_cast<int>(m.m01 / m.m00));
  return sighting;
}

std::optional<cv::Point> findCentre(const cv::Mat &mask, int minArea) {
  return sightObject(mask, minArea).centre;
}

void Trail::reset(cv::Size size) {
  m_image = cv::Mat::zeros(size, CV_8UC3);
  // Negative coordinates stand for no previous centre, so the first centre after a reset draws no
  // segment.
  m_previous = cv::Point(-1, -1);
}

void Trail::fitTo(cv::Size size) {
  if (m_image.size() != size || m_image.empty()) reset(size);
}

Sighting Trail::extend(const cv::Mat &mask, int minArea) {
  const cv::Moments m = cv::moments(mask, false);
  return extend(MaskMoments{m.m00, m.m10, m.m01}, minArea);
}

Sighting Trail::extend(const MaskMoments &moments, int minArea) {
  const Sighting sighting = sightObject(moments, minArea);
  // A miss keeps m_previous, so the next accepted centre is joined straight across the gap.
  if (!sighting.centre) return sighting;
  const cv::Point centre = *sighting.centre;
  const bool bothKnown = centre.x >= 0 && centre.y >= 0 && m_previous.x >= 0 && m_previous.y >= 0;
  if (bothKnown) cv::line(m_image, centre, m_previous, cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0);
  m_previous = centre;
  return sighting;
}

void Trail::overlay(cv::Mat &frame) const {
  cv::add(frame, m_image, frame);
}

}  // namespace camarm::vision
