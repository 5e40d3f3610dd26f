// SPDX-License-Identifier: Apache-2.0
// Undistortion row by row, giving the bytes of cv::undistort without a new camera matrix: the
// bilinear remap through OpenCV's fixed-point maps (5 fraction bits per axis, pixels outside the
// picture black), with the source offsets and fractions of every pixel computed once per frame size.
#ifndef CAMARM_VISION_PIPELINE_LENS_REMAP_HPP
#define CAMARM_VISION_PIPELINE_LENS_REMAP_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace camarm::vision::pipeline {

class LensRemap {
 public:
  LensRemap() = default;
  // For CV_8UC3 pictures of `size` whose rows lie `step` bytes apart.
  LensRemap(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Size size, size_t step);

  bool fits(const cv::Mat &picture) const { return picture.size() == m_size && picture.step[0] == m_uStep; }

  // Row y of the undistorted picture of `src` into `dst` (3 * width bytes).
  void remapRow(const cv::Mat &src, int y, uint8_t *dst) const;

 private:
  // A stretch of a row whose pixels all take their 2x2 neighbourhood from inside the picture.
  struct Run {
    int begin, end;
  };

  void remapEdgePixel(const cv::Mat &src, size_t index, uint8_t *dst) const;
  void remapBorderPixels(const cv::Mat &src, size_t first, int begin, int end, uint8_t *dst) const;
  void remapRun(const uint8_t *base, size_t first, Run run, uint8_t *dst) const;

  cv::Size m_size;
  size_t m_uStep = 0;
  // Per pixel: the byte offset of the top-left source pixel of its 2x2 neighbourhood, or a negative
  // mark when that is not all inside the picture; and the fraction index ty * 32 + tx, times the
  // size of a weight table entry in the vector build so that it is the entry's byte offset.
  std::vector<int32_t> m_vOffsets;
  std::vector<uint16_t> m_vFractions;
  // The runs of inside pixels of every row: those of row y are m_vRuns[m_vRowRuns[y]] up to
  // m_vRuns[m_vRowRuns[y + 1]].
  std::vector<Run> m_vRuns;
  std::vector<int> m_vRowRuns;
  cv::Mat m_sourcePixels;  // CV_16SC2: the integer source coordinates, for the edge pixels
};

}  // namespace camarm::vision::pipeline

#endif  // CAMARM_VISION_PIPELINE_LENS_REMAP_HPP
