// SPDX-License-Identifier: Apache-2.0
// The colour test of the mask pipeline: BGR pixels against an HSV threshold set, with the HSV values
// computed exactly as OpenCV's 8-bit BGR to HSV conversion computes them, written one bit per pixel.
#ifndef CAMARM_VISION_PIPELINE_COLOUR_TEST_HPP
#define CAMARM_VISION_PIPELINE_COLOUR_TEST_HPP

#include <cstdint>
#include <vector>

#include "simd.hpp"

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision::pipeline {

class ColourTest {
 public:
  ColourTest(const HsvThresholds &thresholds, bool hueWrap);

  // Whether the pixel's 8-bit HSV values lie within the bounds.
  bool passes(int b, int g, int r) const;

  // Bit x % 64 of bits[x / 64] is set when pixel x of the row passes; bits past `width` in the last
  // word are cleared.
  void classifyRow(const uint8_t *bgr, int width, uint64_t *bits) const;

 private:
  uint64_t classifyWord(const uint8_t *bgr, int count) const;
#if CAMARM_PIPELINE_SIMD
  // The bounds the block screen tests, as bits of its template argument.
  enum ScreenBound : unsigned { kLeastDiff = 1, kMostDiff = 2, kLeastValue = 4, kMostValue = 8 };
  template <unsigned kBounds>
  bool blockMayPass(const uint8_t *bgr, int firstStep) const;
  template <unsigned kBounds>
  void classifyBlocks(const uint8_t *bgr, int width, uint64_t *bits) const;
  using BlockClassifier = void (ColourTest::*)(const uint8_t *bgr, int width, uint64_t *bits) const;
  static const BlockClassifier kBlockClassifiers[16];
  // Groups of 16 pixels before `firstGroup` are left out, their bits zero.
  uint64_t classifySimd64(const uint8_t *bgr, int firstGroup) const;
  void buildPassTables();
#endif
  bool huePasses(int h) const;

  void findBlockScreen();

  HsvThresholds m_t;
  bool m_bWrap;
  bool m_bAnyHue, m_bAnySaturation, m_bAnyColour;
  // What every passing pixel's diff (value minus the least channel) and value lie within.
  int m_iLeastDiff = 0, m_iMostDiff = 255, m_iLeastValue = 0, m_iMostValue = 255;
#if CAMARM_PIPELINE_SIMD
  BlockClassifier m_classifyBlocks = nullptr;
  // Whether a pixel passes, 1 or 0, by its value v and diff (index 256 v + diff: the value and saturation
  // bounds), and by its diff and sector offset t = n + diff in [0, 6 diff], n the hue's sector numerator
  // (index hueRow(diff) + t: the hue bounds). Built once per threshold set from passes()'s arithmetic.
  std::vector<uint8_t> m_vValueSaturation, m_vHue;
#endif
};

}  // namespace camarm::vision::pipeline

#endif  // CAMARM_VISION_PIPELINE_COLOUR_TEST_HPP
