// SPDX-License-Identifier: Apache-2.0
#include "colour_test.hpp"

#include <algorithm>

#include <opencv2/core.hpp>

#include "simd.hpp"

namespace camarm::vision::pipeline {
namespace {

// OpenCV's 8-bit conversion works in 12-bit fixed point: saturation is diff * round(255 * 2^12 / v)
// and hue (before adding 180 to negative values) is its sector numerator * round(30 * 2^12 / diff),
// both rounded by adding half and shifting.
constexpr int kShift = 12;

struct DivisionTables {
  int saturation[256];
  int hue[256];
  DivisionTables() {  // NOLINT(cppcoreguidelines-pro-type-member-init): fills both tables whole
    saturation[0] = hue[0] = 0;
    for (int i = 1; i < 256; ++i) {
      saturation[i] = cvRound((255 << kShift) / static_cast<double>(i));
      hue[i] = cvRound((180 << kShift) / (6.0 * i));
    }
  }
};

const DivisionTables kTables;

}  // namespace

// Bounds that hold every value of a channel need not be tested, as with the track bars' full ranges.
ColourTest::ColourTest(const HsvThresholds &t, bool hueWrap)
    : m_t(t),
      m_bWrap(hueWrap && t.lowH > t.highH),
      m_bAnyHue(m_bWrap ? (t.lowH <= t.highH + 1 || t.lowH <= 0 || t.highH >= 179) : (t.lowH <= 0 && t.highH >= 179)),
      m_bAnySaturation(t.lowS <= 0 && t.highS >= 255),
      m_bAnyColour(m_bAnyHue && m_bAnySaturation && t.lowV <= 0 && t.highV >= 255) {
  findBlockScreen();
#if CAMARM_PIPELINE_SIMD
  buildPassTables();
#endif
}

bool ColourTest::huePasses(int h) const {
  return m_bAnyHue || (m_bWrap ? (h >= m_t.lowH || h <= m_t.highH) : (h >= m_t.lowH && h <= m_t.highH));
}

// Bounds on the value and on diff = v - min(b, g, r) that every passing pixel meets, so that the block
// screen, which tests only these, never rules out a passing pixel. With s within 0.54 of diff * 255 / v
// (the table's rounding costs at most diff / 8192, the final one 0.5), s >= lowS needs diff * 255 >
// (lowS - 1) * v >= (lowS - 1) * lowV, and s <= highS needs diff * 255 < (highS + 1) * v <= (highS + 1) *
// highV, except for black, whose diff is 0. diff <= v <= highV holds anyway.
void ColourTest::findBlockScreen() {
  m_iLeastValue = std::clamp(m_t.lowV, 0, 255);
  m_iMostValue = std::clamp(m_t.highV, 0, 255);
  m_iLeastDiff = m_t.lowS >= 1 ? std::min(255, std::min(m_t.lowS - 1, 255) * m_iLeastValue / 255 + 1) : 0;
  const int saturationTop = std::clamp(m_t.highS, -1, 255) + 1;
  m_iMostDiff = std::clamp((saturationTop * m_iMostValue + 254) / 255 - 1, 0, m_iMostValue);
#if CAMARM_PIPELINE_SIMD
  // The least diff carries the value's low bound already; testing that bound apart as well would turn
  // away only dark strongly coloured pixels, and costs a third more than the least diff alone.
  unsigned bounds = 0;
  if (!m_bAnyColour) {
    if (m_iLeastDiff > 0) bounds |= kLeastDiff;
    if (m_iMostDiff < m_iMostValue) bounds |= kMostDiff;
    if (m_iLeastDiff == 0 && m_iLeastValue > 0) bounds |= kLeastValue;
    if (m_iMostValue < 255) bounds |= kMostValue;
  }
  m_classifyBlocks = kBlockClassifiers[bounds];
#endif
}

namespace {

int saturationOf(int v, int diff) {
  return (diff * kTables.saturation[v] + (1 << (kShift - 1))) >> kShift;
}

// The hue of a pixel from its sector numerator; greys (diff 0) get 0.
int hueOf(int numerator, int diff) {
  const int h = (numerator * kTables.hue[diff] + (1 << (kShift - 1))) >> kShift;
  return h < 0 ? h + 180 : h;
}

#if CAMARM_PIPELINE_SIMD
// Where the hue table's row of a diff starts: the rows before it hold 6 d + 1 entries for each d.
constexpr int hueRow(int diff) {
  return 3 * diff * diff - 2 * diff;
}
#endif

}  // namespace

bool ColourTest::passes(int b, int g, int r) const {
  const int v = std::max(b, std::max(g, r));
  if (v < m_t.lowV || v > m_t.highV) return false;
  const int diff = v - std::min(b, std::min(g, r));
  if (!m_bAnySaturation) {
    const int s = saturationOf(v, diff);
    if (s < m_t.lowS || s > m_t.highS) return false;
  }
  if (m_bAnyHue) return true;
  const int numerator = v == r ? g - b : (v == g ? b - r + 2 * diff : r - g + 4 * diff);
  return huePasses(hueOf(numerator, diff));
}

uint64_t ColourTest::classifyWord(const uint8_t *bgr, int count) const {
  uint64_t word = 0;
  for (int i = 0; i < count; ++i, bgr += 3) {
    if (passes(bgr[0], bgr[1], bgr[2])) word |= uint64_t{1} << i;
  }
  return word;
}

#if CAMARM_PIPELINE_SIMD
// Whether any of 64 pixels may meet the diff and value bounds, in 8-bit lanes and without de-interleaving:
// lane j of the loads at p, p + 1 and p + 2 holds the three channels of the pixel at p + j when j is a
// multiple of three, so their maximum and minimum there are its value and least channel. The other lanes
// mix two pixels and are left out. Steps of 18 bytes keep the pixels in the same lanes: step s holds
// pixels 6 s to 6 s + 5, and the last one goes back to end at the block's end (pixels 58 to 63). The
// 8-bit subtractions saturate at zero.
template <unsigned kBounds>
bool ColourTest::blockMayPass(const uint8_t *bgr, int firstStep) const {
  using namespace cv;
  const v_uint8x16 leastDiff = v_setall_u8(static_cast<uchar>(m_iLeastDiff));
  const v_uint8x16 mostDiff = v_setall_u8(static_cast<uchar>(m_iMostDiff));
  const v_uint8x16 leastValue = v_setall_u8(static_cast<uchar>(m_iLeastValue));
  const v_uint8x16 mostValue = v_setall_u8(static_cast<uchar>(m_iMostValue));
  const v_uint8x16 pixelLanes(255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255);
  // With a single lower bound on diff the largest diff of each lane is enough; otherwise each lane
  // keeps the least of its failures (saturated excesses over the bounds), zero where a pixel meets all.
  constexpr bool kOnlyLeastDiff = kBounds == kLeastDiff;
  v_uint8x16 kept = kOnlyLeastDiff ? v_setzero_u8() : v_setall_u8(255);
  for (int step = firstStep; step < 11; ++step) {
    const uint8_t *p = bgr + (step < 10 ? 18 * step : 3 * 64 - 18);
    const v_uint8x16 c0 = v_load(p), c1 = v_load(p + 1), c2 = v_load(p + 2);
    const v_uint8x16 value = v_max(v_max(c0, c1), c2);
    if constexpr (kOnlyLeastDiff) {
      kept = v_max(kept, value - v_min(v_min(c0, c1), c2));
    } else {
      v_uint8x16 fails = v_setzero_u8();
      if constexpr ((kBounds & (kLeastDiff | kMostDiff)) != 0) {
        const v_uint8x16 diff = value - v_min(v_min(c0, c1), c2);
        if constexpr ((kBounds & kLeastDiff) != 0) fails = fails | (leastDiff - diff);
        if constexpr ((kBounds & kMostDiff) != 0) fails = fails | (diff - mostDiff);
      }
      if constexpr ((kBounds & kLeastValue) != 0) fails = fails | (leastValue - value);
      if constexpr ((kBounds & kMostValue) != 0) fails = fails | (value - mostValue);
      kept = v_min(kept, fails);
    }
  }
  if constexpr (kOnlyLeastDiff) return v_check_any((leastDiff - (kept & pixelLanes)) == v_setzero_u8());
  return v_check_any((kept | ~pixelLanes) == v_setzero_u8());
}

// Blocks the screen lets through take the full vector test. The screen is left out where it would
// most likely let the block through anyway: after a block mostly of passing pixels, and, where it keeps
// letting blocks through, for more and more blocks. So pictures where the bounds hold widely pay little
// for it. A row's last 64 pixels overlap its last whole block; only the screen's steps and the groups
// of 16 that reach past that block are done.
template <unsigned kBounds>
void ColourTest::classifyBlocks(const uint8_t *bgr, int width, uint64_t *bits) const {
  constexpr int kMostSkip = 64;
  int skip = 0, nextSkip = 0;
  const auto classify = [&](const uint8_t *block, int firstPixel) -> uint64_t {
    const int firstGroup = firstPixel / 16;
    if constexpr (kBounds == 0) {
      return classifySimd64(block, firstGroup);
    } else {
      if (skip > 0) {
        --skip;
      } else if (blockMayPass<kBounds>(block, firstPixel / 6)) {
        skip = nextSkip;
        nextSkip = std::min(std::max(2, 4 * nextSkip), kMostSkip);
      } else {
        nextSkip = 0;
        return 0;
      }
      const uint64_t word = classifySimd64(block, firstGroup);
      if (popcount64(word) >= 32) skip = std::max(skip, 1);
      return word;
    }
  };
  const int blocks = width / 64, rest = width % 64;
  for (int k = 0; k < blocks; ++k, bgr += 3 * 64) *bits++ = classify(bgr, 0);
  if (rest != 0) *bits = classify(bgr + 3 * (rest - 64), 64 - rest) >> (64 - rest);
}

const ColourTest::BlockClassifier ColourTest::kBlockClassifiers[16] = {
    &ColourTest::classifyBlocks<0>,  &ColourTest::classifyBlocks<1>,  &ColourTest::classifyBlocks<2>,
    &ColourTest::classifyBlocks<3>,  &ColourTest::classifyBlocks<4>,  &ColourTest::classifyBlocks<5>,
    &ColourTest::classifyBlocks<6>,  &ColourTest::classifyBlocks<7>,  &ColourTest::classifyBlocks<8>,
    &ColourTest::classifyBlocks<9>,  &ColourTest::classifyBlocks<10>, &ColourTest::classifyBlocks<11>,
    &ColourTest::classifyBlocks<12>, &ColourTest::classifyBlocks<13>, &ColourTest::classifyBlocks<14>,
    &ColourTest::classifyBlocks<15>};

void ColourTest::buildPassTables() {
  m_vValueSaturation.assign(256 * 256, 0);
  for (int v = std::max(0, m_t.lowV); v <= std::min(255, m_t.highV); ++v) {
    uint8_t *row = m_vValueSaturation.data() + 256 * v;
    for (int diff = 0; diff <= v; ++diff) {
      const int s = saturationOf(v, diff);
      row[diff] = m_bAnySaturation || (s >= m_t.lowS && s <= m_t.highS);
    }
  }
  m_vHue.assign(static_cast<size_t>(hueRow(256)), 1);
  if (m_bAnyHue) return;
  for (int diff = 0; diff < 256; ++diff) {
    uint8_t *row = m_vHue.data() + hueRow(diff);
    for (int t = 0; t <= 6 * diff; ++t) row[t] = huePasses(hueOf(t - diff, diff));
  }
}

// Sixty-four pixels, sixteen at a time: the vector code finds each pixel's value, diff and sector offset
// t, and two table reads per pixel give the exact outcome. Groups without a pixel of a value within
// the bounds are left out.
uint64_t ColourTest::classifySimd64(const uint8_t *bgr, int firstGroup) const {
  using namespace cv;
  if (m_t.lowV > 255 || m_t.highV < 0 || m_t.lowV > m_t.highV) return 0;
  const v_uint8x16 lowV = v_setall_u8(static_cast<uchar>(m_iLeastValue));
  const v_uint8x16 highV = v_setall_u8(static_cast<uchar>(m_iMostValue));
  const uint8_t *valueSaturation = m_vValueSaturation.data(), *hue = m_vHue.data();
  uint64_t word = 0;
  for (int k = firstGroup; k < 4; ++k) {
    v_uint8x16 b, g, r;
    v_load_deinterleave(bgr + 48 * k, b, g, r);
    const v_uint8x16 v = v_max(v_max(b, g), r);
    if (!v_check_any((v >= lowV) & (v <= highV))) continue;
    const v_uint8x16 diff = v - v_min(v_min(b, g), r);
    const v_uint8x16 fromRed = v == r, fromGreen = (v == g) & ~fromRed;
    alignas(16) uint16_t saturationIndex[16];
    alignas(16) uint32_t hueIndex[16];
    for (int h = 0; h < 2; ++h) {
      const auto half = [h](const v_uint8x16 &x) { return h == 0 ? v_expand_low(x) : v_expand_high(x); };
      const v_uint16x8 b16 = half(b), g16 = half(g), r16 = half(r), d = half(diff), d3 = d + d + d;
      const v_uint16x8 red = half(fromRed), green = half(fromGreen);
      v_store_aligned(saturationIndex + 8 * h, (half(v) << 8) | d);
      // t = n + diff: g - b + diff, b - r + 3 diff or r - g + 5 diff, sums first so that nothing goes below
      // zero.
      const v_uint16x8 t = v_select(red != v_setzero_u16(), (g16 + d) - b16,
                                    v_select(green != v_setzero_u16(), (b16 + d3) - r16, (r16 + d3 + d + d) - g16));
      // hueRow(d) + t = d (3 d - 2) + t; 3 d - 2 wraps for d = 0, whose product is zero anyway.
      v_uint32x4 row0, row1, t0, t1;
      v_mul_expand(d, d3 - v_setall_u16(2), row0, row1);
      v_expand(t, t0, t1);
      v_store_aligned(hueIndex + 8 * h, row0 + t0);
      v_store_aligned(hueIndex + 8 * h + 4, row1 + t1);
    }
    unsigned group = 0;
    for (int i = 0; i < 16; ++i)
      group |= static_cast<unsigned>(valueSaturation[saturationIndex[i]] & hue[hueIndex[i]]) << i;
    word |= static_cast<uint64_t>(group) << (16 * k);
  }
  return word;
}
#endif

void ColourTest::classifyRow(const uint8_t *bgr, int width, uint64_t *bits) const {
  if (m_bAnyColour) {
    std::fill_n(bits, width / 64, ~uint64_t{0});
    if (width % 64 != 0) bits[width / 64] = (uint64_t{1} << (width % 64)) - 1;
    return;
  }
#if CAMARM_PIPELINE_SIMD
  if (width >= 64) {
    (this->*m_classifyBlocks)(bgr, width, bits);
    return;
  }
#endif
  int x = 0;
  for (; x + 64 <= width; x += 64, bgr += 3 * 64) *bits++ = classifyWord(bgr, 64);
  if (x < width) *bits = classifyWord(bgr, width - x);
}

}  // namespace camarm::vision::pipeline
