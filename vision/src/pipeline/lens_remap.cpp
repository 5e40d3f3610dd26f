#include "pipeline/lens_remap.hpp"

#include <cstring>

#include <opencv2/calib3d.hpp>

#include "pipeline/simd.hpp"

namespace camarm::vision::pipeline {
namespace {

constexpr int kFractionBits = 5;
constexpr int kFractionMask = (1 << kFractionBits) - 1;
constexpr int kUnit = 1 << kFractionBits;
constexpr int kAhead = 32;  // how many pixels ahead the vector loop prefetches the source rows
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
// Per fraction index, the weights of the top pair and of the bottom pair of source pixels, each
// repeated for the three channels: (32 - tx)(32 - ty), tx(32 - ty) and (32 - tx)ty, tx ty.
struct PairWeights {
  short top[8], bottom[8];
};

struct WeightTable {
  PairWeights entries[1 << (2 * kFractionBits)];
  WeightTable() {
    for (int ty = 0; ty < kUnit; ++ty) {
      for (int tx = 0; tx < kUnit; ++tx) {
        PairWeights &w = entries[ty * kUnit + tx];
        for (int c = 0; c < 3; ++c) {
          w.top[2 * c] = static_cast<short>((kUnit - tx) * (kUnit - ty));
          w.top[2 * c + 1] = static_cast<short>(tx * (kUnit - ty));
          w.bottom[2 * c] = static_cast<short>((kUnit - tx) * ty);
          w.bottom[2 * c + 1] = static_cast<short>(tx * ty);
        }
        w.top[6] = w.top[7] = w.bottom[6] = w.bottom[7] = 0;
      }
    }
  }
};

const WeightTable &weightTable() {
  static const WeightTable instance;
  return instance;
}

// One pixel from 8 bytes at each of its two source rows: the channel pairs (left, right) of each row
// meet in 16-bit lanes, and a multiply-add with the pair weights sums each channel in 32 bits.
inline void blendPixel(const uint8_t *top, const uint8_t *bottom, const PairWeights &w, uint8_t *dst) {
  using namespace cv;
  const v_uint8x16 rows = v_load_halves(top, bottom);
  v_uint8x16 topPairs, bottomPairs;
  v_zip(rows, v_rotate_right<3>(rows), topPairs, bottomPairs);
  const v_int32x4 sum = v_dotprod(v_reinterpret_as_s16(v_expand_low(topPairs)), v_load(w.top)) +
                        v_dotprod(v_reinterpret_as_s16(v_expand_low(bottomPairs)), v_load(w.bottom));
  const v_int32x4 rounded = (sum + v_setall_s32(1 << (2 * kFractionBits - 1))) >> (2 * kFractionBits);
  const v_int16x8 narrow = v_pack(rounded, rounded);
  const unsigned bgr = v_reinterpret_as_u32(v_pack_u(narrow, narrow)).get0();
  dst[0] = static_cast<uint8_t>(bgr), dst[1] = static_cast<uint8_t>(bgr >> 8), dst[2] = static_cast<uint8_t>(bgr >> 16);
}

// Two pixels at once: the tops of both in one vector and the bottoms in another, so the pairing,
// the multiply-adds and the narrowing serve both.
inline void blendPair(const uint8_t *topA, const uint8_t *bottomA, const PairWeights &wA, const uint8_t *topB,
                      const uint8_t *bottomB, const PairWeights &wB, uint8_t *dst, bool roomForEight) {
  using namespace cv;
  const v_uint8x16 tops = v_load_halves(topA, topB), bottoms = v_load_halves(bottomA, bottomB);
  v_uint8x16 topPairsA, topPairsB, bottomPairsA, bottomPairsB;
  v_zip(tops, v_rotate_right<3>(tops), topPairsA, topPairsB);
  v_zip(bottoms, v_rotate_right<3>(bottoms), bottomPairsA, bottomPairsB);
  const v_int32x4 half = v_setall_s32(1 << (2 * kFractionBits - 1));
  const v_int32x4 sumA = v_dotprod(v_reinterpret_as_s16(v_expand_low(topPairsA)), v_load(wA.top)) +
                         v_dotprod(v_reinterpret_as_s16(v_expand_low(bottomPairsA)), v_load(wA.bottom)) + half;
  const v_int32x4 sumB = v_dotprod(v_reinterpret_as_s16(v_expand_low(topPairsB)), v_load(wB.top)) +
                         v_dotprod(v_reinterpret_as_s16(v_expand_low(bottomPairsB)), v_load(wB.bottom)) + half;
  const v_int16x8 narrow = v_pack(sumA >> (2 * kFractionBits), sumB >> (2 * kFractionBits));
  const v_uint8x16 bytes = v_pack_u(narrow, narrow);  // A's three channels, a gap, B's three, a gap
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t lanes = v_reinterpret_as_u64(bytes).get0();
  const uint64_t six = (lanes & 0xFFFFFFull) | ((lanes >> 8) & 0xFFFFFF000000ull);
  // Eight bytes in one store where the two after the pair belong to the row; the next pixels
  // overwrite them.
  std::memcpy(dst, &six, roomForEight ? 8 : 6);
#else
  uint8_t lanes[16];
  v_store(lanes, bytes);
  std::memcpy(dst, lanes, 3);
  std::memcpy(dst + 3, lanes + 4, 3);
  (void)roomForEight;
#endif
}
#endif

}  // namespace

LensRemap::LensRemap(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs, cv::Size size, size_t step)
    : m_size(size), m_step(step) {
#if CAMARM_PIPELINE_SIMD
  weightTable();  // built before any worker thread asks for it
#endif
  cv::Mat fractions;
  // cv::undistort uses the camera matrix itself as the new one.
  cv::initUndistortRectifyMap(cameraMatrix, distCoeffs, cv::noArray(), cameraMatrix, size, CV_16SC2,
                              m_sourcePixels, fractions);
  // The vector code reads 8 bytes from each of the two source rows: 2 more than the pixels need.
  const size_t bufferEnd = static_cast<size_t>(size.height - 1) * step + 3 * static_cast<size_t>(size.width);
  const size_t count = static_cast<size_t>(size.area());
  m_offsets.resize(count);
  m_fractions.resize(count);
  for (int y = 0; y < size.height; ++y) {
    const cv::Vec2s *xy = m_sourcePixels.ptr<cv::Vec2s>(y);
    const ushort *f = fractions.ptr<ushort>(y);
    for (int x = 0; x < size.width; ++x) {
      const size_t i = static_cast<size_t>(y) * size.width + x;
      const int sx = xy[x][0], sy = xy[x][1];
      const bool inside = sx >= 0 && sy >= 0 && sx < size.width - 1 && sy < size.height - 1 &&
                          sy * step + 3 * static_cast<size_t>(sx) + step + 8 <= bufferEnd;
      const bool outside = sx < -1 || sy < -1 || sx >= size.width || sy >= size.height;
      m_offsets[i] = inside ? static_cast<int32_t>(sy * step + 3 * static_cast<size_t>(sx)) : (outside ? kOutside : kEdge);
      m_fractions[i] = static_cast<uint16_t>(f[x] & ((1 << (2 * kFractionBits)) - 1));
    }
  }
}

void LensRemap::remapEdgePixel(const cv::Mat &src, size_t index, uint8_t *dst) const {
  const cv::Vec2s xy = m_sourcePixels.at<cv::Vec2s>(static_cast<int>(index / m_size.width),
                                                    static_cast<int>(index % m_size.width));
  const int tx = m_fractions[index] & kFractionMask, ty = m_fractions[index] >> kFractionBits;
  for (int c = 0; c < 3; ++c) {
    const auto at = [&](int x, int y) -> int {
      return x >= 0 && y >= 0 && x < m_size.width && y < m_size.height ? src.ptr<uint8_t>(y)[3 * x + c] : 0;
    };
    dst[c] = blend(at(xy[0], xy[1]), at(xy[0] + 1, xy[1]), at(xy[0], xy[1] + 1), at(xy[0] + 1, xy[1] + 1), tx, ty);
  }
}

void LensRemap::remapRow(const cv::Mat &src, int y, uint8_t *dst) const {
  const size_t first = static_cast<size_t>(y) * m_size.width;
  const int32_t *offsets = m_offsets.data() + first;
  const uint16_t *fractions = m_fractions.data() + first;
  const uint8_t *base = src.data;
  const size_t step = m_step;
  const int width = m_size.width;
#if CAMARM_PIPELINE_SIMD
  const PairWeights *weights = weightTable().entries;
#endif
  for (int x = 0; x < width;) {
    if (offsets[x] < 0) {
      if (offsets[x] == kOutside)
        dst[0] = dst[1] = dst[2] = 0;
      else
        remapEdgePixel(src, first + x, dst);
      ++x, dst += 3;
      continue;
    }
#if CAMARM_PIPELINE_SIMD
    // Rows of a distorted picture are read along curves the hardware prefetcher does not follow.
    if (x + kAhead < width && offsets[x + kAhead] >= 0) {
      __builtin_prefetch(base + offsets[x + kAhead]);
      __builtin_prefetch(base + offsets[x + kAhead] + step);
    }
    if (x + 1 < width && offsets[x + 1] >= 0) {
      const uint8_t *a = base + offsets[x], *b = base + offsets[x + 1];
      blendPair(a, a + step, weights[fractions[x]], b, b + step, weights[fractions[x + 1]], dst, x + 2 < width);
      x += 2, dst += 6;
      continue;
    }
    const uint8_t *top = base + offsets[x];
    blendPixel(top, top + step, weights[fractions[x]], dst);
#else
    const uint8_t *top = base + offsets[x], *bottom = top + step;
    const int tx = fractions[x] & kFractionMask, ty = fractions[x] >> kFractionBits;
    // All loads before the stores: the compiler cannot tell that `dst` does not alias the source.
    const uint8_t b = blend(top[0], top[3], bottom[0], bottom[3], tx, ty);
    const uint8_t g = blend(top[1], top[4], bottom[1], bottom[4], tx, ty);
    const uint8_t r = blend(top[2], top[5], bottom[2], bottom[5], tx, ty);
    dst[0] = b, dst[1] = g, dst[2] = r;
#endif
    ++x, dst += 3;
  }
}

}  // namespace camarm::vision::pipeline
