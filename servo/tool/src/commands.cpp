#include "commands.hpp"

#include <time.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scan.hpp"
#include "servo_link.hpp"

namespace camarm::servo_tool {
namespace {

constexpr uint16_t kFirmwareAddress = 2;
constexpr uint16_t kIdAddress = 3;
constexpr uint16_t kBaudRateAddress = 4;
constexpr uint16_t kTorqueEnableAddress = 24;
constexpr uint16_t kPresentPositionAddress = 37;
constexpr int kVerifyAttempts = 3;

std::string idText(uint8_t id) { return "ID " + std::to_string(id); }
const char *protocolText(float protocol) { return protocol == 1.0f ? "1.0" : "2.0"; }

void sleepMs(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// A line the user can act on when a servo does not answer.
std::string noAnswer(const ServoLink &link, uint8_t id, const Outcome &outcome) {
  std::string text = idText(id) + " does not answer on " + link.device() + " at " + std::to_string(link.baudRate()) +
                     " bit/s, protocol " + protocolText(link.protocol()) + ": " + link.describe(outcome);
  if (outcome.result == camarm::sdk::kCommRxTimeout) text += "; 'ServoTool scan' finds the servos' IDs, rates and protocols";
  return text;
}

class Session {
 public:
  Session(const CommandLine &line, std::ostream &out, std::ostream &err) : line_(line), out_(out), err_(err) {}

  bool open() {
    std::string problem;
    if (link_.open(line_.device, line_.baudRate, line_.protocol, problem)) return true;
    err_ << problem << std::endl;
    return false;
  }

  // The servo answers and accepts; otherwise says why on err.
  bool check(uint8_t id, const Outcome &outcome, const std::string &what) {
    if (!outcome.answered()) {
      err_ << what << ": " << noAnswer(link_, id, outcome) << std::endl;
      return false;
    }
    if (!link_.succeeded(outcome)) {
      err_ << what << ": " << idText(id) << " refuses: " << link_.describe(outcome) << std::endl;
      return false;
    }
    if (link_.alert(outcome)) {
      err_ << "Warning: " << idText(id) << " reports a hardware alert (" << link_.describe(outcome)
           << "); register 50 holds the cause" << std::endl;
    }
    return true;
  }

  int ping() {
    uint16_t model = 0;
    const Outcome outcome = link_.ping(line_.id, model);
    if (!outcome.answered()) {
      err_ << noAnswer(link_, line_.id, outcome) << std::endl;
      return kFailed;
    }
    out_ << "id " << int{line_.id} << " model " << model;
    uint32_t firmware = 0;
    if (link_.protocol2() && link_.succeeded(link_.read(line_.id, kFirmwareAddress, 1, firmware))) {
      out_ << " firmware " << firmware;
    }
    out_ << std::endl;
    return check(line_.id, outcome, "Ping") ? kDone : kFailed;
  }

  int read() {
    uint32_t value = 0;
    const Outcome outcome = link_.read(line_.id, line_.address, line_.size, value);
    if (!check(line_.id, outcome, readWhat())) return kFailed;
    out_ << value << std::endl;
    return kDone;
  }

  int write() {
    const Outcome outcome = link_.write(line_.id, line_.address, line_.size, line_.value);
    std::ostringstream what;
    what << "Writing " << line_.value << " to address " << line_.address << " of " << idText(line_.id);
    if (!check(line_.id, outcome, what.str())) return kFailed;
    out_ << "Wrote " << line_.value << " to address " << line_.address << " of " << idText(line_.id) << std::endl;
    return kDone;
  }

  int setId() {
    const std::string what = "Changing " + idText(line_.id) + " to " + idText(line_.newId);
    if (!answersAndTorqueOff(line_.id, what)) return kFailed;
    if (line_.newId == line_.id) {
      out_ << idText(line_.id) << " has that ID already" << std::endl;
      return kDone;
    }
    uint16_t model = 0;
    if (link_.ping(line_.newId, model).answered()) {
      err_ << what << ": " << idText(line_.newId)
           << " is taken by another servo on the line; give that one another ID first" << std::endl;
      return kFailed;
    }
    if (!check(line_.id, link_.write(line_.id, kIdAddress, 1, line_.newId), what)) return kFailed;
    if (!answersAgain(line_.newId)) {
      err_ << what << ": the servo took the new ID but does not answer at " << idText(line_.newId) << std::endl;
      return kFailed;
    }
    out_ << idText(line_.id) << " is now " << idText(line_.newId) << std::endl;
    return kDone;
  }

  int setBaud() {
    const std::string what = "Moving " + idText(line_.id) + " to " + std::to_string(line_.newBaudRate) + " bit/s";
    if (!answersAndTorqueOff(line_.id, what)) return kFailed;
    if (line_.newBaudRate == link_.baudRate()) {
      out_ << idText(line_.id) << " talks at " << line_.newBaudRate << " bit/s already" << std::endl;
      return kDone;
    }
    const auto index = static_cast<uint32_t>(servoBaudIndex(line_.newBaudRate));
    if (!check(line_.id, link_.write(line_.id, kBaudRateAddress, 1, index), what)) return kFailed;
    if (!link_.setBaudRate(line_.newBaudRate)) {
      err_ << what << ": the servo took the new rate, but " << line_.device << " does not take "
           << line_.newBaudRate << " bit/s" << std::endl;
      return kFailed;
    }
    if (!answersAgain(line_.id)) {
      err_ << what << ": the servo took the new rate but does not answer at " << line_.newBaudRate << " bit/s"
           << std::endl;
      return kFailed;
    }
    out_ << idText(line_.id) << " now talks at " << line_.newBaudRate << " bit/s (use -b " << line_.newBaudRate
         << ")" << std::endl;
    return kDone;
  }

  int reboot() {
    const std::string what = "Rebooting " + idText(line_.id);
    if (!check(line_.id, link_.reboot(line_.id), what)) return kFailed;
    // The servo restarts after its acknowledgement; give it a moment before asking again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      sleepMs(50);
      uint16_t model = 0;
      if (link_.ping(line_.id, model).answered()) {
        out_ << idText(line_.id) << " restarted and answers again" << std::endl;
        return kDone;
      }
    }
    err_ << what << ": the servo acknowledged, but does not answer since" << std::endl;
    return kFailed;
  }

  int monitor(const std::function<bool()> &stopRequested) {
    const bool terminal = isatty(STDOUT_FILENO) != 0 && &out_ == &std::cout;
    // 0 answered, 1 refused, else the result code: a failure is told when it starts, not on every sweep.
    std::vector<int> lastState(line_.ids.size(), 0);
    while (!stopRequested()) {
      std::ostringstream sweep;
      for (size_t i = 0; i < line_.ids.size(); ++i) {
        const uint8_t id = line_.ids[i];
        uint32_t position = 0;
        const Outcome outcome = link_.read(id, kPresentPositionAddress, 2, position);
        sweep << (i == 0 ? "" : "   ") << "id " << int{id} << " ";
        const int state = link_.succeeded(outcome) ? 0 : (outcome.answered() ? 1 : outcome.result);
        if (state == 0) {
          sweep << position;
        } else {
          sweep << "--";
        }
        if (state != 0 && state != lastState[i]) {
          err_ << (terminal ? "\n" : "")
               << (outcome.answered() ? idText(id) + " refuses: " + link_.describe(outcome) : noAnswer(link_, id, outcome))
               << std::endl;
        }
        lastState[i] = state;
      }
      if (terminal) {
        out_ << "\r\033[K" << sweep.str() << std::flush;
      } else {
        out_ << sweep.str() << std::endl;
      }
      sleepMs(100);
    }
    if (terminal) out_ << std::endl;
    return kDone;
  }

  int scan() {
    std::vector<float> protocols = {2.0f, 1.0f};
    if (line_.protocolGiven) protocols = {line_.protocol};
    std::vector<int> rates = {1000000, 115200, 57600, 9600};
    if (line_.baudRateGiven) rates = {line_.baudRate};
    const int latency = adapterLatencyMs(line_.device);
    if (latency > 1) {
      err_ << "Note: the adapter's latency timer is " << latency
           << " ms, so every exchange waits that long; see the README on the low-latency timer" << std::endl;
    }
    const auto warn = [this](const std::string &text) { err_ << "Warning: " << text << std::endl; };
    size_t found = 0;
    for (float protocol : protocols) {
      link_.setProtocol(protocol);
      for (int rate : rates) {
        if (!link_.setBaudRate(rate)) {
          err_ << line_.device << " does not take " << rate << " bit/s" << std::endl;
          continue;
        }
        err_ << "Scanning protocol " << protocolText(protocol) << " at " << rate << " bit/s" << std::endl;
        for (const FoundServo &servo : scanLine(link_, scanTiming(rate, latency), warn)) {
          out_ << "protocol " << protocolText(protocol) << " baud " << rate << " id " << int{servo.id} << " model ";
          if (servo.modelKnown) {
            out_ << servo.model;
          } else {
            out_ << "unknown";
          }
          out_ << std::endl;
          ++found;
        }
      }
    }
    if (found > 0) return kDone;
    err_ << "No servo answered on " << line_.device
         << "; check the power, the wiring and the adapter (see \"Nothing answers\" in the README)" << std::endl;
    return kFailed;
  }

 private:
  std::string readWhat() const {
    std::ostringstream what;
    what << "Reading " << line_.size << " byte(s) at address " << line_.address << " of " << idText(line_.id);
    return what.str();
  }

  // An identity register is in the EEPROM area, which the servo keeps shut while torque is on.
  bool answersAndTorqueOff(uint8_t id, const std::string &what) {
    uint32_t torque = 0;
    if (!check(id, link_.read(id, kTorqueEnableAddress, 1, torque), what)) return false;
    if (torque != 0) {
      err_ << what << ": torque is on at " << idText(id) << ", and the servo keeps its settings while it is; "
           << "switch it off first (ServoTool write " << int{id} << " " << kTorqueEnableAddress << " 1 0)"
           << std::endl;
      return false;
    }
    return true;
  }

  bool answersAgain(uint8_t id) {
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
      uint16_t model = 0;
      if (link_.ping(id, model).answered()) return true;
    }
    return false;
  }

  const CommandLine &line_;
  std::ostream &out_;
  std::ostream &err_;
  ServoLink link_;
};

}  // namespace

int runCommand(const CommandLine &line, std::ostream &out, std::ostream &err,
               const std::function<bool()> &stopRequested) {
  Session session(line, out, err);
  if (!session.open()) return kNoDevice;
  const std::string &name = line.command;
  if (name == "scan") return session.scan();
  if (name == "ping") return session.ping();
  if (name == "read") return session.read();
  if (name == "write") return session.write();
  if (name == "set-id") return session.setId();
  if (name == "set-baud") return session.setBaud();
  if (name == "reboot") return session.reboot();
  return session.monitor(stopRequested);
}

}  // namespace camarm::servo_tool
