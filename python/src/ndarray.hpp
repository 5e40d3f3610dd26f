// SPDX-License-Identifier: Apache-2.0
// Matrices between OpenCV and numpy: a cv::Mat becomes an array of its own element type that owns the
// matrix's buffer (no copy), and an array becomes a matrix of the same element type (a copy, since the
// caller may change the array later).
#ifndef CAMARM_PYTHON_SRC_NDARRAY_HPP
#define CAMARM_PYTHON_SRC_NDARRAY_HPP

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include <opencv2/core.hpp>

namespace camarm::python {

namespace py = pybind11;

// A 2-D single-channel matrix as (rows, cols), an n-channel one as (rows, cols, n); None for an empty one.
py::object toArray(const cv::Mat &mat);

// None or an empty array: an empty matrix. A 1-D array of n becomes one row of n, (rows, cols) a
// single-channel matrix, (rows, cols, n) one of n channels. Other shapes are a ValueError, element types
// OpenCV has no matrix of a TypeError; both name `what` and what they got.
cv::Mat toMat(const py::handle &value, const std::string &what);

// Points as an (n, columns) float32 array, and back; anything else is a ValueError or TypeError naming
// `what`.
py::array_t<float> pointsToArray(const float *data, size_t count, int columns);
py::array_t<float, py::array::c_style | py::array::forcecast> pointArray(const py::handle &value, int columns,
                                                                         const std::string &what);

// "an array of shape (2, 3) and dtype float32", "a list", ...: what a refused argument was.
std::string describeValue(const py::handle &value);

}  // namespace camarm::python

#endif  // CAMARM_PYTHON_SRC_NDARRAY_HPP
