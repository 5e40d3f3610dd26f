// SPDX-License-Identifier: Apache-2.0
// The submodules of camarm._core, each defined in its own file.
#ifndef CAMARM_PYTHON_SRC_BINDINGS_HPP
#define CAMARM_PYTHON_SRC_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace camarm::python {

namespace py = pybind11;

void defineParams(py::module_ &m);
void defineVision(py::module_ &m);
void defineServo(py::module_ &m);
void defineSim(py::module_ &m);

}  // namespace camarm::python

#endif  // CAMARM_PYTHON_SRC_BINDINGS_HPP
