// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"

#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "scan.hpp"
#include "servo_link.hpp"

namespace camarm::servo_tool {
namespace {

// Carries out one parsed command on the serial line and returns its exit status. runCommand builds
// a Session, opens the device and calls the handler that the command's table row points to. The
// handlers share m_link for their exchanges and mostly pass the outcome to check, which turns
// silence or refusal into a message. Results go to out; warnings, progress and errors go to err.
// The two commands that change how a servo is reached make sure that torque is off before writing,
// and ping the servo under its new setting afterwards.
constexpr uint16_t kFirmwareAddress = 2;
constexpr uint16_t kIdAddress = 3;
constexpr uint16_t kBaudRateAddress = 4;
constexpr uint16_t kTorqueEnableAddress = 24;
constexpr uint16_t kPresentPositionAddress = 37;
constexpr int kVerifyAttempts = 3;

std::string idText(uint8_t id) {
  return "ID " + std::to_string(id);
}
const char *protocolText(float protocol) {
  return protocol == 1.0f ? "1.0" : "2.0";
}

// Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000
// ns. A caught signal ends the pause early, and the rest is not slept.
void sleepMs(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// A line the user can act on when a servo does not answer.
std::string noAnswer(const ServoLink &link, uint8_t id, const Outcome &outcome) {
  std::string text = idText(id) + " does not answer on " + link.device() + " at " + std::to_string(link.baudRate()) +
                     " bit/s, protocol " + protocolText(link.protocol()) + ": " + link.describe(outcome);
  if (outcome.result == camarm::sdk::kCommRxTimeout)
    text += "; 'ServoTool scan' finds the servos' IDs, rates and protocols";
  return text;
}

}  // namespace

// One run of a command on the line it opens; its public members are the command table's handlers.
class Session {
 public:
  Session(const CommandLine &line, std::ostream &out, std::ostream &err, const std::function<bool()> &stopRequested,
          bool outIsTerminal)
      : m_line(line), m_out(out), m_err(err), m_stopRequested(stopRequested), m_bOutIsTerminal(outIsTerminal) {}

  bool open() {
    std::string problem;
    if (m_link.open(m_line.device, m_line.baudRate, m_line.protocol, problem)) return true;
    m_err << problem << std::endl;
    return false;
  }

  // The servo answers and accepts; otherwise says why on err.
  bool check(uint8_t id, const Outcome &outcome, const std::string &what) {
    if (!outcome.answered()) {
      m_err << what << ": " << noAnswer(m_link, id, outcome) << std::endl;
      return false;
    }
    if (!m_link.succeeded(outcome)) {
      m_err << what << ": " << idText(id) << " refuses: " << m_link.describe(outcome) << std::endl;
      return false;
    }
    // An alert does not fail the command: the servo has accepted the request, so this only warns
    // and still returns true.
    if (m_link.alert(outcome)) {
      m_err << "Warning: " << idText(id) << " reports a hardware alert (" << m_link.describe(outcome)
            << "); register 50 holds the cause" << std::endl;
    }
    return true;
  }

  int ping() {
    uint16_t model = 0;
    const Outcome outcome = m_link.ping(m_line.id, model);
    if (!outcome.answered()) {
      m_err << noAnswer(m_link, m_line.id, outcome) << std::endl;
      return kFailed;
    }
    m_out << "id " << int{m_line.id} << " model " << model;
    uint32_t firmware = 0;
    // The firmware is an extra: if its read fails, the field is left out, and the exit status
    // still depends on the ping alone.
    if (m_link.protocol2() && m_link.succeeded(m_link.read(m_line.id, kFirmwareAddress, 1, firmware))) {
      m_out << " firmware " << firmware;
    }
    m_out << std::endl;
    return check(m_line.id, outcome, "Ping") ? kDone : kFailed;
  }

  int read() {
    uint32_t value = 0;
    const Outcome outcome = m_link.read(m_line.id, m_line.address, m_line.size, value);
    if (!check(m_line.id, outcome, readWhat())) return kFailed;
    m_out << value << std::endl;
    return kDone;
  }

  int write() {
    const Outcome outcome = m_link.write(m_line.id, m_line.address, m_line.size, m_line.value);
    std::ostringstream what;
    what << "Writing " << m_line.value << " to address " << m_line.address << " of " << idText(m_line.id);
    if (!check(m_line.id, outcome, what.str())) return kFailed;
    m_out << "Wrote " << m_line.value << " to address " << m_line.address << " of " << idText(m_line.id) << std::endl;
    return kDone;
  }

  int setId() {
    const std::string what = "Changing " + idText(m_line.id) + " to " + idText(m_line.newId);
    if (!answersAndTorqueOff(m_line.id, what)) return kFailed;
    // Must come before the ping below: with equal IDs the servo itself would answer and be
    // reported as another one holding the ID.
    if (m_line.newId == m_line.id) {
      m_out << idText(m_line.id) << " has that ID already" << std::endl;
      return kDone;
    }
    uint16_t model = 0;
    // An answer of any kind, even a refusal, means the ID is in use; after the write two servos
    // would share it.
    if (m_link.ping(m_line.newId, model).answered()) {
      m_err << what << ": " << idText(m_line.newId)
            << " is taken by another servo on the line; give that one another ID first" << std::endl;
      return kFailed;
    }
    if (!check(m_line.id, m_link.write(m_line.id, kIdAddress, 1, m_line.newId), what)) return kFailed;
    if (!answersAgain(m_line.newId)) {
      m_err << what << ": the servo took the new ID but does not answer at " << idText(m_line.newId) << std::endl;
      return kFailed;
    }
    m_out << idText(m_line.id) << " is now " << idText(m_line.newId) << std::endl;
    return kDone;
  }

  int setBaud() {
    const std::string what = "Moving " + idText(m_line.id) + " to " + std::to_string(m_line.newBaudRate) + " bit/s";
    if (!answersAndTorqueOff(m_line.id, what)) return kFailed;
    // The servo has just answered at the link's rate, so that is its present rate and its
    // baud-rate register need not be read.
    if (m_line.newBaudRate == m_link.baudRate()) {
      m_out << idText(m_line.id) << " talks at " << m_line.newBaudRate << " bit/s already" << std::endl;
      return kDone;
    }
    // parseArgument has refused rates without an index, so -1 does not reach this cast; 115200,
    // for example, writes 2.
    const auto index = static_cast<uint32_t>(servoBaudIndex(m_line.newBaudRate));
    if (!check(m_line.id, m_link.write(m_line.id, kBaudRateAddress, 1, index), what)) return kFailed;
    // The link changes its rate only after the servo has acknowledged at the old one; switched
    // earlier, the write would go out at a rate the servo is not listening to.
    if (!m_link.setBaudRate(m_line.newBaudRate)) {
      m_err << what << ": the servo took the new rate, but " << m_line.device << " does not take " << m_line.newBaudRate
            << " bit/s" << std::endl;
      return kFailed;
    }
    if (!answersAgain(m_line.id)) {
      m_err << what << ": the servo took the new rate but does not answer at " << m_line.newBaudRate << " bit/s"
            << std::endl;
      return kFailed;
    }
    m_out << idText(m_line.id) << " now talks at " << m_line.newBaudRate << " bit/s (use -b " << m_line.newBaudRate
          << ")" << std::endl;
    return kDone;
  }

  int reboot() {
    const std::string what = "Rebooting " + idText(m_line.id);
    if (!check(m_line.id, m_link.reboot(m_line.id), what)) return kFailed;
    // The servo restarts after its acknowledgement; give it a moment before asking again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Twenty pauses of 50 ms give the servo about one second to restart, plus the time the
      // unanswered pings take.
      sleepMs(50);
      uint16_t model = 0;
      if (m_link.ping(m_line.id, model).answered()) {
        m_out << idText(m_line.id) << " restarted and answers again" << std::endl;
        return kDone;
      }
    }
    m_err << what << ": the servo acknowledged, but does not answer since" << std::endl;
    return kFailed;
  }

  int monitor() {
    const bool terminal = m_bOutIsTerminal;
    // 0 answered, 1 refused, else the result code: a failure is told when it starts, not on every sweep.
    std::vector<int> lastState(m_line.ids.size(), 0);
    while (!m_stopRequested()) {
      std::ostringstream sweep;
      for (size_t i = 0; i < m_line.ids.size(); ++i) {
        const uint8_t id = m_line.ids[i];
        uint32_t position = 0;
        const Outcome outcome = m_link.read(id, kPresentPositionAddress, 2, position);
        sweep << (i == 0 ? "" : "   ") << "id " << int{id} << " ";
        const int state = m_link.succeeded(outcome) ? 0 : (outcome.answered() ? 1 : outcome.result);
        if (state == 0) {
          sweep << position;
        } else {
          sweep << "--";
        }
        // A servo that times out on three sweeps in a row is reported once; an answer sets its
        // state back to 0, so a later timeout is reported again.
        if (state != 0 && state != lastState[i]) {
          // On a terminal the cursor still stands in the sweep line, so the newline keeps the
          // message off it.
          m_err << (terminal ? "\n" : "")
                << (outcome.answered() ? idText(id) + " refuses: " + m_link.describe(outcome)
                                       : noAnswer(m_link, id, outcome))
                << std::endl;
        }
        lastState[i] = state;
      }
      if (terminal) {
        // The carriage return and the erase-to-end sequence redraw one line in place, with nothing
        // left over when the new sweep is shorter.
        m_out << "\r\033[K" << sweep.str() << std::flush;
      } else {
        m_out << sweep.str() << std::endl;
      }
      sleepMs(100);
    }
    // The redrawn line has no newline of its own; without this one the shell prompt would follow
    // on it.
    if (terminal) m_out << std::endl;
    return kDone;
  }

  int scan() {
    std::vector<float> protocols = {2.0f, 1.0f};
    if (m_line.protocolGiven) protocols = {m_line.protocol};
    // The same four rates as kServoBaudRates, fastest first; a new rate has to be added in both
    // places. With two protocols this makes eight passes, unless -p or -b narrows them.
    std::vector<int> rates = {1000000, 115200, 57600, 9600};
    if (m_line.baudRateGiven) rates = {m_line.baudRate};
    const int latency = adapterLatencyMs(m_line.device);
    if (latency > 1) {
      m_err << "Note: the adapter's latency timer is " << latency
            << " ms, so every exchange waits that long; see \"The latency timer\" in docs/servo-hardware.md"
            << std::endl;
    }
    const auto warn = [this](const std::string &text) { m_err << "Warning: " << text << std::endl; };
    size_t found = 0;
    for (float protocol : protocols) {
      m_link.setProtocol(protocol);
      for (int rate : rates) {
        if (!m_link.setBaudRate(rate)) {
          m_err << m_line.device << " does not take " << rate << " bit/s" << std::endl;
          continue;
        }
        // Progress goes to err, so out holds nothing but one line per servo found.
        m_err << "Scanning protocol " << protocolText(protocol) << " at " << rate << " bit/s" << std::endl;
        for (const FoundServo &servo : scanLine(m_link, scanTiming(rate, latency), warn)) {
          m_out << "protocol " << protocolText(protocol) << " baud " << rate << " id " << int{servo.id} << " model ";
          if (servo.modelKnown) {
            m_out << servo.model;
          } else {
            m_out << "unknown";
          }
          m_out << std::endl;
          ++found;
        }
      }
    }
    if (found > 0) return kDone;
    m_err << "No servo answered on " << m_line.device
          << "; check the power, the wiring and the adapter (see \"Nothing answers\" in docs/servo-hardware.md)"
          << std::endl;
    return kFailed;
  }

 private:
  std::string readWhat() const {
    std::ostringstream what;
    what << "Reading " << m_line.size << " byte(s) at address " << m_line.address << " of " << idText(m_line.id);
    return what.str();
  }

  // An identity register is in the EEPROM area, which the servo keeps shut while torque is on.
  bool answersAndTorqueOff(uint8_t id, const std::string &what) {
    uint32_t torque = 0;
    if (!check(id, m_link.read(id, kTorqueEnableAddress, 1, torque), what)) return false;
    // The handler stops here, before anything is written; torque is left for the user to switch
    // off, since a loaded joint would lose its hold.
    if (torque != 0) {
      m_err << what << ": torque is on at " << idText(id) << ", and the servo keeps its settings while it is; "
            << "switch it off first (ServoTool write " << int{id} << " " << kTorqueEnableAddress << " 1 0)"
            << std::endl;
      return false;
    }
    return true;
  }

  // Up to three pings in a row, without pauses, so one lost reply does not count as failure. Any
  // answer is enough, since only reachability under the new ID or rate is in question.
  bool answersAgain(uint8_t id) {
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
      uint16_t model = 0;
      if (m_link.ping(id, model).answered()) return true;
    }
    return false;
  }

  const CommandLine &m_line;
  std::ostream &m_out;
  std::ostream &m_err;
  // Held by reference, so the constructor must be given a std::function that outlives the session:
  // a bare lambda would convert to a temporary that is gone before a handler runs.
  const std::function<bool()> &m_stopRequested;
  bool m_bOutIsTerminal;
  // One link serves the whole session. scan and setBaud change its rate, and later exchanges then
  // use the new one.
  ServoLink m_link;
};

// Built on the first call and kept until the program ends, so CommandLine can hold a pointer to a
// row. usageText lists the rows in this order, and parseArgument takes a row's arguments from left
// to right, so ADDRESS must stand before SIZE and SIZE before VALUE.
const std::vector<Command> &commandTable() {
  using A = Argument;
  static const std::vector<Command> kCommands = {
      {"scan",
       {},
       "find every servo: both protocols, the servos' four baud rates\n"
       "(-p or -b limit the search); one line per servo found",
       &Session::scan},
      {"ping", {A::Id}, "whether ID answers, with its model number and firmware", &Session::ping},
      {"read", {A::Id, A::Address, A::Size}, "a register of SIZE 1, 2 or 4 bytes, in decimal", &Session::read},
      {"write",
       {A::Id, A::Address, A::Size, A::Value},
       "write a register (VALUE decimal, or hexadecimal with 0x)",
       &Session::write},
      {"set-id", {A::Id, A::NewId}, "give the servo a new ID (torque must be off)", &Session::setId},
      {"set-baud",
       {A::Id, A::Rate},
       "move the servo to RATE bit/s: 9600, 57600, 115200 or 1000000\n"
       "(torque must be off)",
       &Session::setBaud},
      {"reboot", {A::Id}, "restart the servo (protocol 2.0)", &Session::reboot, true},
      {"monitor", {A::Ids}, "present position of each ID, refreshed until Ctrl-C", &Session::monitor, false, true},
  };
  return kCommands;
}

// line.command must point to a table row. parseCommandLine leaves it null when it stops early for
// help or version, so the caller has to deal with those first.
int runCommand(const CommandLine &line, std::ostream &out, std::ostream &err,
               const std::function<bool()> &stopRequested, bool outIsTerminal) {
  Session session(line, out, err, stopRequested, outIsTerminal);
  if (!session.open()) return kNoDevice;
  return (session.*line.command->handler)();
}

}  // namespace camarm::servo_tool
