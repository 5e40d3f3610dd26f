// SPDX-License-Identifier: Apache-2.0
// Binary masks one bit per pixel, and erosion and dilation on them with any structuring element whose
// offsets reach at most 63 pixels sideways, giving exactly what cv::erode and cv::dilate give on the
// byte mask (anchor at the element's centre, constant border at the default value: outside pixels
// never erode and never dilate).
#ifndef CAMARM_VISION_PIPELINE_BIT_MASK_HPP
#define CAMARM_VISION_PIPELINE_BIT_MASK_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace camarm::vision::pipeline {

// Bit x % 64 of word x / 64 of a row is pixel x. Each row has a guard word on either side and the bits
// past the width in its last word: the border of the next operation, which the writer of the row sets.
// A mask may hold only a window of rows of the picture; rows keep their picture's numbers.
class BitMask {
 public:
  void create(cv::Size size) { createWindow(size, 0, size.height); }
  // Rows [first, first + count) of a picture of `size`; their contents are left to the writer.
  void createWindow(cv::Size size, int first, int count);
  cv::Size size() const { return m_size; }
  int words() const { return m_iWords; }
  // Row y to write: the mask forgets what it knew of the row's pixels.
  uint64_t *row(int y) {
    m_vContent[static_cast<size_t>(y - m_iFirst)] = kUnknown;
    return rowData(y);
  }
  const uint64_t *row(int y) const { return m_vData.data() + static_cast<size_t>(y - m_iFirst) * m_uStride + 1; }
  // Sets the guard words and the bits past the width of row y to `ones` or to zeros.
  void setBorder(int y, bool ones);
  // Row y with all its pixels set or none, and its border as setBorder sets it.
  void fillRow(int y, bool pixels, bool borderOnes);
  // Rows [y0, y1) without set pixels (which the mask then knows), and their borders as setBorder sets them.
  void clearRows(int y0, int y1, bool borderOnes);
  // Words from one row to the next.
  size_t stride() const { return m_uStride; }
  // What row y's writer told of its pixels: whether it holds none, or some.
  bool knownEmpty(int y) const { return m_vContent[static_cast<size_t>(y - m_iFirst)] == kEmpty; }
  bool knownSet(int y) const { return m_vContent[static_cast<size_t>(y - m_iFirst)] == kSet; }
  void markContent(int y, bool empty) { m_vContent[static_cast<size_t>(y - m_iFirst)] = empty ? kEmpty : kSet; }
  // Whether each of rows [y0, y1) holds no set pixel, into empty[0, y1 - y0): what the writers told, else
  // from the words.
  void findEmptyRows(int y0, int y1, uint8_t *empty) const;

 private:
  uint64_t *rowData(int y) { return m_vData.data() + static_cast<size_t>(y - m_iFirst) * m_uStride + 1; }

  cv::Size m_size;
  int m_iFirst = 0;
  int m_iWords = 0;
  size_t m_uStride = 0;
  std::vector<uint64_t> m_vData;
  enum : uint8_t { kUnknown, kEmpty, kSet };
  std::vector<uint8_t> m_vContent;
};

enum class MorphOp { erode, dilate };

class BitMorphology {
 public:
  // Whether `element` (CV_8UC1, anchor at its centre) is within reach of the bit operations.
  static bool serves(const cv::Mat &element);
  explicit BitMorphology(const cv::Mat &element);

  // Rows [y0, y1) of the operation on `src` into `dst`, whose borders it then sets for an operation
  // with `nextBorderOnes`. The rows of `src` it reads must have their borders set for `op`.
  void apply(MorphOp op, const BitMask &src, BitMask &dst, int y0, int y1, bool nextBorderOnes) const;

  // How far the element reaches up and down from its anchor.
  int reachUp() const { return m_iReachUp; }
  int reachDown() const { return m_iReachDown; }

  // The element's rows of one horizontal extent [lo, hi] (relative to the anchor) share one horizontal
  // pass per source row.
  struct Extent {
    int lo, hi;
    int dyMin, dyMax;  // the rows it is used for
  };
  // The element holds (dx, dy) for dx in the extent's range.
  struct Run {
    int extent, dy;
    bool holdsAnchorColumn;  // lo <= 0 <= hi: a source row without set pixels erodes the whole output row
  };
  // The shape of small ellipses, when the element has it: a band of rows [-half, half] over one extent
  // [-width, width] (its index `extent`), and above and below it the anchor's column alone up to the reach.
  struct Band {
    int extent = -1, width = 0, half = 0;
  };
  struct Shape {
    const std::vector<Extent> &extents;
    const std::vector<Run> &runs;
    int up = 0, down = 0;
    bool everyRowAnchored = false;
    Band band;
  };

 private:
  void findBand();

  std::vector<Extent> m_vExtents;
  std::vector<Run> m_vRuns;
  int m_iReachUp = 0, m_iReachDown = 0;
  bool m_bEveryRowAnchored = false;  // every row within the reach has a run that holds the anchor's column
  Band m_band;
};

// The zeroth and first moments of a mask as counts: set pixels, and the sums of their x and y.
struct PixelSums {
  int64_t count = 0, sumX = 0, sumY = 0;
  PixelSums &operator+=(const PixelSums &o) {
    count += o.count, sumX += o.sumX, sumY += o.sumY;
    return *this;
  }
};

// Row y of `bits` (borders zero) as bytes 0 and 255 into `dst`, and its pixel sums.
PixelSums unpackRow(const BitMask &bits, int y, uint8_t *dst);

// The other way, for comparing the bit operations with OpenCV's on a byte mask: `bits` created at the
// size of `mask` (CV_8UC1, non-zero pixels set), every row's border set to `borderOnes`.
void packMask(const cv::Mat &mask, BitMask &bits, bool borderOnes);

}  // namespace camarm::vision::pipeline

#endif  // CAMARM_VISION_PIPELINE_BIT_MASK_HPP
