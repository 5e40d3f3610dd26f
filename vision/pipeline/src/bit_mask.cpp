// SPDX-License-Identifier: Apache-2.0
#include "bit_mask.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "simd.hpp"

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

// Rows handed to the passes below are laid out as mask rows: a guard word on either side of the row and,
// past the right guard, one more readable word. With vector code the passes go two words at a time,
// and a row of odd length ends with a pair that takes the right guard too: the guards of what they
// write are set afterwards or never read.

// Bit i of the result: pixel 64 * j + i + kD of the row, kD in (-64, 64).
template <int kD>
inline uint64_t wordAt(const uint64_t *row, int j) {
  if constexpr (kD > 0)
    return (row[j] >> kD) | (row[j + 1] << (64 - kD));
  else if constexpr (kD < 0)
    return (row[j] << -kD) | (row[j - 1] >> (64 + kD));
  else
    return row[j];
}

// Word j of a row eroded or dilated over the offsets [kD, kHi].
template <bool kErode, int kD, int kHi>
inline uint64_t runAt(const uint64_t *row, int j) {
  if constexpr (kD == kHi)
    return wordAt<kD>(row, j);
  else
    return combine<kErode>(wordAt<kD>(row, j), runAt<kErode, kD + 1, kHi>(row, j));
}

#if CAMARM_PIPELINE_SIMD
template <int kD>
inline cv::v_uint64x2 pairAt(const uint64_t *row, int j) {
  if constexpr (kD > 0)
    return (cv::v_load(row + j) >> kD) | (cv::v_load(row + j + 1) << (64 - kD));
  else if constexpr (kD < 0)
    return (cv::v_load(row + j) << -kD) | (cv::v_load(row + j - 1) >> (64 + kD));
  else
    return cv::v_load(row + j);
}

template <bool kErode, int kD, int kHi>
inline cv::v_uint64x2 runPairAt(const uint64_t *row, int j) {
  if constexpr (kD == kHi)
    return pairAt<kD>(row, j);
  else
    return combine<kErode>(pairAt<kD>(row, j), runPairAt<kErode, kD + 1, kHi>(row, j));
}
#endif

// A horizontal pass: row eroded or dilated over the offsets [lo, hi] into the words of `out`; `work`
// holds two rows with guards for the passes that need them.
using HorizontalPass = void (*)(const uint64_t *row, int words, int lo, int hi, uint64_t *out, uint64_t *work);

// Short extents in one pass over the row, every offset read directly.
template <bool kErode, int kLo, int kHi>
void directPass(const uint64_t *row, int words, int, int, uint64_t *__restrict out, uint64_t *) {
#if CAMARM_PIPELINE_SIMD
  for (int j = 0; j < words; j += 2) cv::v_store(out + j, runPairAt<kErode, kLo, kHi>(row, j));
#else
  for (int j = 0; j < words; ++j) out[j] = runAt<kErode, kLo, kHi>(row, j);
#endif
}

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

// Any extent (|lo|, |hi| < 64): runs of doubling length first, starting at offset 0, then one shift to
// start at lo. Past the row, runs cover only border pixels, so the right guards hold the border.
template <bool kErode>
void doublingPass(const uint64_t *row, int words, int lo, int hi, uint64_t *out, uint64_t *work) {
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

// Extents of up to two pixels on either side of the anchor take the direct pass, the others doubling.
template <bool kErode>
HorizontalPass horizontalPass(int lo, int hi) {
  if (lo < -2 || lo > 0 || hi < 0 || hi > 2) return &doublingPass<kErode>;
  static constexpr HorizontalPass kDirect[3][3] = {
      {&directPass<kErode, 0, 0>, &directPass<kErode, 0, 1>, &directPass<kErode, 0, 2>},
      {&directPass<kErode, -1, 0>, &directPass<kErode, -1, 1>, &directPass<kErode, -1, 2>},
      {&directPass<kErode, -2, 0>, &directPass<kErode, -2, 1>, &directPass<kErode, -2, 2>}};
  return kDirect[-lo][hi];
}

// out[j] = in[0][j] op in[1][j] op ... op in[kN - 1][j]; out may be one of the inputs.
template <bool kErode, int kN>
void combineRows(const uint64_t *const *in, int words, uint64_t *out) {
#if CAMARM_PIPELINE_SIMD
  for (int j = 0; j < words; j += 2) {
    cv::v_uint64x2 v = cv::v_load(in[0] + j);
    for (int i = 1; i < kN; ++i) v = combine<kErode>(v, cv::v_load(in[i] + j));
    cv::v_store(out + j, v);
  }
#else
  for (int j = 0; j < words; ++j) {
    uint64_t v = in[0][j];
    for (int i = 1; i < kN; ++i) v = combine<kErode>(v, in[i][j]);
    out[j] = v;
  }
#endif
}

// 1 <= n <= 8 rows.
template <bool kErode>
void combineFew(const uint64_t *const *in, size_t n, int words, uint64_t *out) {
  using Combine = void (*)(const uint64_t *const *, int, uint64_t *);
  static constexpr Combine kCombine[8] = {&combineRows<kErode, 1>, &combineRows<kErode, 2>, &combineRows<kErode, 3>,
                                          &combineRows<kErode, 4>, &combineRows<kErode, 5>, &combineRows<kErode, 6>,
                                          &combineRows<kErode, 7>, &combineRows<kErode, 8>};
  kCombine[n - 1](in, words, out);
}

// The combination of n >= 1 rows, eight at a time; `in` has room for the running result.
template <bool kErode>
void combineAll(const uint64_t **in, size_t n, int words, uint64_t *out) {
  constexpr size_t kBatch = 8;
  size_t done = std::min(n, kBatch);
  combineFew<kErode>(in, done, words, out);
  while (done < n) {
    const size_t take = std::min(n - done, kBatch - 1);
    in[done - 1] = out;
    combineFew<kErode>(in + done - 1, take + 1, words, out);
    done += take;
  }
}

// Whether a row holds no set pixel; `lastKeep` marks the pixels of its last word inside the width.
bool rowEmpty(const uint64_t *row, int words, uint64_t lastKeep) {
  uint64_t any = row[words - 1] & lastKeep;
  int j = 0;
#if CAMARM_PIPELINE_SIMD
  cv::v_uint64x2 acc = cv::v_setzero_u64();
  for (; j + 2 < words; j += 2) acc = acc | cv::v_load(row + j);
  any |= cv::v_extract_n<0>(acc) | cv::v_extract_n<1>(acc);
#endif
  for (; j < words - 1; ++j) any |= row[j];
  return any == 0;
}

// Vector unpacking reads the word's bytes in memory order, pixels 0-7 first.
#if CAMARM_PIPELINE_SIMD && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CAMARM_VECTOR_UNPACK 1
#else
#define CAMARM_VECTOR_UNPACK 0
#endif

#if !CAMARM_VECTOR_UNPACK
// Bits set in the positions whose index has bit b set: sum of x over a word is sum_b 2^b * popcount.
constexpr uint64_t kIndexBits[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                    0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};

struct ByteLanes {
  uint8_t lanes[256][8];
  ByteLanes() {  // NOLINT(cppcoreguidelines-pro-type-member-init): fills every entry
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) lanes[b][k] = (b >> k) & 1 ? 255 : 0;
  }
};

const ByteLanes &byteLanes() {
  static const ByteLanes instance;
  return instance;
}
#endif

struct WordSums {
  int64_t count, sumX;  // sumX relative to the word's first pixel
};

// The 64 pixels of a non-zero word as bytes 0 and 255, and their sums.
inline WordSums unpackWord(uint64_t word, uint8_t *dst) {
#if CAMARM_VECTOR_UNPACK
  // Each byte of the word spread over eight lanes, each lane keeping its own bit.
  const cv::v_uint8x16 laneBit(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
  cv::v_uint8x16 doubled, unused;
  const cv::v_uint8x16 bytes = cv::v_reinterpret_as_u8(cv::v_uint64x2(word, 0));
  cv::v_zip(bytes, bytes, doubled, unused);
  cv::v_uint16x8 fourfold[2];
  cv::v_zip(cv::v_reinterpret_as_u16(doubled), cv::v_reinterpret_as_u16(doubled), fourfold[0], fourfold[1]);
  cv::v_uint32x4 spread[4];
  for (int h = 0; h < 2; ++h) {
    const cv::v_uint32x4 f = cv::v_reinterpret_as_u32(fourfold[h]);
    cv::v_zip(f, f, spread[2 * h], spread[2 * h + 1]);
  }
  // Lane weights 16k + lane of part k add up to at most 4 * 63 per lane (the vector sums saturate); a set
  // lane (255) taken from a count, wrapping, adds one to it.
  const cv::v_uint8x16 index(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), sixteen = cv::v_setall_u8(16);
  cv::v_uint8x16 counts = cv::v_setzero_u8(), weights = cv::v_setzero_u8(), position = index;
  for (int k = 0; k < 4; ++k) {
    const cv::v_uint8x16 set = (cv::v_reinterpret_as_u8(spread[k]) & laneBit) == laneBit;
    cv::v_store(dst + 16 * k, set);
    counts = cv::v_sub_wrap(counts, set);
    weights += set & position;
    position += sixteen;
  }
  return WordSums{cv::v_reduce_sum(counts), cv::v_reduce_sum(weights)};
#else
  const ByteLanes &lut = byteLanes();
  for (int k = 0; k < 8; ++k) std::memcpy(dst + 8 * k, lut.lanes[(word >> (8 * k)) & 0xFF], 8);
  int64_t sumX = 0;
  for (int b = 0; b < 6; ++b) sumX += popcount64(word & kIndexBits[b]) << b;
  return WordSums{popcount64(word), sumX};
#endif
}

inline void zero64(uint8_t *dst) {
#if CAMARM_VECTOR_UNPACK
  const cv::v_uint8x16 zero = cv::v_setzero_u8();
  for (int k = 0; k < 4; ++k) cv::v_store(dst + 16 * k, zero);
#else
  std::memset(dst, 0, 64);
#endif
}

struct Scratch {
  std::vector<uint64_t> passes, work;  // rows of the horizontal passes, rows the passes work in
  std::vector<int> passOf;             // the source row each row of `passes` holds
  std::vector<size_t> firstPass;       // per extent, its first row in `passes`
  std::vector<size_t> ringMask;        // per extent, its number of rows in `passes` less one
  std::vector<uint8_t> empty;          // per source row, whether it holds no set pixel
  std::vector<int> emptyBefore;        // per source row, how many rows before it hold none
  std::vector<const uint64_t *> terms;
  std::vector<HorizontalPass> pass;
};

Scratch &scratch() {
  thread_local Scratch instance;
  return instance;
}

}  // namespace

void BitMask::createWindow(cv::Size size, int first, int count) {
  m_size = size;
  m_iFirst = first;
  m_iWords = (size.width + 63) / 64;
  m_uStride = static_cast<size_t>(m_iWords) + 2;
  // One word past the last row's guard: vector passes read it for the pair that ends a row of odd length.
  const size_t needed = m_uStride * static_cast<size_t>(std::max(count, 0)) + 1;
  if (m_vData.size() < needed) m_vData.resize(needed);
  m_vContent.assign(static_cast<size_t>(std::max(count, 0)), kUnknown);
}

void BitMask::setBorder(int y, bool ones) {
  uint64_t *r = rowData(y);
  const uint64_t fill = ones ? kAllOnes : 0;
  r[-1] = fill;
  r[m_iWords] = fill;
  const int used = m_size.width % 64;
  if (used != 0) {
    const uint64_t keep = (uint64_t{1} << used) - 1;
    r[m_iWords - 1] = (r[m_iWords - 1] & keep) | (fill & ~keep);
  }
}

void BitMask::findEmptyRows(int y0, int y1, uint8_t *empty) const {
  const uint8_t *content = m_vContent.data() + (y0 - m_iFirst);
  const int used = m_size.width % 64;
  const uint64_t lastKeep = used == 0 ? kAllOnes : (uint64_t{1} << used) - 1;
  for (int i = 0; i < y1 - y0; ++i)
    empty[i] = content[i] == kEmpty || (content[i] == kUnknown && rowEmpty(row(y0 + i), m_iWords, lastKeep));
}

void BitMask::fillRow(int y, bool pixels, bool borderOnes) {
  if (!pixels) return clearRows(y, y + 1, borderOnes);
  std::fill_n(rowData(y), m_iWords, kAllOnes);
  setBorder(y, borderOnes);
}

void BitMask::clearRows(int y0, int y1, bool borderOnes) {
  if (y0 >= y1) return;
  // The rows and their guards are one block of memory.
  std::memset(rowData(y0) - 1, 0, static_cast<size_t>(y1 - y0) * m_uStride * sizeof(uint64_t));
  const int used = m_size.width % 64;
  if (borderOnes) {
    const uint64_t past = used == 0 ? 0 : ~((uint64_t{1} << used) - 1);
    for (int y = y0; y < y1; ++y) {
      uint64_t *r = rowData(y);
      r[-1] = kAllOnes;
      r[m_iWords - 1] = past;
      r[m_iWords] = kAllOnes;
    }
  }
  std::fill(m_vContent.begin() + (y0 - m_iFirst), m_vContent.begin() + (y1 - m_iFirst), uint8_t{kEmpty});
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
      const int lo = start - anchorX, hi = x - 1 - anchorX, dy = i - anchorY;
      const auto same = [&](const Extent &e) { return e.lo == lo && e.hi == hi; };
      auto extent = std::find_if(m_vExtents.begin(), m_vExtents.end(), same);
      if (extent == m_vExtents.end()) extent = m_vExtents.insert(m_vExtents.end(), Extent{lo, hi, dy, dy});
      extent->dyMin = std::min(extent->dyMin, dy);
      extent->dyMax = std::max(extent->dyMax, dy);
      m_vRuns.push_back(Run{static_cast<int>(extent - m_vExtents.begin()), dy, lo <= 0 && 0 <= hi});
      m_iReachUp = std::max(m_iReachUp, -dy);
      m_iReachDown = std::max(m_iReachDown, dy);
    }
  }
  m_bEveryRowAnchored = true;
  for (int dy = -m_iReachUp; dy <= m_iReachDown; ++dy) {
    const auto anchoredAt = [&](const Run &r) { return r.dy == dy && r.holdsAnchorColumn; };
    m_bEveryRowAnchored = m_bEveryRowAnchored && std::any_of(m_vRuns.begin(), m_vRuns.end(), anchoredAt);
  }
  findBand();
}

void BitMorphology::findBand() {
  const int reach = m_iReachUp;
  if (m_iReachDown != reach || m_vRuns.size() != 2 * static_cast<size_t>(reach) + 1) return;
  Band band;
  for (const Run &r : m_vRuns) {
    const Extent &e = m_vExtents[static_cast<size_t>(r.extent)];
    if (e.lo == 0 && e.hi == 0) continue;
    if (band.extent >= 0 && band.extent != r.extent) return;
    band.extent = r.extent, band.width = e.hi, band.half = e.dyMax;
    if (e.lo != -e.hi || e.dyMin != -e.dyMax) return;
  }
  if (band.extent < 0) return;
  // One run on each row: the band's extent within it, the anchor's column outside it.
  for (int dy = -reach; dy <= reach; ++dy) {
    const auto fits = [&](const Run &r) {
      return r.dy == dy && (std::abs(dy) <= band.half) == (r.extent == band.extent);
    };
    if (std::count_if(m_vRuns.begin(), m_vRuns.end(), fits) != 1) return;
  }
  m_band = band;
}

namespace {

// Output row y of a band element whose rows all lie in the frame: the band's pass of its lowest row is
// made here, into `newestPass`, with the combination of the rows. `band` holds the band's other passed
// rows, `column` the source rows of the anchor's column. Returns whether the row came out empty.
template <bool kErode, int kWidth, int kHalf, int kColumn>
bool bandRow(const uint64_t *newest, const uint64_t *const *band, const uint64_t *const *column, int words,
             uint64_t lastKeep, uint64_t *__restrict newestPass, uint64_t *__restrict out) {
#if CAMARM_PIPELINE_SIMD
  const auto pairAt = [&](int j) {
    const cv::v_uint64x2 passed = runPairAt<kErode, -kWidth, kWidth>(newest, j);
    cv::v_store(newestPass + j, passed);
    cv::v_uint64x2 v = passed;
    for (int i = 0; i < 2 * kHalf; ++i) v = combine<kErode>(v, cv::v_load(band[i] + j));
    for (int i = 0; i < 2 * kColumn; ++i) v = combine<kErode>(v, cv::v_load(column[i] + j));
    cv::v_store(out + j, v);
    return v;
  };
  cv::v_uint64x2 any = cv::v_setzero_u64();
  int j = 0;
  for (; j + 2 < words; j += 2) any = any | pairAt(j);
  // The last pair ends with the last word, or with the guard past it.
  const bool guardLast = j + 1 == words;
  any = any | (pairAt(j) & cv::v_uint64x2(guardLast ? lastKeep : kAllOnes, guardLast ? 0 : lastKeep));
  return (cv::v_extract_n<0>(any) | cv::v_extract_n<1>(any)) == 0;
#else
  uint64_t any = 0;
  for (int j = 0; j < words; ++j) {
    const uint64_t passed = runAt<kErode, -kWidth, kWidth>(newest, j);
    newestPass[j] = passed;
    uint64_t v = passed;
    for (int i = 0; i < 2 * kHalf; ++i) v = combine<kErode>(v, band[i][j]);
    for (int i = 0; i < 2 * kColumn; ++i) v = combine<kErode>(v, column[i][j]);
    out[j] = v;
    any |= j + 1 == words ? v & lastKeep : v;
  }
  return any == 0;
#endif
}

// Consecutive output rows [y0, y1) of a band element whose source rows all lie in the frame, the band's
// passes of the rows above the first one in its ring.
struct BandRun {
  const uint64_t *centre;  // source row y0
  size_t srcStride;
  uint64_t *ring;  // the band's passes, of source row sy at ring + (sy & ringMask) * ringStride
  size_t ringStride, ringMask;
  BitMask *dst;
  int y0, y1, words;
  uint64_t lastKeep, border;
};

template <bool kErode, int kWidth, int kHalf, int kColumn>
void bandRun(const BandRun &r) {
  const uint64_t *centre = r.centre;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(r.srcStride);
  for (int y = r.y0; y < r.y1; ++y, centre += stride) {
    const uint64_t *band[2 * kHalf + 1], *column[2 * kColumn + 1];
    for (int dy = -kHalf; dy < kHalf; ++dy)
      band[dy + kHalf] = r.ring + (static_cast<size_t>(y + dy) & r.ringMask) * r.ringStride;
    for (int k = 0; k < kColumn; ++k) {
      column[2 * k] = centre - (kHalf + 1 + k) * stride;
      column[2 * k + 1] = centre + (kHalf + 1 + k) * stride;
    }
    uint64_t *newestPass = r.ring + (static_cast<size_t>(y + kHalf) & r.ringMask) * r.ringStride;
    uint64_t *out = r.dst->row(y);
    const bool empty = bandRow<kErode, kWidth, kHalf, kColumn>(centre + kHalf * stride, band, column, r.words,
                                                               r.lastKeep, newestPass, out);
    out[-1] = out[r.words] = r.border;
    out[r.words - 1] = (out[r.words - 1] & r.lastKeep) | (r.border & ~r.lastKeep);
    r.dst->markContent(y, empty);
  }
}

using BandKernel = void (*)(const BandRun &);

// The band kernels compiled: the 3x3 and the 5x5 ellipse.
template <bool kErode>
BandKernel bandKernel(const BitMorphology::Band &band, int reach) {
  if (band.extent < 0) return nullptr;
  if (band.width == 1 && band.half == 0 && reach == 1) return &bandRun<kErode, 1, 0, 1>;
  if (band.width == 2 && band.half == 1 && reach == 2) return &bandRun<kErode, 2, 1, 1>;
  return nullptr;
}

// Each output row combines, per run of the element, the source row of the run's offset passed over the
// run's extent. The passes are kept for the rows of the extent's vertical reach and taken when a row
// first needs them. Source rows without set pixels add nothing to a dilation and empty an erosion by
// any run that holds the anchor's column, so their passes are never made; output rows whose source
// rows tell so at once are filled without looking at the runs.
template <bool kErode>
void applyRuns(const BitMorphology::Shape &shape, const BitMask &src, BitMask &dst, int y0, int y1,
               bool nextBorderOnes) {
  const int words = src.words(), height = src.size().height;
  if (y0 >= y1) return;
  const size_t stride = static_cast<size_t>(words) + 3;
  Scratch &s = scratch();

  const int first = std::max(0, y0 - shape.up), last = std::min(height - 1, y1 - 1 + shape.down);
  const int used = src.size().width % 64;
  const uint64_t lastKeep = used == 0 ? kAllOnes : (uint64_t{1} << used) - 1;
  const size_t sourceRows = static_cast<size_t>(last - first) + 1;
  s.empty.resize(sourceRows);
  s.emptyBefore.resize(sourceRows + 1);
  src.findEmptyRows(first, last + 1, s.empty.data());
  int emptySoFar = 0;
  s.emptyBefore[0] = 0;
  for (size_t i = 0; i < sourceRows; ++i) s.emptyBefore[i + 1] = emptySoFar += s.empty[i];

  // Each extent keeps its passes in a ring of a power of two rows at least as many as its vertical reach.
  const std::vector<BitMorphology::Extent> &extents = shape.extents;
  s.firstPass.resize(extents.size());
  s.ringMask.resize(extents.size());
  s.pass.resize(extents.size());
  size_t passRows = 0;
  for (size_t e = 0; e < extents.size(); ++e) {
    size_t ring = 1;
    while (ring < static_cast<size_t>(extents[e].dyMax - extents[e].dyMin) + 1) ring *= 2;
    s.firstPass[e] = passRows;
    s.ringMask[e] = ring - 1;
    s.pass[e] = horizontalPass<kErode>(extents[e].lo, extents[e].hi);
    if (extents[e].lo != 0 || extents[e].hi != 0) passRows += ring;
  }
  if (s.passes.size() < passRows * stride) s.passes.resize(passRows * stride);
  s.passOf.assign(passRows, -1);
  if (s.work.size() < 2 * stride) s.work.resize(2 * stride);
  s.terms.resize(shape.runs.size() + 1);

  const auto passSlot = [&](int extent, int sy) {
    const size_t slot =
        s.firstPass[static_cast<size_t>(extent)] + (static_cast<size_t>(sy) & s.ringMask[static_cast<size_t>(extent)]);
    return std::make_pair(slot, s.passes.data() + slot * stride + 1);
  };
  const auto passedRow = [&](int extent, int sy) -> const uint64_t * {
    const BitMorphology::Extent &e = extents[static_cast<size_t>(extent)];
    if (e.lo == 0 && e.hi == 0) return src.row(sy);
    const auto [slot, passed] = passSlot(extent, sy);
    if (s.passOf[slot] != sy) {
      s.pass[static_cast<size_t>(extent)](src.row(sy), words, e.lo, e.hi, passed, s.work.data());
      s.passOf[slot] = sy;
    }
    return passed;
  };
  // The source rows of output row y in the frame, and how many of them hold no set pixel.
  const auto windowOf = [&](int y) {
    const int a = std::max(0, y - shape.up) - first, b = std::min(height - 1, y + shape.down) - first + 1;
    return std::make_pair(b - a, s.emptyBefore[static_cast<size_t>(b)] - s.emptyBefore[static_cast<size_t>(a)]);
  };
  // Whether the output row is empty by its source rows alone: then none of them holds a set pixel
  // (dilation), or one of them holds none (erosion, when every row of the element holds the anchor's
  // column).
  const auto emptyAtOnce = [&](int y) {
    const auto [rows, emptyRows] = windowOf(y);
    return kErode ? shape.everyRowAnchored && emptyRows > 0 : emptyRows == rows;
  };
  // The first output row past y, which is empty at once, that is not: a dilation takes up where a source
  // row with set pixels comes within reach, an erosion past the lowest source row without any in reach.
  const auto nextToWork = [&](int y) {
    int next = y;
    while (next < y1 && emptyAtOnce(next)) {
      if (kErode) {
        int sy = std::min(height - 1, next + shape.down);
        while (!s.empty[static_cast<size_t>(sy - first)]) --sy;
        next = sy + shape.up + 1;
      } else {
        int sy = next + shape.down + 1;
        while (sy <= last && s.empty[static_cast<size_t>(sy - first)]) ++sy;
        next = std::max(next + 1, sy - shape.down);
      }
    }
    return next;
  };
  const BandKernel band = bandKernel<kErode>(shape.band, shape.up);
  const int bandExtent = shape.band.extent, half = shape.band.half, reach = shape.up;
  const size_t bandFirst = band ? s.firstPass[static_cast<size_t>(bandExtent)] : 0;
  const size_t bandMask = band ? s.ringMask[static_cast<size_t>(bandExtent)] : 0;
  const size_t srcStride = src.stride();
  const uint64_t border = nextBorderOnes ? kAllOnes : 0;
  // Source rows without set pixels in the window change nothing for the band kernel (an erosion by them
  // is empty at once).
  const auto inBand = [&](int y) { return y >= reach && y + reach < height && !emptyAtOnce(y); };

  for (int y = y0; y < y1; ++y) {
    if (emptyAtOnce(y)) {
      const int next = std::min(y1, nextToWork(y));
      dst.clearRows(y, next, nextBorderOnes);
      y = next - 1;
      continue;
    }
    if (band != nullptr && inBand(y)) {
      int end = y + 1;
      while (end < y1 && inBand(end)) ++end;
      for (int sy = y - half; sy < y + half; ++sy) passedRow(bandExtent, sy);
      band(BandRun{src.row(y), srcStride, s.passes.data() + bandFirst * stride + 1, stride, bandMask, &dst, y, end,
                   words, lastKeep, border});
      // The ring now holds the passes of the last rows it took.
      for (int sy = std::max(y + half, end + half - static_cast<int>(bandMask) - 1); sy < end + half; ++sy)
        s.passOf[bandFirst + (static_cast<size_t>(sy) & bandMask)] = sy;
      y = end - 1;
      continue;
    }
    size_t n = 0;
    bool eroded = false;
    for (size_t i = 0; i < shape.runs.size() && !eroded; ++i) {
      const BitMorphology::Run &r = shape.runs[i];
      const int sy = y + r.dy;
      if (sy < 0 || sy >= height) continue;  // outside rows neither erode nor dilate
      if (s.empty[static_cast<size_t>(sy - first)]) {
        if (!kErode) continue;
        eroded = r.holdsAnchorColumn;
        if (eroded) break;
      }
      s.terms[n++] = passedRow(r.extent, sy);
    }
    if (eroded || n == 0) {
      dst.fillRow(y, !eroded && kErode, nextBorderOnes);
    } else {
      combineAll<kErode>(s.terms.data(), n, words, dst.row(y));
      dst.setBorder(y, nextBorderOnes);
    }
  }
}

}  // namespace

void BitMorphology::apply(MorphOp op, const BitMask &src, BitMask &dst, int y0, int y1, bool nextBorderOnes) const {
  const Shape shape{m_vExtents, m_vRuns, m_iReachUp, m_iReachDown, m_bEveryRowAnchored, m_band};
  if (op == MorphOp::erode)
    applyRuns<true>(shape, src, dst, y0, y1, nextBorderOnes);
  else
    applyRuns<false>(shape, src, dst, y0, y1, nextBorderOnes);
}

PixelSums unpackRow(const BitMask &bits, int y, uint8_t *dst) {
  const uint64_t *row = bits.row(y);
  const int width = bits.size().width, whole = width / 64, rest = width % 64;
  PixelSums sums;
  for (int j = 0; j < whole; ++j) {
    const uint64_t word = row[j];
    if (word == 0) {
      zero64(dst + 64 * j);
      continue;
    }
    const WordSums w = unpackWord(word, dst + 64 * j);
    sums.count += w.count;
    sums.sumX += w.sumX + int64_t{64} * j * w.count;
  }
  if (rest != 0) {
    // The last word's bytes go through a buffer: the row ends inside them.
    alignas(16) uint8_t last[64];
    const uint64_t word = row[whole];
    if (word == 0) {
      std::memset(dst + 64 * whole, 0, static_cast<size_t>(rest));
    } else {
      const WordSums w = unpackWord(word, last);
      std::memcpy(dst + 64 * whole, last, static_cast<size_t>(rest));
      sums.count += w.count;
      sums.sumX += w.sumX + int64_t{64} * whole * w.count;
    }
  }
  sums.sumY = sums.count * y;
  return sums;
}

void packMask(const cv::Mat &mask, BitMask &bits, bool borderOnes) {
  bits.create(mask.size());
  for (int y = 0; y < mask.rows; ++y) {
    const uint8_t *pixels = mask.ptr<uint8_t>(y);
    uint64_t *row = bits.row(y);
    std::fill_n(row, bits.words(), 0);
    for (int x = 0; x < mask.cols; ++x)
      if (pixels[x] != 0) row[x / 64] |= uint64_t{1} << (x % 64);
    bits.setBorder(y, borderOnes);
  }
}

}  // namespace camarm::vision::pipeline
