// SPDX-License-Identifier: Apache-2.0
// camarm.sim: the simulated servo chain on a pseudo-terminal, answering from a thread of its own (no
// Python runs there), so a ServoBus of the same process talks to it as to a USB adapter.
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "ndarray.hpp"

namespace camarm::python {
namespace {

using camarm::sim::Fault;

// Takes an int so that the range is tested before narrowing: 256 would otherwise become ID 0, and
// -1 would become 255.
uint8_t checkedId(int id) {
  if (id < 0 || id > 252) throw py::value_error("a servo ID is 0..252, not " + std::to_string(id));
  return static_cast<uint8_t>(id);
}

// A Fault, or its ServoSim name ("noreply", "crc", ...).
Fault faultOf(const py::handle &value) {
  // An enum value is taken as it is; only text goes through the name table.
  if (py::isinstance<Fault>(value)) return value.cast<Fault>();
  if (py::isinstance<py::str>(value)) {
    Fault fault = Fault::None;
    const std::string name = value.cast<std::string>();
    // The return value tells whether the name is known, and the fault comes back through the
    // reference. That keeps the valid name "none" apart from an unknown name, although both leave
    // Fault::None.
    if (camarm::sim::faultFromName(name, fault)) return fault;
    throw py::value_error("no fault '" + name +
                          "'; the faults: none, noreply, crc, otherid, stray, error, long, "
                          "delay, flood");
  }
  throw py::type_error("a fault is a camarm.sim.Fault or its name, not " + describeValue(value));
}

// Owns the simulator through a pointer so that close() can destroy it while the Python object
// lives on. Methods reach it through sim(), which turns use after close() into a ValueError.
class Sim {
 public:
  // Checks the protocol, rate and IDs before the simulator is created, then sets the rate and the
  // faults on it. If a fault entry is refused, the exception leaves the constructor and the
  // simulator already created is destroyed with m_pSim.
  Sim(double protocol, const std::vector<int> &ids, int baud, const py::object &faults) {
    if (protocol != 1.0 && protocol != 2.0)
      throw py::value_error("protocol must be 1.0 or 2.0, not " + std::to_string(protocol));
    if (baud < 0) throw py::value_error("baud must be 0 (any rate) or a rate in bit/s, not " + std::to_string(baud));
    std::vector<uint8_t> chain;
    chain.reserve(ids.size());
    for (int id : ids) chain.push_back(checkedId(id));
    m_pSim = std::make_unique<camarm::sim::ServoChainSim>(static_cast<float>(protocol), chain);
    // The constructed object reports failure through ok() and not by throwing, so it is asked
    // before anything is set on it.
    if (!m_pSim->ok()) {
      // Sets the Python error first; error_already_set then picks it up and carries it to the
      // caller as an OSError.
      PyErr_SetString(PyExc_OSError, "no pseudo-terminal could be opened");
      throw py::error_already_set();
    }
    m_pSim->setBaudRate(baud);
    // None, the default, leaves the chain without configured faults.
    if (faults.is_none()) return;
    if (!py::isinstance<py::dict>(faults))
      throw py::type_error("faults must be a dict of ID: fault or ID: (fault, delay_ms), not " + describeValue(faults));
    // A tuple carries a delay and anything else is the fault itself with delay 0. So {2: ("delay",
    // 50), 3: "crc"} leads to setFault(2, "delay", 50) and setFault(3, "crc", 0). Entries are
    // applied one by one, and the first bad one ends the construction.
    for (const auto &item : faults.cast<py::dict>()) {
      const int id = item.first.cast<int>();
      if (py::isinstance<py::tuple>(item.second)) {
        const auto pair = item.second.cast<py::tuple>();
        // Tested before pair[0] and pair[1] are read, so a tuple of the wrong length gets this
        // message instead of an index error.
        if (pair.size() != 2) throw py::value_error("a fault with a delay is (fault, delay_ms)");
        setFault(id, pair[0], pair[1].cast<int>());
      } else {
        setFault(id, item.second, 0);
      }
    }
  }

  const std::string &device() const { return sim().devicePath(); }
  std::vector<uint8_t> ids() const { return sim().ids(); }
  // The ID arrives as an int and gets the ValueError of checkedId(), while an address outside 16
  // bits is already refused by pybind11's argument conversion with a TypeError.
  uint16_t registerValue(int id, uint16_t address) const { return sim().registerValue(checkedId(id), address); }
  void setRegisterValue(int id, uint16_t address, uint16_t value) {
    sim().setRegisterValue(checkedId(id), address, value);
  }
  // Used by the constructor and by set_fault from Python, so entries of the faults dict and later
  // changes pass the same checks.
  void setFault(int id, const py::handle &fault, int delayMs) {
    if (delayMs < 0) throw py::value_error("delay_ms must not be negative");
    sim().setFault(checkedId(id), faultOf(fault), delayMs);
  }
  void setMotionStep(uint16_t step) { sim().setMotionStep(step); }
  void setBaudRate(int baud) { sim().setBaudRate(baud); }
  void setEcho(bool on) { sim().setEcho(on); }
  // Returns the list by value, so a later clear_received() does not alter what Python already
  // holds.
  std::vector<camarm::sim::Instruction> received() const { return sim().received(); }
  void clearReceived() { sim().clearReceived(); }

  // Destroys the simulator with the GIL released, so that other Python threads can run meanwhile.
  // Resetting an empty pointer does nothing, which allows a second close() or a close() inside a
  // with block.
  void close() {
    py::gil_scoped_release released;
    m_pSim.reset();
  }

 private:
  // The one place that tests for a closed chain, so new methods should go through it and not
  // through m_pSim. It can give a non-const reference from a const method because a unique_ptr
  // does not pass its constness on to its target.
  camarm::sim::ServoChainSim &sim() const {
    if (!m_pSim) throw py::value_error("the simulated chain is closed");
    return *m_pSim;
  }

  // Empty after close(), and in the constructor until the checks on protocol, rate and IDs have
  // passed.
  std::unique_ptr<camarm::sim::ServoChainSim> m_pSim;
};

}  // namespace

void defineSim(py::module_ &m) {
  m.doc() = "A simulated servo chain on a pseudo-terminal, to run ServoBus and scan without hardware.";

  // The registration is also what lets faultOf() recognise a Fault passed from Python, since
  // isinstance looks the C++ type up among the registered ones.
  py::enum_<Fault>(m, "Fault", "Misbehaviour of one servo, on every reply until changed.")
      .value("NONE", Fault::None)
      .value("NO_REPLY", Fault::NoReply)
      .value("BAD_CHECKSUM", Fault::BadChecksum)
      .value("OTHER_ID_FIRST", Fault::OtherIdFirst)
      .value("STRAY_BYTES_FIRST", Fault::StrayBytesFirst)
      .value("ERROR_BYTE", Fault::ErrorByte)
      .value("LONG_OTHER_ID_PACKET", Fault::LongOtherIdPacket)
      .value("DELAY", Fault::Delay)
      .value("FLOOD", Fault::Flood);

  // No constructor is bound, so Python code gets these records from received() and cannot make its
  // own.
  py::class_<camarm::sim::Instruction>(m, "Instruction", "One instruction packet the chain received.")
      .def_readonly("id", &camarm::sim::Instruction::id)
      .def_readonly("instruction", &camarm::sim::Instruction::instruction)
      .def_readonly("address", &camarm::sim::Instruction::address)
      .def_property_readonly("data",
                             [](const camarm::sim::Instruction &i) {
                               // Copies the data into a new bytes object at each access. The
                               // length is passed along, so zero bytes inside the data do not cut
                               // it short.
                               return py::bytes(reinterpret_cast<const char *>(i.data.data()), i.data.size());
                             })
      .def("__repr__", [](const camarm::sim::Instruction &i) {
        return "Instruction(id=" + std::to_string(i.id) + ", instruction=" + std::to_string(i.instruction) +
               ", address=" + std::to_string(i.address) + ", data=" +
               py::repr(py::bytes(reinterpret_cast<const char *>(i.data.data()), i.data.size())).cast<std::string>() +
               ")";
      });

  // The chain exists as soon as the constructor returns, so __enter__ has nothing to start and
  // only hands back the same object; __exit__ closes it, also after an exception in the with body.
  py::class_<Sim>(m, "ServoSim",
                  "Servos with the robot's control table behind a pseudo-terminal: open `device` with ServoBus or "
                  "scan. A with block (or close()) stops it.")
      .def(py::init<double, const std::vector<int> &, int, const py::object &>(), py::arg("protocol") = 2.0,
           py::arg("ids") = std::vector<int>{1, 2, 3}, py::arg("baud") = 0, py::arg("faults") = py::none(),
           "baud: answer only while the client's port is at that rate (0: at any). faults: {id: fault} or "
           "{id: (fault, delay_ms)}, a fault being a Fault or its name (noreply, crc, otherid, stray, error, "
           "long, delay, flood, none).")
      .def_property_readonly("device", &Sim::device, "The pseudo-terminal's path.")
      .def("ids", &Sim::ids, "The servos' current IDs, ascending.")
      .def("register", &Sim::registerValue, py::arg("id"), py::arg("address"))
      .def("set_register", &Sim::setRegisterValue, py::arg("id"), py::arg("address"), py::arg("value"))
      .def("set_fault", &Sim::setFault, py::arg("id"), py::arg("fault"), py::arg("delay_ms") = 0)
      .def("set_motion_step", &Sim::setMotionStep, py::arg("step"),
           "0: present position jumps to the goal; n: moves by at most n per read.")
      .def("set_baud_rate", &Sim::setBaudRate, py::arg("baud"))
      .def("set_echo", &Sim::setEcho, py::arg("on"))
      .def("received", &Sim::received, "The latest instructions received, in arrival order.")
      .def("clear_received", &Sim::clearReceived)
      .def("close", &Sim::close)
      .def(
          "__enter__", [](Sim &sim) -> Sim & { return sim; }, py::return_value_policy::reference)
      .def("__exit__", [](Sim &sim, const py::args &) { sim.close(); });
}

}  // namespace camarm::python
