// SPDX-License-Identifier: Apache-2.0
// camarm.vision: the colour mask pipeline on numpy frames. The frame's own memory is what the pipeline
// reads and undistorts into; the mask comes back as an array that owns the pipeline's matrix.
#include <pybind11/stl.h>

#include <mutex>
#include <string>

#include "bindings.hpp"
#include "camarm/vision/mask_pipeline.hpp"
#include "camarm/vision/parameter_files.hpp"
#include "ndarray.hpp"

namespace camarm::python {
namespace {

using camarm::vision::HsvThresholds;
using camarm::vision::MaskPipeline;

// One pipeline per object; the lock keeps two Python threads, which run it without the GIL, from
// sharing its buffers at once.
class Pipeline {
 public:
  // checked() sits in the initialiser of m_pipeline, so a bad size throws before a MaskPipeline is
  // built with it.
  Pipeline(int elementSize, bool hueWrap)
      : m_iElementSize(elementSize), m_bHueWrap(hueWrap), m_pipeline(checked(elementSize), hueWrap) {}

  void setIntrinsics(const py::handle &cameraMatrix, const py::handle &distortion) {
    const cv::Mat k = toMat(cameraMatrix, "camera_matrix");
    const cv::Mat d = toMat(distortion, "distortion");
    // An empty camera matrix skips this test, as it means switching undistortion off and not
    // setting new values.
    if (!k.empty() && !camarm::vision::usableIntrinsics(k, d))
      throw py::value_error(
          "set_intrinsics needs a 3x3 floating-point camera_matrix and none, 4, 5, 8, 12 or 14 "
          "floating-point distortion coefficients; got camera_matrix " +
          describeValue(cameraMatrix) + " and distortion " + describeValue(distortion));
    // Taken with the GIL held, so it may wait for a running frame. That wait ends because
    // process() holds the lock only while it has given up the GIL, and frees the lock before
    // asking for the GIL again.
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Without a camera matrix the distortion is dropped as well, whatever the caller passed for
    // it.
    m_pipeline.setIntrinsics(k, k.empty() ? cv::Mat() : d);
  }

  bool hasIntrinsics() const { return m_pipeline.hasIntrinsics(); }

  py::tuple process(const py::handle &frameValue, const py::handle &thresholdsValue, bool undistort) {
    // This handle holds a reference to the array, so its memory stays valid while the pipeline
    // runs without the GIL.
    const py::array frame = checkedFrame(frameValue);
    if (!py::isinstance<HsvThresholds>(thresholdsValue))
      throw py::type_error("thresholds must be a camarm.params.ColorThresholds, not " + describeValue(thresholdsValue));
    // A copy, so that another Python thread changing the thresholds object during the run does not
    // affect this frame.
    const HsvThresholds thresholds = thresholdsValue.cast<HsvThresholds>();
    // A read-only frame is refused only when undistortion would write to it; without intrinsics,
    // or with undistort=False, it is accepted.
    const bool writes = undistort && m_pipeline.hasIntrinsics();
    if (writes && !frame.writeable())
      throw py::value_error(
          "frame is read-only, and undistortion writes the undistorted picture into it; pass a "
          "writable copy or undistort=False");
    // cv::Mat takes only a non-const pointer, hence the cast. It gives no leave to write into a
    // read-only array, which is what the test above is for.
    auto *pixels = static_cast<uint8_t *>(const_cast<void *>(frame.data()));
    // Wraps the numpy memory without a copy: rows, columns, then the bytes from one row to the
    // next. A 480 x 640 frame has a row step of 640 x 3 = 1920.
    cv::Mat view(static_cast<int>(frame.shape(0)), static_cast<int>(frame.shape(1)), CV_8UC3, pixels,
                 static_cast<size_t>(frame.strides(0)));
    cv::Mat mask;
    camarm::vision::MaskMoments moments;
    {
      // Released before the lock is taken and regained after it is freed, the order
      // setIntrinsics() relies on.
      py::gil_scoped_release released;
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_pipeline.process(view, thresholds, undistort, mask);
      // The pipeline writes into a frame whose memory it does not hold; should it ever hand over its own
      // buffer instead, the caller's array still gets the picture.
      if (view.data != pixels)
        view.copyTo(cv::Mat(view.size(), CV_8UC3, pixels, static_cast<size_t>(frame.strides(0))));
      // Read under the same lock as process(), since after it another thread's frame could have
      // replaced the moments.
      moments = m_pipeline.moments();
    }
    py::object centre = py::none();
    // With no pixel set, m00 is 0 and the division has no meaning, so the centre stays None. Two
    // set pixels at (2, 5) and (3, 5) give m00 = 510, m10 = 1275 and m01 = 2550, hence 2.5 and 5,
    // returned as (2, 5).
    if (moments.m00 != 0.0)
      centre = py::make_tuple(static_cast<int>(moments.m10 / moments.m00), static_cast<int>(moments.m01 / moments.m00));
    return py::make_tuple(toArray(mask), centre, moments.m00);
  }

  std::string repr() const {
    return "MaskPipeline(element_size=" + std::to_string(m_iElementSize) +
           ", hue_wrap=" + (m_bHueWrap ? "True" : "False") + ")";
  }

 private:
  // Static because it runs while the object is still being constructed.
  static int checked(int elementSize) {
    if (elementSize < 1) throw py::value_error("element_size must be at least 1, not " + std::to_string(elementSize));
    return elementSize;
  }

  static py::array checkedFrame(const py::handle &value) {
    // A list is refused and not converted, because undistortion would then write into a temporary
    // copy that the caller never sees.
    if (!py::isinstance<py::array>(value))
      throw py::type_error("frame must be a numpy array (uint8, height x width x 3, BGR), not " + describeValue(value));
    auto frame = py::reinterpret_borrow<py::array>(value);
    // Kind 'u' with one byte per item is uint8 alone; bool and int8 arrays have the same item size
    // but another kind.
    if (frame.dtype().kind() != 'u' || frame.dtype().itemsize() != 1)
      throw py::type_error("frame must be a uint8 array (height x width x 3, BGR), not " + describeValue(value));
    // The number of dimensions is tested first, because shape(2) does not exist on a
    // two-dimensional array.
    if (frame.ndim() != 3 || frame.shape(2) != 3 || frame.shape(0) == 0 || frame.shape(1) == 0)
      throw py::value_error("frame must have shape (height, width, 3), BGR, not " + describeValue(value));
    // The view in process() is given only a row step and takes pixels and channels as adjacent. A
    // slice such as frame[:, ::2] leaves gaps between pixels and would be read wrongly.
    if (!(frame.flags() & py::array::c_style))
      throw py::value_error("frame must be C-contiguous (numpy.ascontiguousarray makes it so), not a strided view: " +
                            describeValue(value));
    return frame;
  }

  // This and the next field are kept only for repr(); the pipeline got both values at
  // construction, and changing them here would not reach it.
  int m_iElementSize;
  bool m_bHueWrap;
  std::mutex m_mutex;
  MaskPipeline m_pipeline;
};

}  // namespace

void defineVision(py::module_ &m) {
  m.doc() = "The colour mask pipeline of the vision tools.";
  // Element size and hue wrap are fixed at construction and no setter is bound, so another setting
  // needs another object.
  py::class_<Pipeline>(m, "MaskPipeline",
                       "Undistortion, HSV threshold and the morphological clean-up (opening, then closing with the "
                       "elliptic element) of one BGR frame, bit for bit as cv2.undistort, cv2.cvtColor, cv2.inRange, "
                       "cv2.erode, cv2.dilate, cv2.dilate, cv2.erode give.")
      .def(py::init<int, bool>(), py::arg("element_size") = 5, py::arg("hue_wrap") = false,
           "element_size: side of the box of the elliptic element (at least 1). hue_wrap: crossed hue bounds "
           "(low_h > high_h) select hue >= low_h or hue <= high_h.")
      .def("set_intrinsics", &Pipeline::setIntrinsics, py::arg("camera_matrix"), py::arg("distortion"),
           "The camera's intrinsics for undistortion; None switches undistortion off.")
      .def_property_readonly("has_intrinsics", &Pipeline::hasIntrinsics)
      .def("process", &Pipeline::process, py::arg("frame"), py::arg("thresholds"), py::arg("undistort") = true,
           "(mask, centre, area) of one frame: a uint8 array, height x width x 3, BGR, C-contiguous. With "
           "undistort and intrinsics set, the frame is undistorted in place. mask: uint8 (height, width), 255 "
           "where the colour passes; centre: (x, y) of the set pixels truncated toward zero, None when there "
           "are none; area: the mask's zeroth moment (255 per set pixel). Runs without the GIL.")
      .def("__repr__", &Pipeline::repr);
}

}  // namespace camarm::python
