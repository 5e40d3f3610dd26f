// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/mask_pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bit_mask.hpp"
#include "colour_test.hpp"
#include "lens_remap.hpp"

namespace camarm::vision {

using pipeline::BitMask;
using pipeline::BitMorphology;
using pipeline::MorphOp;
using pipeline::PixelSums;

namespace {

// Frames the row-wise path takes: 8-bit BGR whose byte offsets fit the remap's 32-bit offsets.
bool rowPathTakes(const cv::Mat &frame) {
  return !frame.empty() && frame.dims == 2 && frame.type() == CV_8UC3 &&
         static_cast<double>(frame.step[0]) * frame.rows < static_cast<double>(std::numeric_limits<int32_t>::max());
}

// A matrix whose whole buffer is its own and referred to by nobody else.
bool solelyHeld(const cv::Mat &m) {
  return m.u != nullptr && m.u->refcount == 1 && m.isContinuous() && m.data == m.datastart &&
         m.dataend == m.datastart + m.total() * m.elemSize();
}

// Rows [y0, y1) of stripe i of n over `rows`.
std::pair<int, int> stripeRows(int i, int n, int rows) {
  const auto boundary = [&](int k) { return static_cast<int>(static_cast<int64_t>(rows) * k / n); };
  return {boundary(i), boundary(i + 1)};
}

template <typename Body>
void forStripes(int count, const Body &body) {
  cv::parallel_for_(
      cv::Range(0, count),
      [&](const cv::Range &range) {
        for (int i = range.start; i < range.end; ++i) body(i);
      },
      count);
}

// Everything the pipeline keeps between frames.
struct Buffers {
  explicit Buffers(const cv::Mat &element)
      : cleans(element.total() > 1),
        bitMorphology(BitMorphology::serves(element)),
        morphology(bitMorphology ? element : cv::Mat::ones(1, 1, CV_8U)) {}

  bool cleans;         // the element is more than its anchor pixel
  bool bitMorphology;  // the clean-up runs on bit rows
  BitMorphology morphology;

  bool lensValid = false;
  pipeline::LensRemap lens;
  cv::Mat undistorted;
  BitMask first;
  std::vector<PixelSums> stripeSums;

  // The colour test of the last threshold set: building its tables costs more than a small frame's test.
  std::unique_ptr<pipeline::ColourTest> test;
  HsvThresholds testThresholds;
  bool testHueWrap = false;

  const pipeline::ColourTest &colourTest(const HsvThresholds &t, bool hueWrap) {
    if (!test || !(testThresholds == t) || testHueWrap != hueWrap) {
      test = std::make_unique<pipeline::ColourTest>(t, hueWrap);
      testThresholds = t, testHueWrap = hueWrap;
    }
    return *test;
  }

  bool momentsKnown = false;
  MaskMoments moments;
  cv::Mat lastMask;  // the mask whose moments are still to be taken

  // For frames the row-wise path does not take: the pipeline of whole-image OpenCV calls.
  cv::Size mapSize;
  cv::Mat map1, map2, hsv, wrapPart, scratch;
};

void cleanWithOpenCv(const cv::Mat &element, cv::Mat &mask, cv::Mat &scratch) {
  // Opening (erode, dilate) removes specks smaller than the element, then closing (dilate, erode)
  // fills holes smaller than it. A scratch image avoids the copy an in-place call makes.
  const cv::Point centre(-1, -1);
  const cv::Scalar border = cv::morphologyDefaultBorderValue();
  cv::erode(mask, scratch, element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(scratch, mask, element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(mask, scratch, element, centre, 1, cv::BORDER_CONSTANT, border);
  cv::erode(scratch, mask, element, centre, 1, cv::BORDER_CONSTANT, border);
}

struct Lens {
  const cv::Mat &cameraMatrix, &distCoeffs;
};

// Frames of other kinds take whole-image OpenCV calls (which also raise OpenCV's errors for frames
// no step can handle).
void processWholeImages(Buffers &b, cv::Mat &frame, const HsvThresholds &t, bool hueWrap, const Lens *lens,
                        const cv::Mat &element, cv::Mat &mask) {
  if (lens != nullptr) {
    if (frame.size() != b.mapSize) {
      cv::initUndistortRectifyMap(lens->cameraMatrix, lens->distCoeffs, cv::noArray(), lens->cameraMatrix, frame.size(),
                                  CV_16SC2, b.map1, b.map2);
      b.mapSize = frame.size();
    }
    cv::remap(frame, b.undistorted, b.map1, b.map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    b.undistorted.copyTo(frame);
  }
  cv::cvtColor(frame, b.hsv, cv::COLOR_BGR2HSV);
  if (hueWrap && t.lowH > t.highH) {
    cv::inRange(b.hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(179, t.highS, t.highV), mask);
    cv::inRange(b.hsv, cv::Scalar(0, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), b.wrapPart);
    cv::bitwise_or(mask, b.wrapPart, mask);
  } else {
    cv::inRange(b.hsv, cv::Scalar(t.lowH, t.lowS, t.lowV), cv::Scalar(t.highH, t.highS, t.highV), mask);
  }
  cleanWithOpenCv(element, mask, b.scratch);
}

// Two parallel phases: each row is undistorted and classified into a bit row while it is in the cache;
// then each stripe of rows is cleaned on bit rows, unpacked into the mask and summed for the moments.
void processRows(Buffers &b, cv::Mat &frame, const HsvThresholds &t, bool hueWrap, const Lens *lens,
                 const cv::Mat &element, cv::Mat &mask) {
  const cv::Size size = frame.size();
  if (lens != nullptr) {
    if (!b.lensValid || !b.lens.fits(frame)) {
      b.lens = pipeline::LensRemap(lens->cameraMatrix, lens->distCoeffs, size, frame.step[0]);
      b.lensValid = true;
    }
    b.undistorted.create(size, CV_8UC3);
  }
  b.first.create(size);
  mask.create(size, CV_8UC1);

  const int threads = std::max(1, cv::getNumThreads());
  const pipeline::ColourTest &test = b.colourTest(t, hueWrap);
  const bool bitClean = b.cleans && b.bitMorphology;
  const int rowStripes = std::min(size.height, 4 * threads);
  forStripes(rowStripes, [&](int i) {
    const auto [y0, y1] = stripeRows(i, rowStripes, size.height);
    for (int y = y0; y < y1; ++y) {
      const uint8_t *pixels = frame.ptr<uint8_t>(y);
      if (lens != nullptr) {
        uint8_t *undistortedRow = b.undistorted.ptr<uint8_t>(y);
        b.lens.remapRow(frame, y, undistortedRow);
        pixels = undistortedRow;
      }
      test.classifyRow(pixels, size.width, b.first.row(y));
      b.first.setBorder(y, bitClean);  // an erosion comes next, or the unpacking
    }
  });

  // Each stripe cleans its rows from the classified rows around them: every operation widens the rows
  // it needs by the element's reach, so the first one works on the stripe plus three reaches each way.
  // Twice as many stripes as threads let the others take over the work of a thread that is held up,
  // for a little more work on the halos.
  const int stripes = std::max(1, std::min(size.height / 16, 2 * threads));
  const int up = b.morphology.reachUp(), down = b.morphology.reachDown();
  b.stripeSums.assign(static_cast<size_t>(stripes), PixelSums{});
  forStripes(stripes, [&](int i) {
    // Plain variables: the lambdas below capture them, which C++17 does not allow for structured bindings.
    const std::pair<int, int> rows = stripeRows(i, stripes, size.height);
    const int y0 = rows.first, y1 = rows.second;
    const BitMask *cleaned = &b.first;
    if (bitClean) {
      thread_local BitMask even, odd;
      const auto from = [&](int k) { return std::max(0, y0 - k * up); };
      const auto to = [&](int k) { return std::min(size.height, y1 + k * down); };
      even.createWindow(size, from(3), to(3) - from(3));
      odd.createWindow(size, from(2), to(2) - from(2));
      // Opening then closing; each operation leaves the border the next one needs.
      b.morphology.apply(MorphOp::erode, b.first, even, from(3), to(3), false);
      b.morphology.apply(MorphOp::dilate, even, odd, from(2), to(2), false);
      b.morphology.apply(MorphOp::dilate, odd, even, from(1), to(1), true);
      b.morphology.apply(MorphOp::erode, even, odd, y0, y1, false);
      cleaned = &odd;
    }
    PixelSums sums;
    for (int y = y0; y < y1; ++y) sums += pipeline::unpackRow(*cleaned, y, mask.ptr<uint8_t>(y));
    b.stripeSums[static_cast<size_t>(i)] = sums;
  });

  if (b.cleans && !bitClean) {
    cleanWithOpenCv(element, mask, b.scratch);
  } else {
    PixelSums total;
    for (const PixelSums &s : b.stripeSums) total += s;
    // Exact: the sums stay far below 2^53.
    b.moments = MaskMoments{255.0 * static_cast<double>(total.count), 255.0 * static_cast<double>(total.sumX),
                            255.0 * static_cast<double>(total.sumY)};
    b.momentsKnown = true;
  }

  if (lens != nullptr) {
    // Exchanging buffers saves a copy; when anyone else refers to the frame's pixels, they get the
    // undistorted picture written into them as before.
    if (solelyHeld(frame) && solelyHeld(b.undistorted))
      std::swap(frame, b.undistorted);
    else
      b.undistorted.copyTo(frame);
  }
}

}  // namespace

struct MaskPipeline::Work : Buffers {
  using Buffers::Buffers;
};

MaskPipeline::MaskPipeline(int elementSize, bool hueWrap)
    : m_element(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(elementSize, elementSize))),
      m_bHueWrap(hueWrap),
      m_pWork(std::make_unique<Work>(m_element)) {}

MaskPipeline::~MaskPipeline() = default;
MaskPipeline::MaskPipeline(MaskPipeline &&) noexcept = default;
MaskPipeline &MaskPipeline::operator=(MaskPipeline &&) noexcept = default;

void MaskPipeline::setIntrinsics(const cv::Mat &cameraMatrix, const cv::Mat &distCoeffs) {
  m_cameraMatrix = cameraMatrix.clone();
  m_distCoeffs = distCoeffs.clone();
  m_pWork->lensValid = false;
  m_pWork->mapSize = cv::Size();
}

void MaskPipeline::process(cv::Mat &frame, const HsvThresholds &thresholds, bool undistort, cv::Mat &mask) {
  Buffers &b = *m_pWork;
  b.momentsKnown = false;
  b.lastMask.release();
  const Lens lens{m_cameraMatrix, m_distCoeffs};
  const Lens *use = undistort && hasIntrinsics() ? &lens : nullptr;
  if (rowPathTakes(frame))
    processRows(b, frame, thresholds, m_bHueWrap, use, m_element, mask);
  else
    processWholeImages(b, frame, thresholds, m_bHueWrap, use, m_element, mask);
  if (!b.momentsKnown) b.lastMask = mask;
}

MaskMoments MaskPipeline::moments() const {
  if (m_pWork->momentsKnown) return m_pWork->moments;
  if (m_pWork->lastMask.empty()) return MaskMoments{};
  const cv::Moments m = cv::moments(m_pWork->lastMask, false);
  return MaskMoments{m.m00, m.m10, m.m01};
}

}  // namespace camarm::vision
