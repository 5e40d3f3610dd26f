// SPDX-License-Identifier: Apache-2.0
#include "errors.hpp"

#include "path.hpp"

#include <system_error>

namespace camarm::python {

py::object errorClass(const char *name) {
  return py::module_::import("camarm._errors").attr(name);
}

// The error indicator must be set before the throw, because error_already_set takes the pending
// Python error over when it is constructed.
void raise(const py::object &instance) {
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

int errnoOfReason(const std::string &reason) {
  // The file layer keeps the system's text, not its number; the text names one errno value.
  constexpr int kHighestErrno = 200;
  for (int error = 1; error <= kHighestErrno; ++error) {
    const std::string text = std::error_code(error, std::generic_category()).message();
    if (reason == text) return error;
    // Matches a reason such as "board.yml: No such file or directory", which ends in the text of
    // errno 2. The length test comes first so that the start position handed to compare cannot
    // wrap below zero.
    if (reason.size() > text.size() + 2 &&
        reason.compare(reason.size() - text.size() - 2, std::string::npos, ": " + text) == 0)
      return error;
  }
  return 0;
}

void raiseParamFileError(const std::string &path, const camarm::FileResult &result) {
  using Status = camarm::FileResult::Status;
  const py::object cls = errorClass("ParamFileError");
  py::object key = py::none(), error = py::none();
  const char *kind = "open";
  switch (result.status) {
    case Status::CannotOpen:
      // With no matching errno the exception's error argument stays None instead of 0.
      if (const int number = errnoOfReason(result.reason); number != 0) error = py::int_(number);
      break;
    case Status::CannotParse:
      kind = "parse";
      break;
    case Status::UnusableContent:
      kind = "content";
      // Only refused content passes a key on; for the other kinds it stays None.
      key = py::str(result.key);
      break;
    case Status::Done:
      throw std::logic_error("raiseParamFileError on a file that did not fail");
  }
  raise(cls(pathText(path), kind, messageText(result.reason), key, error));
}

}  // namespace camarm::python
