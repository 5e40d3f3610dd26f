// SPDX-License-Identifier: Apache-2.0
// camarm._core: the compiled part of the camarm package (camarm/__init__.py presents it).
#include "bindings.hpp"
#include "camarm/version.hpp"

PYBIND11_MODULE(_core, m) {
  namespace python = camarm::python;
  m.doc() = "The compiled core of camarm; import camarm instead.";
  m.attr("__version__") = camarm::kVersion;
  auto params = m.def_submodule("params");
  python::defineParams(params);
  auto vision = m.def_submodule("vision");
  python::defineVision(vision);
  auto servo = m.def_submodule("servo");
  python::defineServo(servo);
  auto sim = m.def_submodule("sim");
  python::defineSim(sim);
}
