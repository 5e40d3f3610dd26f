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
  findHueRuns();
  findBlockScreen();
}

bool ColourTest::huePasses(int h) const {
  return m_bAnyHue || (m_bWrap ? (h >= m_t.lowH || h <= m_t.highH) : (h >= m_t.lowH && h <= m_t.highH));
}

// The hue before the wrap lies in [-30, 150], so u = h + 30 in [0, 180]; u below 30 is hue u + 150.
void ColourTest::findHueRuns() {
  m_bGreyHuePasses = huePasses(0);
  m_iHueRuns = 0;
  if (m_bAnyHue) return;
  int runs = 0;
  for (int u = 0; u <= 180; ++u) {
    if (!huePasses(u < 30 ? u + 150 : u - 30)) continue;
    if (runs > 0 && m_vHueRuns[runs - 1].hi == u - 1) {
      m_vHueRuns[runs - 1].hi = u;
    } else if (runs == kMaxHueRuns) {
      return;  // no screening: leave m_iHueRuns at zero
    } else {
      m_vHueRuns[runs++] = HueRun{u, u};
    }
  }
  m_iHueRuns = runs;
  if (runs == 0) m_vHueRuns[m_iHueRuns++] = HueRun{1000, 1000};  // nothing passes: every pixel fails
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

bool ColourTest::passes(int b, int g, int r) const {
  const int v = std::max(b, std::max(g, r));
  if (v < m_t.lowV || v > m_t.highV) return false;
  const int diff = v - std::min(b, std::min(g, r));
  const DivisionTables &tab = kTables;
  if (!m_bAnySaturation) {
    const int s = (diff * tab.saturation[v] + (1 << (kShift - 1))) >> kShift;
    if (s < m_t.lowS || s > m_t.highS) return false;
  }
  if (m_bAnyHue) return true;
  const int numerator = v == r ? g - b : (v == g ? b - r + 2 * diff : r - g + 4 * diff);
  int h = (numerator * tab.hue[diff] + (1 << (kShift - 1))) >> kShift;
  if (h < 0) h += 180;
  return huePasses(h);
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
      if (__builtin_popcountll(word) >= 32) skip = std::max(skip, 1);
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

// The exact saturation and hue tests of sixteen pixels, lane by lane as passes() computes them: the
// divisions come from the tables in 32-bit lanes.
cv::v_uint8x16 ColourTest::exactSaturationAndHue(const cv::v_uint8x16 &b, const cv::v_uint8x16 &g,
                                                 const cv::v_uint8x16 &r, const cv::v_uint8x16 &v) const {
  using namespace cv;
  const v_uint8x16 diff = v - v_min(v_min(b, g), r);
  const v_uint8x16 fromRed = v == r, fromGreen = (v == g) & ~fromRed;
  v_uint16x8 b16[2], g16[2], r16[2], d16[2], v16[2];
  v_int16x8 red16[2], green16[2];
  v_expand(b, b16[0], b16[1]);
  v_expand(g, g16[0], g16[1]);
  v_expand(r, r16[0], r16[1]);
  v_expand(diff, d16[0], d16[1]);
  v_expand(v, v16[0], v16[1]);
  v_expand(v_reinterpret_as_s8(fromRed), red16[0], red16[1]);  // sign extension keeps the lanes all ones
  v_expand(v_reinterpret_as_s8(fromGreen), green16[0], green16[1]);
  const v_int32x4 half = v_setall_s32(1 << (kShift - 1)), hueTurn = v_setall_s32(180);
  const v_int32x4 lowS = v_setall_s32(m_t.lowS), highS = v_setall_s32(m_t.highS);
  const v_int32x4 lowH = v_setall_s32(m_t.lowH), highH = v_setall_s32(m_t.highH);
  // A channel whose bounds hold every value is not computed.
  v_int32x4 ok[4];
  for (int h = 0; h < 2; ++h) {
    v_int32x4 d32[2];
    v_uint32x4 du[2];
    v_expand(d16[h], du[0], du[1]);
    for (int q = 0; q < 2; ++q) {
      d32[q] = v_reinterpret_as_s32(du[q]);
      ok[2 * h + q] = v_setall_s32(-1);
    }
    if (!m_bAnySaturation) {
      v_uint32x4 vu[2];
      v_expand(v16[h], vu[0], vu[1]);
      for (int q = 0; q < 2; ++q) {
        const v_int32x4 s = (d32[q] * v_lut(kTables.saturation, v_reinterpret_as_s32(vu[q])) + half) >> kShift;
        ok[2 * h + q] = (s >= lowS) & (s <= highS);
      }
    }
    if (!m_bAnyHue) {
      const v_int16x8 bb = v_reinterpret_as_s16(b16[h]), gg = v_reinterpret_as_s16(g16[h]),
                      rr = v_reinterpret_as_s16(r16[h]), dd = v_reinterpret_as_s16(d16[h]);
      // Sector numerators: v == r gives g - b, else v == g gives b - r + 2 diff, else r - g + 4 diff.
      const v_int16x8 twice = dd + dd;
      const v_int16x8 numerator =
          v_select(red16[h], gg - bb, v_select(green16[h], bb - rr + twice, rr - gg + (twice + twice)));
      v_int32x4 num[2];
      v_expand(numerator, num[0], num[1]);
      for (int q = 0; q < 2; ++q) {
        v_int32x4 hue = (num[q] * v_lut(kTables.hue, d32[q]) + half) >> kShift;
        hue = hue + (hueTurn & (hue < v_setzero_s32()));
        ok[2 * h + q] = ok[2 * h + q] & (m_bWrap ? ((hue >= lowH) | (hue <= highH)) : ((hue >= lowH) & (hue <= highH)));
      }
    }
  }
  // Signed packs keep all-ones lanes all ones.
  return v_reinterpret_as_u8(v_pack(v_pack(ok[0], ok[1]), v_pack(ok[2], ok[3])));
}

// Whether each pixel's hue may lie in the bands, in 16-bit lanes without a division. With the sector
// numerator n (g - b, b - r + 2 diff or r - g + 4 diff), the exact hue before the wrap is within 0.66 of
// 30 n / diff (the table's rounding costs at most 1275 * 0.5 / 4096, the final one 0.5), so u = h + 30
// lies strictly between T / diff - 1 and T / diff + 1 for T = 30 (n + diff), at most 45900. u can reach
// a run [lo, hi] only if T > (lo - 1) diff and T < (hi + 1) diff. Greys (diff 0) have hue 0.
cv::v_uint8x16 ColourTest::hueMayPass(const cv::v_uint8x16 &b, const cv::v_uint8x16 &g, const cv::v_uint8x16 &r,
                                      const cv::v_uint8x16 &v) const {
  using namespace cv;
  const v_uint8x16 diff = v - v_min(v_min(b, g), r);
  const v_uint8x16 fromRed = v == r, fromGreen = (v == g) & ~fromRed;
  // n + diff: g - b + diff, b - r + 3 diff or r - g + 5 diff, all in [0, 6 diff].
  v_uint16x8 b16[2], g16[2], r16[2], d16[2];
  v_int16x8 red16[2], green16[2];
  v_expand(b, b16[0], b16[1]);
  v_expand(g, g16[0], g16[1]);
  v_expand(r, r16[0], r16[1]);
  v_expand(diff, d16[0], d16[1]);
  v_expand(v_reinterpret_as_s8(fromRed), red16[0], red16[1]);
  v_expand(v_reinterpret_as_s8(fromGreen), green16[0], green16[1]);
  const v_uint16x8 k30 = v_setall_u16(30);
  v_uint16x8 may[2];
  for (int h = 0; h < 2; ++h) {
    const v_uint16x8 d = d16[h], d3 = d + d + d;
    // Sums first: 16-bit lanes saturate, and each difference is then at least zero.
    const v_uint16x8 shifted =
        v_select(v_reinterpret_as_u16(red16[h]), (g16[h] + d) - b16[h],
                 v_select(v_reinterpret_as_u16(green16[h]), (b16[h] + d3) - r16[h], (r16[h] + d3 + d + d) - g16[h]));
    const v_uint16x8 t = v_mul_wrap(shifted, k30);
    v_uint16x8 any = v_setzero_u16();
    for (int k = 0; k < m_iHueRuns; ++k) {
      const HueRun &run = m_vHueRuns[k];
      v_uint16x8 in = v_setall_u16(0xFFFF);
      if (run.lo >= 1) in = in & (t > v_mul_wrap(d, v_setall_u16(static_cast<ushort>(std::min(run.lo - 1, 255)))));
      if (run.hi < 180) in = in & (t < v_mul_wrap(d, v_setall_u16(static_cast<ushort>(run.hi + 1))));
      any = any | in;
    }
    if (m_bGreyHuePasses) any = any | (d == v_setzero_u16());
    may[h] = any;
  }
  return v_reinterpret_as_u8(v_pack(v_reinterpret_as_s16(may[0]), v_reinterpret_as_s16(may[1])));
}

// Sixty-four pixels: a vector pass rules out the pixels whose value fails or whose saturation surely
// fails, and only the rest get the exact test. Saturation is diff * 255 / v within 0.04 (the fixed-point
// rounding), so diff * 255 < (lowS - 1) * v surely fails the low bound and diff * 255 > (highS + 1) * v the
// high one; black (v = 0) never surely fails and is left to the exact test.
uint64_t ColourTest::classifySimd64(const uint8_t *bgr, int firstGroup) const {
  using namespace cv;
  const v_uint8x16 lowV = v_setall_u8(static_cast<uchar>(std::clamp(m_t.lowV, 0, 255)));
  const v_uint8x16 highV = v_setall_u8(static_cast<uchar>(std::clamp(m_t.highV, 0, 255)));
  const bool valueImpossible = m_t.lowV > 255 || m_t.highV < 0 || m_t.lowV > m_t.highV;
  if (valueImpossible) return 0;
  const bool checkLowS = m_t.lowS >= 2, checkHighS = m_t.highS <= 254;
  const v_uint16x8 lowSFactor = v_setall_u16(static_cast<ushort>(std::clamp(m_t.lowS - 1, 0, 255)));
  const v_uint16x8 highSFactor = v_setall_u16(static_cast<ushort>(std::clamp(m_t.highS + 1, 0, 255)));
  const v_uint16x8 k255 = v_setall_u16(255);

  uint64_t word = 0;
  for (int k = firstGroup; k < 4; ++k) {
    v_uint8x16 b, g, r;
    v_load_deinterleave(bgr + 48 * k, b, g, r);
    const v_uint8x16 v = v_max(v_max(b, g), r);
    v_uint8x16 possible = (v >= lowV) & (v <= highV);
    if (checkLowS || checkHighS) {
      const v_uint8x16 diff = v - v_min(v_min(b, g), r);
      v_uint16x8 d0, d1, v0, v1;
      v_expand(diff, d0, d1);
      v_expand(v, v0, v1);
      d0 = v_mul_wrap(d0, k255);
      d1 = v_mul_wrap(d1, k255);
      v_uint16x8 fail0 = v_setzero_u16(), fail1 = v_setzero_u16();
      if (checkLowS) {
        fail0 = fail0 | (d0 < v_mul_wrap(v0, lowSFactor));
        fail1 = fail1 | (d1 < v_mul_wrap(v1, lowSFactor));
      }
      if (checkHighS) {
        fail0 = fail0 | (d0 > v_mul_wrap(v0, highSFactor));
        fail1 = fail1 | (d1 > v_mul_wrap(v1, highSFactor));
      }
      // A signed pack keeps all-ones lanes all ones.
      possible = possible & ~v_reinterpret_as_u8(v_pack(v_reinterpret_as_s16(fail0), v_reinterpret_as_s16(fail1)));
    }
    if (m_iHueRuns > 0 && v_check_any(possible)) possible = possible & hueMayPass(b, g, r, v);
    const unsigned group = static_cast<unsigned>(v_signmask(possible));
    if (group == 0) continue;
    // A few candidates take the exact test one by one, many take it in vector form.
    if (__builtin_popcount(group) <= 3) {
      for (unsigned left = group; left != 0; left &= left - 1) {
        const int i = 16 * k + __builtin_ctz(left);
        const uint8_t *p = bgr + 3 * i;
        if (passes(p[0], p[1], p[2])) word |= uint64_t{1} << i;
      }
    } else {
      const v_uint8x16 pass = possible & exactSaturationAndHue(b, g, r, v);
      word |= static_cast<uint64_t>(static_cast<unsigned>(v_signmask(pass))) << (16 * k);
    }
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
