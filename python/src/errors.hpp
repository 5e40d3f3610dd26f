// SPDX-License-Identifier: Apache-2.0
// Raising camarm's Python exceptions (camarm/_errors.py) from the bindings.
#ifndef CAMARM_PYTHON_SRC_ERRORS_HPP
#define CAMARM_PYTHON_SRC_ERRORS_HPP

#include <pybind11/pybind11.h>

#include <string>

#include "camarm/param_file.hpp"

namespace camarm::python {

namespace py = pybind11;

// The class `name` of camarm._errors.
py::object errorClass(const char *name);

// Raises `instance` as the Python exception it is.
[[noreturn]] void raise(const py::object &instance);

// ParamFileError for a failed read or save of `path`.
[[noreturn]] void raiseParamFileError(const std::string &path, const camarm::FileResult &result);

// The errno whose text is `reason` (or the end of it, after ": "), 0 when none is.
int errnoOfReason(const std::string &reason);

}  // namespace camarm::python

#endif  // CAMARM_PYTHON_SRC_ERRORS_HPP
