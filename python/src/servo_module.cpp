// SPDX-License-Identifier: Apache-2.0
// camarm.servo: ServoBus with Python lists and floats, its per-servo outcomes as camarm.ServoError, and
// ServoTool's scan. Every transaction runs without the GIL; ServoBus's log lines go to the logger
// "camarm.servo" once the call is back.
#include <pybind11/stl.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "camarm/ServoBus.hpp"
#include "command_line.hpp"
#include "errors.hpp"
#include "ndarray.hpp"
#include "path.hpp"
#include "scan.hpp"
#include "servo_link.hpp"

namespace camarm::python {
namespace {

// Serves as the length of a joint vector in threeOf() and as the highest servo ID in transact(),
// which only agree because the IDs run from 1 without gaps.
constexpr int kServoCount = 3;

// Shared by the Bus constructor and scan(), so both refuse the same values. The exact comparison
// is sound because 1.0 and 2.0 have exact binary forms, so the cast to float loses nothing; NaN
// equals neither and is refused.
float checkedProtocol(double protocol) {
  if (protocol != 1.0 && protocol != 2.0)
    throw py::value_error("protocol must be 1.0 or 2.0, not " + std::to_string(protocol));
  return static_cast<float>(protocol);
}

// A sequence of exactly three numbers (not a string), for a joint vector.
py::sequence threeOf(const py::handle &value, const char *what) {
  // Strings and bytes count as sequences in Python too, so they are excluded by type: b"abc" has
  // three elements that read as the integers 97, 98 and 99 and would otherwise pass as commands.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
    throw py::type_error(std::string(what) + " must be a sequence of 3 numbers, not " + describeValue(value));
  // Borrowing takes a reference of its own, so the returned sequence keeps the caller's object
  // alive while the elements are read.
  auto sequence = py::reinterpret_borrow<py::sequence>(value);
  if (sequence.size() != kServoCount)
    throw py::value_error(std::string(what) + " must have 3 elements (IDs 1, 2, 3), not " +
                          std::to_string(sequence.size()));
  return sequence;
}

// Gives the float vector that selects the ServoBus overloads working in angles and velocities,
// where commandsOf() selects those working in raw commands.
std::vector<float> floatsOf(const py::handle &value, const char *what) {
  std::vector<float> floats;
  for (const py::handle item : threeOf(value, what)) {
    // The test comes before the conversion because py::float_ also parses text: the string "1.5"
    // would become 1.5. Objects with __index__ or __float__ pass, and so does a bool, being an int
    // in Python; commandsOf() refuses it.
    if (!PyFloat_Check(item.ptr()) && !PyLong_Check(item.ptr()) && !PyIndex_Check(item.ptr()) &&
        !py::hasattr(item, "__float__"))
      throw py::type_error(std::string(what) + " must hold numbers, not " + describeValue(item));
    // Python converts to double first, and the value is then narrowed to float. An exception
    // raised by the element's own __float__ passes through to the caller.
    floats.push_back(static_cast<float>(py::float_(py::reinterpret_borrow<py::object>(item)).cast<double>()));
  }
  return floats;
}

// Works as floatsOf() does but takes integers only, since a raw command has no fraction to round.
std::vector<unsigned short> commandsOf(const py::handle &value, const char *what) {
  std::vector<unsigned short> commands;
  for (const py::handle item : threeOf(value, what)) {
    // Requiring __index__ keeps 512.0 from being truncated unnoticed. A bool has __index__ as
    // well, hence the separate test.
    if (!PyIndex_Check(item.ptr()) || PyBool_Check(item.ptr()))
      throw py::type_error(std::string(what) + " must hold integers, not " + describeValue(item));
    // PyNumber_Index returns a new reference, so it is stolen rather than borrowed. The wide type
    // lets the range test see the value before it is narrowed.
    const long long command = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr())).cast<long long>();
    // Only the width of the element type is tested: 1024 passes and goes on to ServoBus, while
    // 65536 is refused because the cast below would turn it into 0.
    if (command < 0 || command > 0xFFFF)
      throw py::value_error(std::string(what) + " must hold 16-bit commands (0..65535), not " +
                            std::to_string(command));
    commands.push_back(static_cast<unsigned short>(command));
  }
  return commands;
}

// Gives 0 for a problem without a matching error number, which raisePortError() takes as the sign
// to raise with the message alone.
int errnoOfProblem(camarm::PortOpenProblem problem) {
  switch (problem) {
    case camarm::PortOpenProblem::DoesNotExist:
      return ENOENT;
    case camarm::PortOpenProblem::PermissionDenied:
      return EACCES;
    case camarm::PortOpenProblem::Busy:
      return EBUSY;
    case camarm::PortOpenProblem::NotASerialDevice:
      return ENOTTY;
    default:
      return 0;
  }
}

// Builds Python objects, so the GIL must be held. With an error number the exception gets number,
// message and file name, in the argument order of OSError; with 0 it gets only the message.
[[noreturn]] void raisePortError(int error, const std::string &reason, const std::string &device) {
  const py::object cls = errorClass("PortError");
  raise(error != 0 ? cls(error, messageText(reason), pathText(device)) : cls(messageText(reason)));
}

// Methods check and convert their arguments with the GIL held, run the bus call through
// withoutGil(), and build Python results or exceptions once the GIL is back. The mutex covers
// m_bus and m_log, while m_bOpen is read and written under the GIL alone. A thread holding the
// mutex must never wait for the GIL, because lastResult() waits for the mutex with the GIL held.
class Bus {
 public:
  // Only configures the bus; the port is first touched in open(). Bad arguments throw before any
  // setting reaches m_bus.
  Bus(const FsPath &device, double protocol, int baud) : m_sDevice(device.value), m_iBaud(baud) {
    const float version = checkedProtocol(protocol);
    if (baud <= 0) throw py::value_error("baud must be a positive rate in bit/s, not " + std::to_string(baud));
    // From here on the bus writes its lines into m_log, which withoutGil() reads and empties after
    // each call.
    m_bus.setLogStream(m_log);
    m_bus.setDeviceName(m_sDevice);
    m_bus.setProtocolVersion(version);
  }

  // Calling it on an open bus does nothing. The flag is set only once the port is open and the
  // rate accepted, so after a failure the object still counts as closed and open() can be tried
  // again.
  void open() {
    if (m_bOpen) return;
    bool opened = false, rated = false;
    camarm::PortOpenDiagnosis diagnosis;
    // The lambda only records what happened, as no Python exception may be raised without the GIL.
    // Forwarding comes before the checks below, so the log lines appear even when an exception
    // follows.
    forwardLog(withoutGil([&] {
      opened = m_bus.openPort();
      // Diagnosed under the same lock as the failed attempt, so that no other thread's bus call
      // comes between them.
      if (!opened) diagnosis = m_bus.diagnoseOpenFailure();
      if (opened) rated = m_bus.setBaudRate(m_iBaud);
      // A port that opened but refused the rate has to be closed here: m_bOpen stays false, and
      // close() would return without touching it.
      if (opened && !rated) m_bus.closePort();
    }));
    if (!opened) {
      // An empty reason is replaced by a general text, so the exception always names the device.
      const std::string reason = diagnosis.reason.empty() ? m_sDevice + ": the port does not open" : diagnosis.reason;
      raisePortError(errnoOfProblem(diagnosis.problem), reason, m_sDevice);
    }
    if (!rated) raisePortError(0, m_sDevice + " does not take " + std::to_string(m_iBaud) + " bit/s", m_sDevice);
    m_bOpen = true;
  }

  // Does nothing on a bus that is not open, so an explicit close() inside a with block can be
  // followed by the one from __exit__.
  void close() {
    if (!m_bOpen) return;
    const std::string log = withoutGil([&] { m_bus.closePort(); });
    // Cleared before the log is forwarded, because forwardLog() calls into Python and may throw;
    // the object then already counts as closed.
    m_bOpen = false;
    forwardLog(log);
  }

  bool isOpen() const { return m_bOpen; }

  // The vector's element type picks the ServoBus overload, float for angles here and unsigned
  // short for commands below. When a servo fails, transact() throws and a partly filled vector is
  // never returned.
  std::vector<float> readPositions() {
    std::vector<float> angles;
    transact("read_current_joint_position", [&] { return m_bus.readCurrentJointPosition(angles); });
    return angles;
  }
  std::vector<unsigned short> readPositionCommands() {
    std::vector<unsigned short> commands;
    transact("read_current_joint_position_cmds", [&] { return m_bus.readCurrentJointPosition(commands); });
    return commands;
  }
  void sendPositions(const py::handle &angles) {
    // Converted before transact() runs, so a bad list raises its TypeError or ValueError with
    // nothing sent, even on a closed bus.
    std::vector<float> values = floatsOf(angles, "angles");
    transact("send_target_joint_position", [&] { return m_bus.sendTargetJointPosition(values); });
  }
  void sendPositionCommands(const py::handle &commands) {
    std::vector<unsigned short> values = commandsOf(commands, "commands");
    transact("send_target_joint_position_cmds", [&] { return m_bus.sendTargetJointPosition(values); });
  }
  void sendVelocities(const py::handle &velocities) {
    std::vector<float> values = floatsOf(velocities, "velocities");
    transact("send_target_joint_velocity", [&] { return m_bus.sendTargetJointVelocity(values); });
  }
  void sendVelocityCommands(const py::handle &commands) {
    std::vector<unsigned short> values = commandsOf(commands, "commands");
    transact("send_target_joint_velocity_cmds", [&] { return m_bus.sendTargetJointVelocity(values); });
  }
  void enableTorque(bool on) {
    transact("enable_torque", [&] { return m_bus.enableTorque(on); });
  }
  void setControlMode(int mode) {
    // The mode is not checked here; a false result from ServoBus is what transact() turns into an
    // exception.
    transact("set_control_mode", [&] { return m_bus.setControlMode(mode); });
  }

  // Sync operations (one instruction for all three servos) take their place here, beside the per-servo
  // forms, each through transact() so that their outcomes raise as the others do.

  int angleToCommand(float angle) const { return m_bus.convertAngleToJointCmd(angle); }
  float commandToAngle(int command) const { return m_bus.convertJointCmdToAngle(command); }
  int velocityToCommand(float velocity) const { return m_bus.convertJointVelocityToJointCmd(velocity); }

  py::object lastResult(int id) {
    Outcome outcome;
    {
      // Under the GIL: a transaction holds the lock only while it has released the GIL, so this waits
      // at most for that transaction's end.
      const std::lock_guard<std::mutex> lock(m_mutex);
      outcome = outcomeOf(id);
    }
    // Built after the lock is released. Calling Python can hand the GIL to another thread; if that
    // thread then waited for the mutex in lastResult(), neither could go on.
    return failureRecord(outcome);
  }

  std::string repr() const {
    // Python's own repr quotes and escapes the path, giving for example ServoBus('/dev/ttyUSB0',
    // baud=1000000, closed).
    return "ServoBus(" + py::repr(pathText(m_sDevice)).cast<std::string>() + ", baud=" + std::to_string(m_iBaud) +
           (m_bOpen ? ", open)" : ", closed)");
  }

 private:
  // Runs one joint operation without the GIL, forwards its log lines, and raises ServoError naming every
  // servo that did not succeed.
  template <typename Operation>
  void transact(const char *name, Operation operation) {
    if (!m_bOpen)
      throw py::value_error(std::string(name) + " on a closed ServoBus: open() it first, or use it in a with block");
    bool succeeded = false;
    std::vector<Outcome> failed;
    forwardLog(withoutGil([&] {
      succeeded = operation();
      // The loop runs only after a failure. It reads the outcomes under the lock that covered the
      // operation, before another thread's transaction can replace them.
      for (int id = 1; id <= kServoCount && !succeeded; ++id) {
        const Outcome outcome = outcomeOf(id);
        // Either a communication result or a servo error makes a failure. If only servo 2 has a
        // nonzero value, the list holds that one record and servos 1 and 3 are left out.
        if (outcome.result.commResult != 0 || outcome.result.error != 0) failed.push_back(outcome);
      }
    }));
    if (succeeded) return;
    // The operation reported failure while each servo's outcome is zero. This becomes a
    // RuntimeError instead of a ServoError with an empty list.
    if (failed.empty()) throw std::runtime_error(std::string(name) + " failed without a servo's failure");
    py::list failures;
    for (const Outcome &outcome : failed) failures.append(failureRecord(outcome));
    raise(errorClass("ServoError")(name, failures));
  }

  // One servo's last outcome, read while the lock is held.
  struct Outcome {
    int id = 0;
    ServoBus::ServoResult result{};
    std::string text;
  };
  // Call it only with m_mutex held. The text is stored as a string of its own, so the outcome can
  // be used after the lock is gone.
  Outcome outcomeOf(int id) const { return {id, m_bus.lastResult(id), m_bus.lastResultText(id)}; }
  static py::object failureRecord(const Outcome &o) {
    return errorClass("ServoFailure")(o.id, o.result.commResult, int{o.result.error}, o.text);
  }

  // Runs `call` on the bus without the GIL and under the lock; gives the log lines it wrote.
  template <typename Call>
  std::string withoutGil(Call call) {
    // Declared before the lock and therefore destroyed after it: the mutex is free before this
    // thread waits for the GIL. In the opposite order, this thread could hold the mutex while
    // lastResult() holds the GIL, each waiting for the other.
    const py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Must not touch Python objects, since the GIL is not held here.
    call();
    // Copied and emptied under the lock, so each call hands back its own lines and not those of
    // another thread.
    std::string text = m_log.str();
    m_log.str("");
    return text;
  }

  // ServoBus writes "[LEVEL](ServoBus::method) text" lines; each goes to the logger at its level.
  static void forwardLog(const std::string &text) {
    if (text.empty()) return;
    const py::object logger = py::module_::import("logging").attr("getLogger")("camarm.servo");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // The level for lines that start with neither tag tested below.
      const char *level = "info";
      // With start position 0, rfind tries only the beginning of the line, so this is a prefix
      // test; a tag further along does not count. The tag stays in the forwarded message.
      if (line.rfind("[ERROR]", 0) == 0) level = "error";
      if (line.rfind("[WARNING]", 0) == 0) level = "warning";
      logger.attr(level)(line);
    }
  }

  std::string m_sDevice;
  int m_iBaud;
  bool m_bOpen = false;
  // Declared before m_bus and so destroyed after it: the stream the bus was given outlives the
  // bus.
  std::ostringstream m_log;
  std::mutex m_mutex;
  ServoBus m_bus;
};

// Works in three stages: all arguments are checked before the port opens, the line is scanned
// without the GIL into plain C++ vectors, and those become Python warnings and records once the
// GIL is back.
py::list scan(const FsPath &devicePath, const std::vector<double> &protocols, const std::vector<int> &rates) {
  const std::string &device = devicePath.value;
  std::vector<float> versions;
  versions.reserve(protocols.size());
  for (double protocol : protocols) versions.push_back(checkedProtocol(protocol));
  for (int rate : rates) {
    if (camarm::servo_tool::servoBaudIndex(rate) < 0)
      throw py::value_error("rates must be baud rates the servos have (9600, 57600, 115200, 1000000), not " +
                            std::to_string(rate));
  }
  // The opening below takes front() of both lists, which needs at least one element in each.
  if (versions.empty() || rates.empty()) throw py::value_error("scan needs at least one protocol and one rate");

  struct Found {
    float protocol;
    int rate;
    camarm::servo_tool::FoundServo servo;
  };
  std::vector<Found> found;
  std::vector<std::string> warnings;
  std::string problem;
  bool opened = false;
  {
    py::gil_scoped_release released;
    // Lives inside this block, so the link is destroyed before the GIL is taken back and before
    // any exception is raised.
    camarm::servo_tool::ServoLink link;
    opened = link.open(device, rates.front(), versions.front(), problem);
    const int latency = opened ? camarm::servo_tool::adapterLatencyMs(device) : 0;
    const auto warn = [&](const std::string &text) { warnings.push_back(text); };
    // After a failed opening the loop gets an empty list, and control falls through to the raise
    // below, where the GIL is held again.
    for (float protocol : opened ? versions : std::vector<float>{}) {
      link.setProtocol(protocol);
      for (int rate : rates) {
        // A refused rate costs only its own pass: it leaves a warning and the scan goes on with
        // the next rate.
        if (!link.setBaudRate(rate)) {
          warnings.push_back(device + " does not take " + std::to_string(rate) + " bit/s");
          continue;
        }
        const auto timing = camarm::servo_tool::scanTiming(rate, latency);
        // Results are kept per pass without merging, ordered by protocol and then by rate. The
        // default arguments make 2 x 4 = 8 passes.
        for (const auto &servo : camarm::servo_tool::scanLine(link, timing, warn))
          found.push_back({protocol, rate, servo});
      }
    }
  }
  if (!opened) raisePortError(0, problem, device);
  const py::object warn = py::module_::import("warnings").attr("warn");
  // A warnings filter that turns warnings into errors makes this call throw, and the servos found
  // are then not returned.
  for (const std::string &text : warnings) warn(text, PyExc_RuntimeWarning, 2);
  const py::object foundServo = py::module_::import("camarm._core").attr("servo").attr("FoundServo");
  py::list servos;
  for (const Found &f : found) {
    // Both branches are made py::object because the conditional operator needs one common type for
    // an int and None.
    const py::object model = f.servo.modelKnown ? py::object(py::int_(f.servo.model)) : py::object(py::none());
    servos.append(foundServo(static_cast<double>(f.protocol), f.rate, int{f.servo.id}, model));
  }
  return servos;
}

}  // namespace

void defineServo(py::module_ &m) {
  m.doc() = "The robot's three servos (IDs 1, 2, 3) on one serial line, and finding servos on a line.";
  // The field order must match the positional arguments with which scan() builds its records.
  m.attr("FoundServo") = py::module_::import("collections")
                             .attr("namedtuple")("FoundServo", py::make_tuple("protocol", "baud", "id", "model"));

  py::class_<Bus>(m, "ServoBus",
                  "One serial line to the three servos. Opened and closed by a with block (or open() and close()); "
                  "element i of a joint list belongs to the servo with ID i+1, and the servo with ID 3 is mounted "
                  "the other way round (its angle is negated). An operation that any servo fails raises "
                  "camarm.ServoError; the log lines go to the logger 'camarm.servo'.")
      .def(py::init<const FsPath &, double, int>(), py::arg("device"), py::arg("protocol") = 2.0,
           py::arg("baud") = 1000000)
      .def("open", &Bus::open, "Opens the port and sets the baud rate; camarm.PortError when either fails.")
      .def("close", &Bus::close)
      .def_property_readonly("is_open", &Bus::isOpen)
      .def(
          "__enter__",
          [](Bus &bus) -> Bus & {
            // If this throws, the with body does not run and Python does not call __exit__; open()
            // has by then closed a port whose rate was refused.
            bus.open();
            return bus;
          },
          py::return_value_policy::reference)
      .def("__exit__", [](Bus &bus, const py::args &) { bus.close(); })
      .def("read_current_joint_position", &Bus::readPositions, "The three joint angles in radians.")
      .def("read_current_joint_position_cmds", &Bus::readPositionCommands,
           "The three present positions as raw commands (0..1023).")
      .def("send_target_joint_position", &Bus::sendPositions, py::arg("angles"), "Three joint angles in radians.")
      .def("send_target_joint_position_cmds", &Bus::sendPositionCommands, py::arg("commands"))
      .def("send_target_joint_velocity", &Bus::sendVelocities, py::arg("velocities"))
      .def("send_target_joint_velocity_cmds", &Bus::sendVelocityCommands, py::arg("commands"))
      .def("enable_torque", &Bus::enableTorque, py::arg("on") = true)
      .def("set_control_mode", &Bus::setControlMode, py::arg("mode"), "1 wheel, 2 joint; only while torque is off.")
      .def("convert_angle_to_joint_cmd", &Bus::angleToCommand, py::arg("angle"))
      .def("convert_joint_cmd_to_angle", &Bus::commandToAngle, py::arg("cmd"))
      .def("convert_joint_velocity_to_joint_cmd", &Bus::velocityToCommand, py::arg("velocity"))
      .def("last_result", &Bus::lastResult, py::arg("id"),
           "The last outcome of servo `id` as a camarm.ServoFailure record (comm_result 0 and error 0: it "
           "succeeded).")
      .def("__repr__", &Bus::repr);

  // The order of these defaults is the order of the scan, so protocol 2.0 at 1000000 bit/s comes
  // first.
  m.def("scan", &scan, py::arg("device"), py::arg("protocols") = std::vector<double>{2.0, 1.0},
        py::arg("rates") = std::vector<int>{1000000, 115200, 57600, 9600},
        "The servos that answer on `device`, as ServoTool's scan finds them: every protocol at every rate, "
        "FoundServo(protocol, baud, id, model) records (model None when unknown). Remarks come as "
        "RuntimeWarning; a device that does not open raises camarm.PortError.");
}

}  // namespace camarm::python
