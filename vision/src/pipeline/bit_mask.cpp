#include "pipeline/bit_mask.hpp"

#include <algorithm>
#include <cstring>

namespace camarm::vision::pipeline {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

// Word j of the row read `dx` pixels to the right (left for negative dx), |dx| < 64.
inline uint64_t shifted(const uint64_t *row, int j, int dx) {
  if (dx > 0) return (row[j] >> dx) | (row[j + 1] << (64 - dx));
  if (dx < 0) return (row[j] << -dx) | (row[j - 1] >> (64 + dx));
  return row[j];
}

template <bool kErode>
inline uint64_t combine(uint64_t a, uint64_t b) {
  return kErode ? (a & b) : (a | b);
}

// The erosion (AND) or dilation (OR) of a row over the horizontal offsets [lo, hi].
template <bool kErode>
void horizontalRun(const uint64_t *row, int words, int lo, int hi, uint64_t *out) {
  for (int j = 0; j < words; ++j) {
    uint64_t acc = shifted(row, j, lo);
    for (int dx = lo + 1; dx <= hi; ++dx) acc = combine<kErode>(acc, shifted(row, j, dx));
    out[j] = acc;
  }
}

// Bits set in the positions whose index has bit b set: sum of x over a word is sum_b 2^b * popcount.
constexpr uint64_t kIndexBits[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                    0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};

// Without a population-count instruction in the baseline instruction set, the library call is slower
// than this.
inline int64_t popcount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
}

struct ByteLanes {
  uint8_t lanes[256][8];
  ByteLanes() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) lanes[b][k] = (b >> k) & 1 ? 255 : 0;
  }
};

const ByteLanes &byteLanes() {
  static const ByteLanes instance;
  return instance;
}

}  // namespace

void BitMask::create(cv::Size size) {
  if (size == m_size && !m_vData.empty()) return;
  m_size = size;
  m_iWords = (size.width + 63) / 64;
  m_stride = static_cast<size_t>(m_iWords) + 2;
  m_vData.assign(m_stride * static_cast<size_t>(size.height), 0);
}

void BitMask::setBorder(int y, bool ones) {
  uint64_t *r = row(y);
  const uint64_t fill = ones ? kAllOnes : 0;
  r[-1] = fill;
  r[m_iWords] = fill;
  const int used = m_size.width % 64;
  if (used != 0) {
    const uint64_t keep = (uint64_t{1} << used) - 1;
    r[m_iWords - 1] = (r[m_iWords - 1] & keep) | (fill & ~keep);
  }
}

bool BitMorphology::serves(const cv::Mat &element) {
  return element.type() == CV_8UC1 && element.cols <= 64 && element.rows <= 64 && !element.empty();
}

BitMorphology::BitMorphology(const cv::Mat &element) {
  const int anchorX = element.cols / 2, anchorY = element.rows / 2;
  for (int i = 0; i < element.rows; ++i) {
    const uchar *row = element.ptr<uchar>(i);
    for (int x = 0; x < element.cols;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < element.cols && row[x] != 0) ++x;
      m_vRuns.push_back(Run{i - anchorY, start - anchorX, x - 1 - anchorX});
      m_iReachUp = std::max(m_iReachUp, anchorY - i);
      m_iReachDown = std::max(m_iReachDown, i - anchorY);
    }
  }
  // Runs of one horizontal extent share their horizontal pass.
  std::stable_sort(m_vRuns.begin(), m_vRuns.end(),
                   [](const Run &a, const Run &b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
}

namespace {

template <bool kErode>
void applyRuns(const std::vector<BitMorphology::Run> &runs, const BitMask &src, BitMask &dst, int y0, int y1) {
  const int words = src.words(), height = src.size().height;
  for (int y = y0; y < y1; ++y) std::fill_n(dst.row(y), words, kErode ? kAllOnes : 0);
  thread_local std::vector<uint64_t> horizontal;
  for (size_t g = 0; g < runs.size();) {
    size_t end = g;
    int dyMin = runs[g].dy, dyMax = runs[g].dy;
    while (end < runs.size() && runs[end].lo == runs[g].lo && runs[end].hi == runs[g].hi) {
      dyMin = std::min(dyMin, runs[end].dy), dyMax = std::max(dyMax, runs[end].dy);
      ++end;
    }
    const int lo = runs[g].lo, hi = runs[g].hi;
    const bool plain = lo == 0 && hi == 0;
    const int first = std::max(0, y0 + dyMin), last = std::min(height - 1, y1 - 1 + dyMax);
    if (!plain && first <= last) {
      horizontal.resize(static_cast<size_t>(last - first + 1) * words);
      for (int sy = first; sy <= last; ++sy)
        horizontalRun<kErode>(src.row(sy), words, lo, hi, horizontal.data() + static_cast<size_t>(sy - first) * words);
    }
    for (int y = y0; y < y1; ++y) {
      uint64_t *out = dst.row(y);
      for (size_t k = g; k < end; ++k) {
        const int sy = y + runs[k].dy;
        if (sy < 0 || sy >= height) continue;  // outside rows neither erode nor dilate
        const uint64_t *in = plain ? src.row(sy) : horizontal.data() + static_cast<size_t>(sy - first) * words;
        for (int j = 0; j < words; ++j) out[j] = combine<kErode>(out[j], in[j]);
      }
    }
    g = end;
  }
}

}  // namespace

void BitMorphology::apply(MorphOp op, const BitMask &src, BitMask &dst, int y0, int y1, bool nextBorderOnes) const {
  if (op == MorphOp::erode)
    applyRuns<true>(m_vRuns, src, dst, y0, y1);
  else
    applyRuns<false>(m_vRuns, src, dst, y0, y1);
  for (int y = y0; y < y1; ++y) dst.setBorder(y, nextBorderOnes);
}

PixelSums unpackRow(const BitMask &bits, int y, uint8_t *dst) {
  const uint64_t *row = bits.row(y);
  const int width = bits.size().width;
  const ByteLanes &lut = byteLanes();
  PixelSums sums;
  for (int j = 0; j < bits.words(); ++j) {
    const int x0 = 64 * j, count = std::min(64, width - x0);
    const uint64_t word = row[j];
    if (word == 0) {
      std::memset(dst + x0, 0, static_cast<size_t>(count));
      continue;
    }
    for (int k = 0; 8 * k < count; ++k)
      std::memcpy(dst + x0 + 8 * k, lut.lanes[(word >> (8 * k)) & 0xFF], static_cast<size_t>(std::min(8, count - 8 * k)));
    const int64_t n = popcount(word);
    int64_t sumX = x0 * n;
    for (int b = 0; b < 6; ++b) sumX += popcount(word & kIndexBits[b]) << b;
    sums.count += n;
    sums.sumX += sumX;
  }
  sums.sumY = sums.count * y;
  return sums;
}

}  // namespace camarm::vision::pipeline
