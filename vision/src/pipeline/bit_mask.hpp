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
  // Row y to write: the mask forgets whether it knew the row to be empty.
  uint64_t *row(int y) {
    m_vKnownEmpty[static_cast<size_t>(y - m_iFirst)] = 0;
    return rowData(y);
  }
  const uint64_t *row(int y) const { return m_vData.data() + static_cast<size_t>(y - m_iFirst) * m_stride + 1; }
  // Sets the guard words and the bits past the width of row y to `ones` or to zeros.
  void setBorder(int y, bool ones);
  // Row y with all its pixels set or none, and its border as setBorder sets it.
  void fillRow(int y, bool pixels, bool borderOnes);
  // Rows [y0, y1) without set pixels (which the mask then knows), and their borders as setBorder sets them.
  void clearRows(int y0, int y1, bool borderOnes);
  // Whether row y's writer told that it holds no set pixel (rows the mask does not know may be empty too).
  bool knownEmpty(int y) const { return m_vKnownEmpty[static_cast<size_t>(y - m_iFirst)] != 0; }
  void markEmpty(int y) { m_vKnownEmpty[static_cast<size_t>(y - m_iFirst)] = 1; }

 private:
  uint64_t *rowData(int y) { return m_vData.data() + static_cast<size_t>(y - m_iFirst) * m_stride + 1; }

  cv::Size m_size;
  int m_iFirst = 0;
  int m_iWords = 0;
  size_t m_stride = 0;
  std::vector<uint64_t> m_vData;
  std::vector<uint8_t> m_vKnownEmpty;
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
  struct Shape {
    const std::vector<Extent> &extents;
    const std::vector<Run> &runs;
    int up, down;
    bool everyRowAnchored;
  };

 private:
  std::vector<Extent> m_vExtents;
  std::vector<Run> m_vRuns;
  int m_iReachUp = 0, m_iReachDown = 0;
  bool m_bEveryRowAnchored = false;  // every row within the reach has a run that holds the anchor's column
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

}  // namespace camarm::vision::pipeline

#endif  // CAMARM_VISION_PIPELINE_BIT_MASK_HPP
