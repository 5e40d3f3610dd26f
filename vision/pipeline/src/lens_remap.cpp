// SPDX-License-Identifier: Apache-2.0
#include "lens_remap.hpp"

#include <algorithm>
#include <cstring>

#include <opencv2/calib3d.hpp>

#include "simd.hpp"

namespace camarm::vision::pipeline {
namespace {

constexpr int kFractionBits = 5;
constexpr int kFractionMask = (1 << kFractionBits) - 1;
constexpr int kUnit = 1 << kFractionBits;
constexpr int kAhead = 32;        // how many pixels ahead the vector loop prefetches the source rows
constexpr int32_t kEdge = -1;     // part of the neighbourhood is outside the picture
constexpr int32_t kOutside = -2;  // all of it is: the pixel is black

// OpenCV's weights are the products of the two axis weights scaled to 2^15; with 5 fraction bits per
// axis that is exactly 32 times the product below, so dropping the factor changes no rounding.
inline uint8_t blend(int topLeft, int topRight, int bottomLeft, int bottomRight, int tx, int ty) {
  const int top = (kUnit - tx) * topLeft + tx * topRight;
  const int bottom = (kUnit - tx) * bottomLeft + tx * bottomRight;
  return static_cast<uint8_t>(((kUnit - ty) * top + ty * bottom + (1 << (2 * kFractionBits - 1))) >>
                              (2 * kFractionBits));
}

#if CAMARM_PIPELINE_SIMD
// Per fraction index, the weights of the left column and of the right column of source pixels as
// (top, bottom) pairs, repeated for every 32-bit lane: (32 - tx)(32 - ty), (32 - tx)ty and
// tx(32 - ty), tx ty.
struct alignas(16) PairWeights {
  short left[8], right[8];
};

struct WeightTable {
  PairWeights entries[1 << (2 * kFractionBits)];
  WeightTable() {  // NOLINT(cppcoreguidelines-pro-type-member-init): fills every entry
    for (int ty = 0; ty < kUnit; ++ty) {
      for (int tx = 0; tx < kUnit; ++tx) {
        PairWeights &w = entries[ty * kUnit + tx];
        for (int lane = 0; lane < 4; ++lane) {
          w.left[2 * lane] = static_cast<short>((kUnit - tx) * (kUnit - ty));
          w.left[2 * lane + 1] = static_cast<short>((kUnit - tx) * ty);
          w.right[2 * lane] = static_cast<short>(tx * (kUnit - ty));
          w.right[2 * lane + 1] = static_cast<short>(tx * ty);
        }
      }
    }
  }
};

const WeightTable &weightTable() {
  static const WeightTable instance;
  return instance;
}

// The three channel sums of one pixel, rounded and scaled back to bytes, in the first three 32-bit
// lanes. The bytes of the top and the bottom row meet in (top, bottom) pairs, those of the left source
// pixel first and, three pairs on, those of the right one, so that a multiply-add with a column's
// weights sums both rows of each channel; the fourth lane is a neighbour's byte and is dropped. One
// load per row and a shift of the pairs: loading the right pixel on its own was slower.
inline cv::v_int32x4 blendSums(const uint8_t *top, const uint8_t *bottom, const PairWeights &w) {
  using namespace cv;
  v_uint8x16 pairs, unused;
  v_zip(v_load_low(top), v_load_low(bottom), pairs, unused);
  const v_int16x8 rightPairs = v_reinterpret_as_s16(v_expand_low(v_rotate_right<6>(pairs)));
  const v_int16x8 leftPairs = v_reinterpret_as_s16(v_expand_low(pairs));
  const v_int32x4 right = v_dotprod(rightPairs, v_load_aligned(w.right));
  const v_int32x4 left = v_dotprod(leftPairs, v_load_aligned(w.left));
  return (right + v_setall_s32(1 << (2 * kFractionBits - 1)) + left) >> (2 * kFractionBits);
}

// The stored fraction of a pixel is the byte offset of its entry, which the loop adds to the table's
// address as it is.
constexpr int kFractionScale = sizeof(PairWeights);
static_assert(((1 << (2 * kFractionBits)) - 1) * kFractionScale <= UINT16_MAX,
              "entry offsets fit the stored fractions");

inline const PairWeights &weightsAt(const PairWeights *table, uint16_t byteOffset) {
  return *reinterpret_cast<const PairWeights *>(reinterpret_cast<const uint8_t *>(table) + byteOffset);
}
#else
constexpr int kFractionScale = 1;
#endif

}  // namespace

LensRemap::LensRemap(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Size size, size_t step)
    : m_size(size), m_uStep(step) {
#if CAMARM_PIPELINE_SIMD
  weightTable();  // built before any worker thread asks for it
#endif
  cv::Mat fractions;
  // cv::undistort uses the camera matrix itself as the new one.
  cv::initUndistortRectifyMap(cameraMatrix, distCoeffs, cv::noArray(), cameraMatrix, size, CV_16SC2, m_sourcePixels,
                              fractions);
  // The vector code reads 8 bytes from each of the two source rows: 2 more than the pixels need.
  const size_t bufferEnd = static_cast<size_t>(size.height - 1) * step + 3 * static_cast<size_t>(size.width);
  const size_t count = static_cast<size_t>(size.area());
  m_vOffsets.resize(count);
  m_vFractions.resize(count);
  m_vRowRuns.assign(1, 0);
  for (int y = 0; y < size.height; ++y) {
    const cv::Vec2s *xy = m_sourcePixels.ptr<cv::Vec2s>(y);
    const ushort *f = fractions.ptr<ushort>(y);
    for (int x = 0; x < size.width; ++x) {
      const size_t i = static_cast<size_t>(y) * size.width + x;
      const int sx = xy[x][0], sy = xy[x][1];
      const bool inside = sx >= 0 && sy >= 0 && sx < size.width - 1 && sy < size.height - 1 &&
                          sy * step + 3 * static_cast<size_t>(sx) + step + 8 <= bufferEnd;
      const bool outside = sx < -1 || sy < -1 || sx >= size.width || sy >= size.height;
      m_vOffsets[i] =
          inside ? static_cast<int32_t>(sy * step + 3 * static_cast<size_t>(sx)) : (outside ? kOutside : kEdge);
      m_vFractions[i] = static_cast<uint16_t>((f[x] & ((1 << (2 * kFractionBits)) - 1)) * kFractionScale);
      if (inside) {
        if (m_vRuns.size() == static_cast<size_t>(m_vRowRuns.back()) || m_vRuns.back().end != x)
          m_vRuns.push_back({x, x + 1});
        else
          ++m_vRuns.back().end;
      }
    }
    m_vRowRuns.push_back(static_cast<int>(m_vRuns.size()));
  }
}

void LensRemap::remapEdgePixel(const cv::Mat &src, size_t index, uint8_t *dst) const {
  const cv::Vec2s xy =
      m_sourcePixels.at<cv::Vec2s>(static_cast<int>(index / m_size.width), static_cast<int>(index % m_size.width));
  const int fraction = m_vFractions[index] / kFractionScale;
  const int tx = fraction & kFractionMask, ty = fraction >> kFractionBits;
  for (int c = 0; c < 3; ++c) {
    const auto at = [&](int x, int y) -> int {
      return x >= 0 && y >= 0 && x < m_size.width && y < m_size.height ? src.ptr<uint8_t>(y)[3 * x + c] : 0;
    };
    dst[c] = blend(at(xy[0], xy[1]), at(xy[0] + 1, xy[1]), at(xy[0], xy[1] + 1), at(xy[0] + 1, xy[1] + 1), tx, ty);
  }
}

// Pixels between the runs: black or partly outside the picture.
void LensRemap::remapBorderPixels(const cv::Mat &src, size_t first, int begin, int end, uint8_t *dst) const {
  for (int x = begin; x < end; ++x, dst += 3) {
    if (m_vOffsets[first + x] == kOutside)
      dst[0] = dst[1] = dst[2] = 0;
    else
      remapEdgePixel(src, first + x, dst);
  }
}

void LensRemap::remapRun(const uint8_t *base, size_t first, Run run, uint8_t *dst) const {
  const int32_t *offsets = m_vOffsets.data() + first;
  const uint16_t *fractions = m_vFractions.data() + first;
  const size_t step = m_uStep;
  int x = run.begin;
#if CAMARM_PIPELINE_SIMD
  using namespace cv;
  const PairWeights *table = weightTable().entries;
  const uint8_t *bottomBase = base + step;
  const auto pixel = [&](int i) {
    return blendSums(base + offsets[i], bottomBase + offsets[i], weightsAt(table, fractions[i]));
  };
  // Four pixels give one 16-byte vector of 4-byte pixels; each 8-byte half loses its two dropped
  // bytes and is stored 6 bytes after the other, its last two bytes overwritten by the next pixels.
  // So a group needs two bytes of the row after it.
  const auto four = [&](int i, uint8_t *out) {
    const v_int32x4 a = pixel(i), b = pixel(i + 1), c = pixel(i + 2), d = pixel(i + 3);
    const v_uint8x16 bytes = v_pack_u(v_pack(a, b), v_pack(c, d));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const v_uint64x2 lanes = v_reinterpret_as_u64(bytes);
    const v_uint64x2 six = (lanes & v_setall_u64(0xFFFFFFull)) | ((lanes >> 8) & v_setall_u64(0xFFFFFF000000ull));
    v_store_low(reinterpret_cast<uint64_t *>(out), six);
    v_store_high(reinterpret_cast<uint64_t *>(out + 6), six);
#else
    uint8_t lanes[16];
    v_store(lanes, bytes);
    for (int k = 0; k < 4; ++k) std::memcpy(out + 3 * k, lanes + 4 * k, 3);
#endif
  };
  const int groupEnd = std::min(run.end, m_size.width - 1);
  // Rows of a distorted picture are read along curves the hardware prefetcher does not follow. Sixteen
  // pixels take about 48 bytes of a source row, so one prefetch per sixteen still touches every line.
  // One loop, so that `four` has a single call and is inlined at -O2 as well.
  for (; x + 4 <= groupEnd; x += 4, dst += 12) {
    if (((x - run.begin) & 15) == 0 && x + kAhead < run.end) {
      const uint8_t *ahead = base + offsets[x + kAhead];
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + step);
    }
    four(x, dst);
  }
  for (; x < run.end; ++x, dst += 3) {
    const v_int32x4 sums = pixel(x);
    const v_int16x8 narrow = v_pack(sums, sums);
    uint8_t bytes[16];
    v_store(bytes, v_pack_u(narrow, narrow));
    std::memcpy(dst, bytes, 3);
  }
#else
  for (; x < run.end; ++x, dst += 3) {
    const uint8_t *top = base + offsets[x], *bottom = top + step;
    const int tx = fractions[x] & kFractionMask, ty = fractions[x] >> kFractionBits;
    // All loads before the stores: the compiler cannot tell that `dst` does not alias the source.
    const uint8_t b = blend(top[0], top[3], bottom[0], bottom[3], tx, ty);
    const uint8_t g = blend(top[1], top[4], bottom[1], bottom[4], tx, ty);
    const uint8_t r = blend(top[2], top[5], bottom[2], bottom[5], tx, ty);
    dst[0] = b, dst[1] = g, dst[2] = r;
  }
#endif
}

void LensRemap::remapRow(const cv::Mat &src, int y, uint8_t *dst) const {
  const size_t first = static_cast<size_t>(y) * m_size.width;
  int x = 0;
  for (int r = m_vRowRuns[y]; r < m_vRowRuns[y + 1]; ++r) {
    const Run run = m_vRuns[r];
    remapBorderPixels(src, first, x, run.begin, dst + 3 * x);
    remapRun(src.data, first, run, dst + 3 * run.begin);
    x = run.end;
  }
  remapBorderPixels(src, first, x, m_size.width, dst + 3 * x);
}

}  // namespace camarm::vision::pipeline
