// SPDX-License-Identifier: Apache-2.0
#include "ndarray.hpp"

#include <cstring>
#include <vector>

namespace camarm::python {
namespace {

struct ElementType {
  int depth;
  char kind;  // numpy's dtype kind: 'u', 'i', 'f'
  py::ssize_t itemSize;
};

// The one table both directions search, so a type added here works for arrays and matrices alike.
// There is no 64-bit integer row: an int64 array is refused, not narrowed.
constexpr ElementType kElementTypes[] = {
    {CV_8U, 'u', 1},  {CV_8S, 'i', 1},  {CV_16U, 'u', 2}, {CV_16S, 'i', 2},
    {CV_32S, 'i', 4}, {CV_32F, 'f', 4}, {CV_64F, 'f', 8}, {CV_16F, 'f', 2},
};

py::dtype dtypeOfDepth(int depth) {
  for (const ElementType &type : kElementTypes) {
    // Kind and item size form numpy's type string, for example 'f' and 4 give "f4", which is
    // float32.
    if (type.depth == depth) return py::dtype(std::string(1, type.kind) + std::to_string(type.itemSize));
  }
  throw py::type_error("a matrix of an element type numpy has no dtype for (OpenCV depth " + std::to_string(depth) +
                       ")");
}

int depthOfDtype(const py::dtype &dtype, const std::string &what) {
  // An array in foreign byte order has the same kind and item size as a native one, so without
  // this test its bytes would be copied into the matrix unswapped.
  const bool native = dtype.attr("isnative").cast<bool>();
  for (const ElementType &type : kElementTypes) {
    if (native && dtype.kind() == type.kind && dtype.itemsize() == type.itemSize) return type.depth;
  }
  throw py::type_error(what +
                       " must have an element type OpenCV has matrices of (uint8, int8, uint16, int16, int32, "
                       "float16, float32, float64 in native byte order), not " +
                       py::str(py::handle(dtype)).cast<std::string>());
}

std::string shapeText(const py::array &array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(array.shape(i));
  }
  // A single dimension is written as Python writes a one-element tuple, "(5,)".
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Owns the matrix whose buffer an array shows.
py::capsule owning(const cv::Mat &mat) {
  // Copying a cv::Mat copies the header and shares the reference-counted buffer. The capsule's
  // deleter drops that reference when numpy releases the array's base object.
  return py::capsule(new cv::Mat(mat), [](void *held) { delete static_cast<cv::Mat *>(held); });
}

}  // namespace

std::string describeValue(const py::handle &value) {
  if (py::isinstance<py::array>(value)) {
    const auto array = py::reinterpret_borrow<py::array>(value);
    return "an array of shape " + shapeText(array) + " and dtype " +
           py::str(py::handle(array.dtype())).cast<std::string>();
  }
  if (value.is_none()) return "None";
  return "a value of type " + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

py::object toArray(const cv::Mat &mat) {
  if (mat.empty()) return py::none();
  std::vector<py::ssize_t> shape, strides;
  for (int i = 0; i < mat.dims; ++i) {
    shape.push_back(mat.size[i]);
    // The steps are taken from the matrix and not computed from its shape, so rows with padding,
    // as in a view of a larger matrix, are still addressed correctly.
    strides.push_back(static_cast<py::ssize_t>(mat.step[i]));
  }
  // Channels become a last axis. A continuous 480x640 CV_8UC3 matrix gets shape (480, 640, 3) and
  // strides (1920, 3, 1).
  if (mat.channels() > 1) {
    shape.push_back(mat.channels());
    strides.push_back(static_cast<py::ssize_t>(mat.elemSize1()));
  }
  // Passing the capsule as base is what makes pybind11 wrap the buffer; without a base it would
  // copy the data.
  return py::array(dtypeOfDepth(mat.depth()), shape, strides, mat.data, owning(mat));
}

cv::Mat toMat(const py::handle &value, const std::string &what) {
  if (value.is_none()) return cv::Mat();
  if (!py::isinstance<py::array>(value))
    throw py::type_error(what + " must be a numpy array or None, not " + describeValue(value));
  const auto given = py::reinterpret_borrow<py::array>(value);
  const int depth = depthOfDtype(given.dtype(), what);
  // Tested after the element type and before the shape, so an empty array of an unsupported type
  // is still refused, while one with any number of dimensions is accepted.
  if (given.size() == 0) return cv::Mat();
  // Gives a row-major, gap-free array, copying when a slice or a transposed view is passed; the
  // single memcpy below depends on it.
  const auto array = py::array::ensure(given, py::array::c_style);
  int rows = 0, cols = 0, channels = 1;
  switch (array.ndim()) {
    case 1:
      rows = 1, cols = static_cast<int>(array.shape(0));
      break;
    case 2:
      rows = static_cast<int>(array.shape(0)), cols = static_cast<int>(array.shape(1));
      break;
    case 3:
      rows = static_cast<int>(array.shape(0)), cols = static_cast<int>(array.shape(1));
      channels = static_cast<int>(array.shape(2));
      if (channels <= CV_CN_MAX) break;
      // More channels than OpenCV allows are refused with the same error as a wrong number of
      // dimensions. A 0-dimensional array also ends here.
      [[fallthrough]];
    default:
      throw py::value_error(what + " must be 1-D, 2-D or (rows, cols, channels), not " + describeValue(value));
  }
  cv::Mat mat(rows, cols, CV_MAKETYPE(depth, channels));
  // The matrix was just allocated and is therefore continuous, so one copy covers all rows.
  std::memcpy(mat.data, array.data(), mat.total() * mat.elemSize());
  return mat;
}

py::array_t<float> pointsToArray(const float *data, size_t count, int columns) {
  py::array_t<float> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(columns)});
  // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes;
  // the result is then an array of shape (0, columns).
  if (count > 0) std::memcpy(array.mutable_data(), data, count * static_cast<size_t>(columns) * sizeof(float));
  return array;
}

py::array_t<float, py::array::c_style | py::array::forcecast> pointArray(const py::handle &value, int columns,
                                                                         const std::string &what) {
  if (!py::isinstance<py::array>(value))
    throw py::type_error(what + " must be a numpy array of shape (n, " + std::to_string(columns) + "), not " +
                         describeValue(value));
  const auto given = py::reinterpret_borrow<py::array>(value);
  // Checked on the array as given, because the forced cast at the end would also convert booleans
  // or complex numbers.
  if (given.dtype().kind() != 'f' && given.dtype().kind() != 'i' && given.dtype().kind() != 'u')
    throw py::type_error(what + " must hold numbers, not " + describeValue(value));
  if (given.ndim() != 2 || given.shape(1) != columns)
    throw py::value_error(what + " must have shape (n, " + std::to_string(columns) + "), not " + describeValue(value));
  // Converts to packed float32 where needed, so float64 input is rounded. Callers can then read
  // the rows as consecutive groups of `columns` floats.
  return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(given);
}

}  // namespace camarm::python
