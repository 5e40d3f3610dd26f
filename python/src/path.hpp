// SPDX-License-Identifier: Apache-2.0
// A file system path argument: str, bytes or any os.PathLike (pathlib.Path), as the open() of Python
// takes it, passed on as the bytes os.fsencode gives, so that no name is changed on the way.
#ifndef CAMARM_PYTHON_SRC_PATH_HPP
#define CAMARM_PYTHON_SRC_PATH_HPP

#include <pybind11/pybind11.h>

#include <string>

namespace camarm::python {

struct FsPath {
  std::string value;
};

// A message that may hold a path: UTF-8, with the bytes of a name that is not kept as os.fsdecode keeps
// them.
inline pybind11::str messageText(const std::string &text) {
  return pybind11::reinterpret_steal<pybind11::str>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

// A path as Python shows file names: os.fsdecode of its bytes (a name that is not UTF-8 keeps its bytes).
inline pybind11::object pathText(const std::string &path) {
  return pybind11::module_::import("os").attr("fsdecode")(pybind11::bytes(path));
}

}  // namespace camarm::python

namespace pybind11::detail {

template <>
struct type_caster<camarm::python::FsPath> {
  PYBIND11_TYPE_CASTER(camarm::python::FsPath, const_name("os.PathLike"));

  bool load(handle source, bool) {
    if (!isinstance<str>(source) && !isinstance<bytes>(source) && !hasattr(source, "__fspath__")) return false;
    value.value = module_::import("os").attr("fsencode")(source).cast<std::string>();
    return true;
  }
};

}  // namespace pybind11::detail

#endif  // CAMARM_PYTHON_SRC_PATH_HPP
