#include "pipeline/bit_mask.hpp"

#include <algorithm>
#include <cstring>

#include "pipeline/simd.hpp"

namespace camarm::vision::pipeline {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

template <bool kErode>
inline uint64_t combine(uint64_t a, uint64_t b) {
  return kErode ? (a & b) : (a | b);
}

#if CAMARM_PIPELINE_SIMD
template <bool kErode>
inline cv::v_uint64x2 combine(const cv::v_uint64x2 &a, const cv::v_uint64x2 &b) {
  return kErode ? (a & b) : (a | b);
}
#endif

// The loops below take words [from, to) of a row; with vector code two words at a time, the last one
// alone when the count is odd.

// out[j] = a[j] op (row read `shift` pixels to the right), 0 < shift < 64, for the words of the row
// and its left guard (whose runs reach into the row); the word past the row is its guard.
template <bool kErode>
void combineRight(const uint64_t *a, const uint64_t *row, int words, int shift, uint64_t *__restrict out) {
  int j = -1;
#if CAMARM_PIPELINE_SIMD
  for (; j + 2 <= words; j += 2) {
    const cv::v_uint64x2 shifted = (cv::v_load(row + j) >> shift) | (cv::v_load(row + j + 1) << (64 - shift));
    cv::v_store(out + j, combine<kErode>(cv::v_load(a + j), shifted));
  }
#endif
  for (; j < words; ++j) out[j] = combine<kErode>(a[j], (row[j] >> shift) | (row[j + 1] << (64 - shift)));
}

// out[j] = row read `shift` pixels to the left, 0 < shift < 64; the word before the row is its guard.
void shiftLeft(const uint64_t *row, int words, int shift, uint64_t *__restrict out) {
  int j = 0;
#if CAMARM_PIPELINE_SIMD
  for (; j + 2 <= words; j += 2)
    cv::v_store(out + j, (cv::v_load(row + j) << shift) | (cv::v_load(row + j - 1) >> (64 - shift)));
#endif
  for (; j < words; ++j) out[j] = (row[j] << shift) | (row[j - 1] >> (64 - shift));
}

// out[j] = row read `shift` pixels to the right, 0 < shift < 64.
void shiftRight(const uint64_t *row, int words, int shift, uint64_t *__restrict out) {
  int j = 0;
#if CAMARM_PIPELINE_SIMD
  for (; j + 2 <= words; j += 2)
    cv::v_store(out + j, (cv::v_load(row + j) >> shift) | (cv::v_load(row + j + 1) << (64 - shift)));
#endif
  for (; j < words; ++j) out[j] = (row[j] >> shift) | (row[j + 1] << (64 - shift));
}

// out[j] = out[j] op in[j].
template <bool kErode>
void combineInto(const uint64_t *in, int words, uint64_t *__restrict out) {
  int j = 0;
#if CAMARM_PIPELINE_SIMD
  for (; j + 2 <= words; j += 2) cv::v_store(out + j, combine<kErode>(cv::v_load(out + j), cv::v_load(in + j)));
#endif
  for (; j < words; ++j) out[j] = combine<kErode>(out[j], in[j]);
}

// The erosion (AND) or dilation (OR) of a row over the horizontal offsets [lo, hi] (|lo|, |hi| < 64)
// into `out`, which has guard words like a mask row: runs of doubling length first,
// starting at offset 0, then one shift to start at lo. `work` holds two more rows with guards; past
// the row, runs cover only border pixels, so the right guards hold the border.
template <bool kErode>
void horizontalRun(const uint64_t *row, int words, int lo, int hi, uint64_t *out, uint64_t *work) {
  const int length = hi - lo + 1;
  const uint64_t border = row[-1];
  uint64_t *spare[2] = {work + 1, work + words + 3};
  for (uint64_t *r : spare) r[-1] = r[words] = border;
  const uint64_t *covered = row;  // bit x: the run [x, x + have) of the row
  int have = 1, next = 0;
  while (have < length) {
    const int step = std::min(have, length - have);
    uint64_t *target = spare[next];
    combineRight<kErode>(covered, covered, words, step, target);
    covered = target, have += step, next ^= 1;
  }
  if (lo < 0)
    shiftLeft(covered, words, -lo, out);
  else if (lo > 0)
    shiftRight(covered, words, lo, out);
  else
    std::copy_n(covered, words, out);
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

void BitMask::createWindow(cv::Size size, int first, int count) {
  m_size = size;
  m_iFirst = first;
  m_iWords = (size.width + 63) / 64;
  m_stride = static_cast<size_t>(m_iWords) + 2;
  const size_t needed = m_stride * static_cast<size_t>(std::max(count, 0));
  if (m_vData.size() < needed) m_vData.resize(needed);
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
  const size_t stride = static_cast<size_t>(words) + 2;
  // One horizontal pass per run extent over the source rows the stripe needs, then per output row
  // the combination of the passes' rows.
  struct Group {
    size_t begin, end;  // its runs
    int first, last;    // the source rows of its horizontal pass
    size_t offset;      // where that pass starts in `horizontal`; kPlain: the source rows themselves
  };
  constexpr size_t kPlain = SIZE_MAX;
  thread_local std::vector<Group> groups;
  thread_local std::vector<uint64_t> horizontal, work;
  thread_local std::vector<const uint64_t *> sources;
  groups.clear();
  size_t total = 0;
  for (size_t g = 0; g < runs.size();) {
    size_t end = g;
    int dyMin = runs[g].dy, dyMax = runs[g].dy;
    while (end < runs.size() && runs[end].lo == runs[g].lo && runs[end].hi == runs[g].hi) {
      dyMin = std::min(dyMin, runs[end].dy), dyMax = std::max(dyMax, runs[end].dy);
      ++end;
    }
    const int first = std::max(0, y0 + dyMin), last = std::min(height - 1, y1 - 1 + dyMax);
    const bool plain = runs[g].lo == 0 && runs[g].hi == 0;
    groups.push_back(Group{g, end, first, last, plain ? kPlain : total});
    if (!plain && first <= last) total += static_cast<size_t>(last - first + 1) * stride;
    g = end;
  }
  horizontal.resize(total);
  work.resize(2 * stride);
  const auto passRow = [&](const Group &g, int sy) { return horizontal.data() + g.offset + (sy - g.first) * stride + 1; };
  for (const Group &g : groups) {
    if (g.offset == kPlain) continue;
    for (int sy = g.first; sy <= g.last; ++sy)
      horizontalRun<kErode>(src.row(sy), words, runs[g.begin].lo, runs[g.begin].hi, passRow(g, sy), work.data());
  }
  sources.resize(runs.size());
  for (int y = y0; y < y1; ++y) {
    size_t n = 0;
    for (const Group &g : groups) {
      for (size_t i = g.begin; i < g.end; ++i) {
        const int sy = y + runs[i].dy;
        if (sy < 0 || sy >= height) continue;  // outside rows neither erode nor dilate
        sources[n++] = g.offset == kPlain ? src.row(sy) : passRow(g, sy);
      }
    }
    uint64_t *__restrict out = dst.row(y);
    if (n == 0) {
      std::fill_n(out, words, kErode ? kAllOnes : 0);
      continue;
    }
    std::copy_n(sources[0], words, out);
    for (size_t i = 1; i < n; ++i) combineInto<kErode>(sources[i], words, out);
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
