#include "servo_sim/servo_chain_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "dxl_wire/line_speed.hpp"
#include "dxl_wire/packet_codec.hpp"

namespace servo_sim {
namespace {

using dxl_wire::Protocol;
using Clock = std::chrono::steady_clock;

constexpr size_t kMemorySize = 64;
constexpr uint16_t kModelNumber = 350;
constexpr uint8_t kFirmware = 0x18;
constexpr uint16_t kId = 3;
constexpr uint16_t kBaudIndex = 4;
constexpr uint16_t kReturnDelay = 5;
constexpr uint16_t kControlMode = 11;
constexpr uint16_t kStatusReturnLevel = 17;
constexpr uint16_t kEepromEnd = 24;  // EEPROM area: addresses below
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kMovingSpeed = 32;
constexpr uint16_t kPresentPosition = 37;
constexpr uint16_t kMaxPosition = 1023;
constexpr uint8_t kMaxId = 252;
constexpr uint8_t kBroadcastId = 0xFE;
constexpr uint8_t kReboot = 0x08;
constexpr int kBaudRates[] = {9600, 57600, 115200, 1000000};  // by the index in register 4

constexpr size_t kOutgoingLimit = 512;  // replies scheduled and not yet sent
constexpr auto kStallLimit = std::chrono::seconds(1);  // a client that does not read loses its replies
constexpr size_t kFloodChunk = 100;  // bytes a millisecond, about the line at 1 Mbit/s

uint16_t registerWidth(uint16_t address) {
  switch (address) {
    case 0:
    case 6:
    case 8:
    case 15:
    case kGoalPosition:
    case kMovingSpeed:
    case 35:
    case kPresentPosition:
    case 39:
    case 41:
      return 2;
    default:
      return 1;
  }
}

bool isReadOnly(uint16_t address) { return address <= 2 || (address >= kPresentPosition && address <= 50); }

int baudIndexOf(int baudrate) {
  for (size_t i = 0; i < sizeof kBaudRates / sizeof kBaudRates[0]; ++i) {
    if (kBaudRates[i] == baudrate) return static_cast<int>(i);
  }
  return -1;
}

// Error bytes of the two protocols for the refusals the servos make.
struct ErrorCodes {
  uint8_t instruction, range, access, alert;
};
constexpr ErrorCodes kErrorsV2{2, 4, 7, 0x80};
constexpr ErrorCodes kErrorsV1{64, 8, 8, 4};

// One servo's memory and its answers to instructions.
class Servo {
 public:
  explicit Servo(uint8_t id) {
    store(0, kModelNumber, 2);
    memory_[2] = kFirmware;
    memory_[kId] = id;
    memory_[kBaudIndex] = 3;
    memory_[kReturnDelay] = 250;
    store(6, 0, 2);
    store(8, kMaxPosition, 2);
    memory_[kControlMode] = 2;  // joint mode
    memory_[12] = 70;           // temperature limit, degrees Celsius
    memory_[13] = 60;           // voltage limits, 0.1 V
    memory_[14] = 140;
    store(15, 1023, 2);
    memory_[kStatusReturnLevel] = 2;
    memory_[18] = 0x24;  // shut down on overheating and overload
    resetRam();
  }

  uint8_t id() const { return memory_[kId]; }
  // 0: answers at any line speed.
  int baudrate() const { return baudrate_; }
  void setBaudrate(int baudrate) {
    baudrate_ = baudrate;
    const int index = baudIndexOf(baudrate);
    if (index >= 0) memory_[kBaudIndex] = static_cast<uint8_t>(index);
  }
  std::chrono::microseconds returnDelay() const { return std::chrono::microseconds(2 * memory_[kReturnDelay]); }
  uint8_t statusReturnLevel() const { return memory_[kStatusReturnLevel]; }

  uint16_t load(uint16_t address, uint16_t width) const {
    if (address + width > kMemorySize) return 0;
    return static_cast<uint16_t>(width == 2 ? memory_[address] | (memory_[address + 1] << 8) : memory_[address]);
  }
  void store(uint16_t address, uint16_t value, uint16_t width) {
    if (address + width > kMemorySize) return;
    memory_[address] = static_cast<uint8_t>(value & 0xFF);
    if (width == 2) memory_[address + 1] = static_cast<uint8_t>(value >> 8);
    if (address <= kBaudIndex && kBaudIndex < address + width && memory_[kBaudIndex] <= 3) {
      baudrate_ = kBaudRates[memory_[kBaudIndex]];
    }
  }

  // Returns the error byte; `params` receives the read bytes.
  uint8_t read(uint16_t address, uint16_t length, uint16_t step, const ErrorCodes &errors,
               std::vector<uint8_t> &params) {
    if (address + length > kMemorySize) return errors.access;
    if (step > 0 && address <= kPresentPosition + 1 && kPresentPosition < address + length) advance(step);
    params.assign(memory_.begin() + address, memory_.begin() + address + length);
    return 0;
  }

  // The write is checked whole and applied whole, or not at all.
  uint8_t write(uint16_t address, const std::vector<uint8_t> &data, uint16_t step, const ErrorCodes &errors) {
    if (address + data.size() > kMemorySize) return errors.access;
    const bool torqueOn = memory_[kTorqueEnable] != 0;
    for (size_t i = 0; i < data.size(); ++i) {
      const auto at = static_cast<uint16_t>(address + i);
      if (isReadOnly(at) || (at < kEepromEnd && torqueOn)) return errors.access;
    }
    std::array<uint8_t, kMemorySize> next = memory_;
    std::copy(data.begin(), data.end(), next.begin() + address);
    const uint16_t goal = static_cast<uint16_t>(next[kGoalPosition] | (next[kGoalPosition + 1] << 8));
    if (goal > kMaxPosition || next[kId] > kMaxId || next[kBaudIndex] > 3 || next[kStatusReturnLevel] > 2) {
      return errors.range;
    }
    const bool rateWritten = address <= kBaudIndex && kBaudIndex < address + data.size();
    memory_ = next;
    if (rateWritten) baudrate_ = kBaudRates[memory_[kBaudIndex]];
    if (step == 0) advance(0);
    return 0;
  }

  // What a restart does: the RAM area back to its power-on values, the EEPROM kept.
  void resetRam() {
    const uint16_t present = load(kPresentPosition, 2);
    std::fill(memory_.begin() + kEepromEnd, memory_.end(), 0);
    memory_[29] = 32;  // P gain
    store(35, 1023, 2);
    const uint16_t position = present == 0 ? 512 : present;
    store(kGoalPosition, position, 2);
    store(kPresentPosition, position, 2);
    memory_[45] = 74;  // 7.4 V
    memory_[46] = 30;  // degrees Celsius
  }

 private:
  // Present position toward the goal: all the way, or by `step`.
  void advance(uint16_t step) {
    const int goal = load(kGoalPosition, 2);
    const int present = load(kPresentPosition, 2);
    int moved = goal;
    if (step > 0) moved = present + std::max(-static_cast<int>(step), std::min(static_cast<int>(step), goal - present));
    store(kPresentPosition, static_cast<uint16_t>(moved), 2);
  }

  std::array<uint8_t, kMemorySize> memory_{};
  int baudrate_ = 0;
};

struct FaultSetting {
  Fault fault = Fault::None;
  int delayMs = 0;
};

void makeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

uint8_t otherId(uint8_t id) { return id == 1 ? 2 : 1; }

std::vector<uint8_t> strayBytes(Protocol protocol) {
  // A lone FF, a header cut short, and a header whose LENGTH spans the real reply.
  if (protocol == Protocol::V2) return {0x00, 0x13, 0xFF, 0xFF, 0xFF, 0xFD, 0x55, 0xFF, 0xFF, 0xFD, 0x00, 0x07, 0xF0, 0x00};
  return {0x00, 0x13, 0xFF, 0x55, 0xFF, 0xFF, 0x07, 0xF0};
}

// A correct status of another servo, longer than any reply the client expects: the size of a block read.
std::vector<uint8_t> longPacket(Protocol protocol, uint8_t id) {
  std::vector<uint8_t> params(40);
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i);
  return dxl_wire::encodeStatus(protocol, id, 0, params);
}

const char *instructionName(uint8_t instruction) {
  switch (instruction) {
    case dxl_wire::kPing:
      return "PING";
    case dxl_wire::kRead:
      return "READ";
    case dxl_wire::kWrite:
      return "WRITE";
    case kReboot:
      return "REBOOT";
    default:
      return nullptr;
  }
}

std::string hexBytes(const uint8_t *bytes, size_t count) {
  std::string out;
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    out += hex;
  }
  return out;
}

std::string describeInstruction(Protocol protocol, const Instruction &instruction) {
  std::string line = "> id " + std::to_string(instruction.id) + " ";
  const char *name = instructionName(instruction.instruction);
  if (name == nullptr) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", instruction.instruction);
    return line + "instruction " + hex + " params" + hexBytes(instruction.data.data(), instruction.data.size());
  }
  line += name;
  if (instruction.instruction == dxl_wire::kRead) {
    const auto &d = instruction.data;
    const unsigned length = protocol == Protocol::V2 && d.size() >= 2 ? d[0] | (d[1] << 8) : (d.empty() ? 0 : d[0]);
    line += " address " + std::to_string(instruction.address) + " length " + std::to_string(length);
  } else if (instruction.instruction == dxl_wire::kWrite) {
    line += " address " + std::to_string(instruction.address) + " data" +
            hexBytes(instruction.data.data(), instruction.data.size());
  }
  return line;
}

std::string describeStatus(uint8_t id, uint8_t error, const std::vector<uint8_t> &params) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", error);
  std::string line = "< id " + std::to_string(id) + " status error " + hex;
  if (!params.empty()) line += " params" + hexBytes(params.data(), params.size());
  return line;
}

// Bytes for the line, and what the log says about them.
struct Piece {
  std::vector<uint8_t> bytes;
  std::string log;
};

struct Outgoing {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  std::vector<std::string> log;  // written when the bytes go out
};

}  // namespace

bool faultFromName(const std::string &name, Fault &fault) {
  static const std::map<std::string, Fault> kNames = {
      {"none", Fault::None},       {"noreply", Fault::NoReply},   {"crc", Fault::BadChecksum},
      {"otherid", Fault::OtherIdFirst}, {"stray", Fault::StrayBytesFirst}, {"error", Fault::ErrorByte},
      {"long", Fault::LongOtherIdPacket}, {"delay", Fault::Delay}, {"flood", Fault::Flood}};
  const auto it = kNames.find(name);
  if (it == kNames.end()) return false;
  fault = it->second;
  return true;
}

struct ServoChainSim::Impl {
  Protocol protocol;
  ErrorCodes errors;
  std::string path;
  int master = -1;
  int slaveHold = -1;  // keeps the slave side open so the master never sees a hang-up between clients
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  Clock::time_point start = Clock::now();

  mutable std::mutex mutex;
  std::vector<Servo> servos;
  std::map<uint8_t, FaultSetting> faults;
  std::deque<Instruction> received;
  uint16_t motionStep = 0;
  bool echo = false;
  std::function<void(const std::string &)> packetLog;

  // Owned by the answering thread alone.
  std::deque<Outgoing> outgoing;  // ordered by due time
  Clock::time_point stalledSince{};
  int floodId = -1;
  Clock::time_point nextFlood{};
  uint8_t floodCounter = 0;

  Impl(Protocol p, const std::vector<uint8_t> &ids) : protocol(p), errors(p == Protocol::V2 ? kErrorsV2 : kErrorsV1) {
    for (uint8_t id : ids) servos.emplace_back(id);
  }

  bool openPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) return false;
    slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold < 0) return false;
    // Raw before any client: with echo on, the line discipline would send replies back to us.
    makeRaw(slaveHold);
    if (pipe2(stopPipe, O_CLOEXEC) != 0) return false;
    path = name;
    return true;
  }

  void closeAll() {
    for (int *fd : {&master, &slaveHold, &stopPipe[0], &stopPipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  Servo *findServo(uint8_t id) {
    for (Servo &servo : servos) {
      if (servo.id() == id) return &servo;
    }
    return nullptr;
  }
  const Servo *findServo(uint8_t id) const { return const_cast<Impl *>(this)->findServo(id); }

  void log(const std::vector<std::string> &lines) {
    std::function<void(const std::string &)> sink;
    {
      std::lock_guard<std::mutex> lock(mutex);
      sink = packetLog;
    }
    if (!sink) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", ms);
    for (const std::string &line : lines) sink(stamp + line);
  }

  void schedule(Clock::time_point due, std::vector<Piece> pieces) {
    if (pieces.empty()) return;
    Outgoing out;
    out.due = due;
    for (Piece &piece : pieces) {
      out.bytes.insert(out.bytes.end(), piece.bytes.begin(), piece.bytes.end());
      out.log.push_back(std::move(piece.log));
    }
    enqueue(std::move(out));
  }

  void enqueue(Outgoing out) {
    if (outgoing.size() >= kOutgoingLimit) return;
    const auto at = std::upper_bound(outgoing.begin(), outgoing.end(), out.due,
                                     [](Clock::time_point t, const Outgoing &o) { return t < o.due; });
    outgoing.insert(at, std::move(out));
  }

  // Writes as much as the pty takes; the rest waits for the client to read. False when it took nothing.
  bool writeSome(std::vector<uint8_t> &bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.erase(bytes.begin(), bytes.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    return true;
  }

  // Sends what is due. A client that leaves the pty full for long loses its replies: a bus does not
  // queue them for a client that stopped listening.
  void sendDue(Clock::time_point now) {
    while (!outgoing.empty() && outgoing.front().due <= now) {
      Outgoing &front = outgoing.front();
      if (!front.log.empty()) {
        log(front.log);
        front.log.clear();
      }
      if (!writeSome(front.bytes)) {
        if (stalledSince == Clock::time_point{}) stalledSince = now;
        if (now - stalledSince > kStallLimit) outgoing.clear();
        return;
      }
      stalledSince = {};
      outgoing.pop_front();
    }
  }

  void flood(Clock::time_point now) {
    if (floodId < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto it = faults.find(static_cast<uint8_t>(floodId));
      if (it == faults.end() || it->second.fault != Fault::Flood) {
        floodId = -1;
        return;
      }
    }
    if (now < nextFlood) return;
    // No FF in it: the noise never forms a header.
    std::vector<uint8_t> noise(kFloodChunk);
    for (uint8_t &byte : noise) byte = static_cast<uint8_t>(floodCounter++ % 0x7F);
    writeSome(noise);  // a full pty just drops it
    nextFlood = now + std::chrono::milliseconds(1);
  }

  Instruction decode(const dxl_wire::Packet &packet) const {
    Instruction instruction;
    instruction.id = packet.id;
    if (packet.bodyLength == 0) return instruction;
    instruction.instruction = packet.body[0];
    const bool v2 = protocol == Protocol::V2;
    const size_t addressBytes = v2 ? 2 : 1;
    if (instruction.instruction == dxl_wire::kPing || instruction.instruction == kReboot) return instruction;
    if (packet.bodyLength < 1 + addressBytes) {
      instruction.data.assign(packet.body.begin() + 1, packet.body.begin() + static_cast<long>(packet.bodyLength));
      return instruction;
    }
    instruction.address = static_cast<uint16_t>(v2 ? packet.body[1] | (packet.body[2] << 8) : packet.body[1]);
    instruction.data.assign(packet.body.begin() + 1 + static_cast<long>(addressBytes),
                            packet.body.begin() + static_cast<long>(packet.bodyLength));
    return instruction;
  }

  // Runs the instruction on one servo; returns the error byte and fills `params`. `answer` tells whether
  // the servo's status return level lets it reply.
  uint8_t execute(Servo &servo, const Instruction &instruction, std::vector<uint8_t> &params, bool &answer) {
    params.clear();
    const bool v2 = protocol == Protocol::V2;
    answer = servo.statusReturnLevel() >= 2;
    switch (instruction.instruction) {
      case dxl_wire::kPing:
        answer = true;
        if (v2) params = {static_cast<uint8_t>(servo.load(0, 2) & 0xFF), static_cast<uint8_t>(servo.load(0, 2) >> 8),
                          static_cast<uint8_t>(servo.load(2, 1))};
        return 0;
      case dxl_wire::kRead: {
        answer = servo.statusReturnLevel() >= 1;
        if (instruction.data.size() != (v2 ? 2u : 1u)) return errors.instruction;
        const auto length =
            static_cast<uint16_t>(v2 ? instruction.data[0] | (instruction.data[1] << 8) : instruction.data[0]);
        return servo.read(instruction.address, length, motionStep, errors, params);
      }
      case dxl_wire::kWrite:
        return servo.write(instruction.address, instruction.data, motionStep, errors);
      case kReboot:
        if (!v2) return errors.instruction;
        servo.resetRam();
        return 0;
      default:
        return errors.instruction;
    }
  }

  // What goes on the wire for one servo's reply under its fault.
  std::vector<Piece> replyPieces(uint8_t id, uint8_t error, const std::vector<uint8_t> &params, Fault fault) const {
    std::vector<Piece> out;
    switch (fault) {
      case Fault::NoReply:
      case Fault::Flood:
        return out;
      case Fault::OtherIdFirst:
        out.push_back({dxl_wire::encodeStatus(protocol, otherId(id), 0, params),
                       describeStatus(otherId(id), 0, params) + " (another ID first)"});
        break;
      case Fault::StrayBytesFirst: {
        std::vector<uint8_t> stray = strayBytes(protocol);
        const std::string note = "< " + std::to_string(stray.size()) + " stray bytes";
        out.push_back({std::move(stray), note});
        break;
      }
      case Fault::LongOtherIdPacket: {
        std::vector<uint8_t> longOne = longPacket(protocol, otherId(id));
        const std::string note = "< id " + std::to_string(otherId(id)) + " status of " +
                                 std::to_string(longOne.size()) + " bytes (long packet of another ID)";
        out.push_back({std::move(longOne), note});
        break;
      }
      case Fault::ErrorByte:
        error = static_cast<uint8_t>(error | errors.alert);
        break;
      default:
        break;
    }
    std::vector<uint8_t> reply = dxl_wire::encodeStatus(protocol, id, error, params);
    std::string note = describeStatus(id, error, params);
    if (fault == Fault::BadChecksum) {
      reply.back() = static_cast<uint8_t>(reply.back() ^ 0xA5);
      note += " (checksum broken)";
    }
    out.push_back({std::move(reply), std::move(note)});
    return out;
  }

  // One slot of a broadcast ping: a 14-byte status at the client's line speed and 3 ms.
  std::chrono::microseconds broadcastSlot(int lineRate) const {
    const int rate = lineRate > 0 ? lineRate : 1000000;
    return std::chrono::microseconds(14LL * 10 * 1000000 / rate + 3000);
  }

  void handleBroadcast(const Instruction &instruction, int lineRate, Clock::time_point now) {
    std::vector<uint8_t> params;
    bool answer = false;
    if (instruction.instruction == dxl_wire::kWrite || instruction.instruction == kReboot) {
      for (Servo &servo : servos) {
        if (servo.baudrate() == 0 || servo.baudrate() == lineRate) execute(servo, instruction, params, answer);
      }
      return;
    }
    if (instruction.instruction != dxl_wire::kPing || protocol != Protocol::V2) return;
    for (Servo &servo : servos) {
      if (servo.baudrate() != 0 && servo.baudrate() != lineRate) continue;
      const uint8_t id = servo.id();
      const FaultSetting setting = faults[id];
      const uint8_t error = execute(servo, instruction, params, answer);
      auto due = now + servo.returnDelay() + broadcastSlot(lineRate) * id;
      if (setting.fault == Fault::Delay) due += std::chrono::milliseconds(setting.delayMs);
      schedule(due, replyPieces(id, error, params, setting.fault));
    }
  }

  void handle(const dxl_wire::Packet &packet, Clock::time_point now) {
    const Instruction instruction = decode(packet);
    log({describeInstruction(protocol, instruction)});
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(instruction);
    if (received.size() > kReceivedLimit) received.pop_front();
    const auto fault = faults.find(instruction.id);
    if (fault != faults.end() && fault->second.fault == Fault::Flood && floodId < 0) {
      floodId = instruction.id;
      nextFlood = now;
      enqueue({now, {}, {"< id " + std::to_string(instruction.id) + " floods the line from now on"}});
    }
    const int lineRate = dxl_wire::lineSpeed(slaveHold);
    if (instruction.id == kBroadcastId) {
      handleBroadcast(instruction, lineRate, now);
      return;
    }
    // Two servos that were given one ID both answer.
    for (Servo &servo : servos) {
      if (servo.id() != instruction.id || (servo.baudrate() != 0 && servo.baudrate() != lineRate)) continue;
      std::vector<uint8_t> params;
      bool answer = false;
      const Clock::time_point due = now + servo.returnDelay();
      const uint8_t error = execute(servo, instruction, params, answer);
      if (!answer) continue;
      const FaultSetting setting = faults[instruction.id];
      const auto delay = std::chrono::milliseconds(setting.fault == Fault::Delay ? setting.delayMs : 0);
      schedule(due + delay, replyPieces(instruction.id, error, params, setting.fault));
    }
  }

  // Until the next reply or flood chunk is due; -1 (no timeout) when nothing is.
  bool nextWake(Clock::time_point now, timespec &timeout) const {
    Clock::time_point wake = Clock::time_point::max();
    if (!outgoing.empty()) {
      wake = outgoing.front().due;
      if (stalledSince != Clock::time_point{}) wake = std::max(wake, now + std::chrono::milliseconds(5));
    }
    if (floodId >= 0) wake = std::min(wake, nextFlood);
    if (wake == Clock::time_point::max()) return false;
    const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
  }

  void run() {
    dxl_wire::PacketReceiver receiver(protocol);
    dxl_wire::Packet packet;
    uint8_t chunk[dxl_wire::kMaxPacketLength];
    for (;;) {
      timespec timeout{};
      const bool timed = nextWake(Clock::now(), timeout);
      pollfd fds[2] = {{master, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (ppoll(fds, 2, timed ? &timeout : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, receiver.room()));
        if (n > 0) {
          bool echoOn;
          {
            std::lock_guard<std::mutex> lock(mutex);
            echoOn = echo;
          }
          if (echoOn) {
            std::vector<uint8_t> copy(chunk, chunk + n);
            log({"< echo of " + std::to_string(n) + " bytes"});
            writeSome(copy);
          }
          receiver.append(chunk, static_cast<size_t>(n));
          const Clock::time_point now = Clock::now();
          while (receiver.next(packet)) handle(packet, now);
        }
      } else if (fds[0].revents != 0) {
        // A hang-up without data: do not spin on it.
        pollfd stop{stopPipe[0], POLLIN, 0};
        if (poll(&stop, 1, 10) != 0) return;
      }
      const Clock::time_point now = Clock::now();
      sendDue(now);
      flood(now);
    }
  }
};

ServoChainSim::ServoChainSim(float protocolVersion, std::vector<uint8_t> ids)
    : impl_(new Impl(dxl_wire::protocolFromVersion(protocolVersion), ids)) {
  if (!impl_->openPty()) {
    impl_->closeAll();
    impl_->path.clear();
    return;
  }
  fcntl(impl_->master, F_SETFL, fcntl(impl_->master, F_GETFL) | O_NONBLOCK);
  impl_->thread = std::thread([this] { impl_->run(); });
}

ServoChainSim::~ServoChainSim() {
  if (impl_->thread.joinable()) {
    const char stop = 1;
    while (::write(impl_->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    impl_->thread.join();
  }
  impl_->closeAll();
}

bool ServoChainSim::ok() const { return !impl_->path.empty(); }

const std::string &ServoChainSim::devicePath() const { return impl_->path; }

uint16_t ServoChainSim::registerValue(uint8_t id, uint16_t address) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const Servo *servo = impl_->findServo(id);
  return servo == nullptr ? 0 : servo->load(address, registerWidth(address));
}

void ServoChainSim::setRegisterValue(uint8_t id, uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Servo *servo = impl_->findServo(id);
  if (servo != nullptr) servo->store(address, value, registerWidth(address));
}

std::vector<uint8_t> ServoChainSim::ids() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<uint8_t> out;
  for (const Servo &servo : impl_->servos) out.push_back(servo.id());
  std::sort(out.begin(), out.end());
  return out;
}

void ServoChainSim::setFault(uint8_t id, Fault fault, int delayMs) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults[id] = FaultSetting{fault, delayMs};
}

void ServoChainSim::setMotionStep(uint16_t step) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->motionStep = step;
}

void ServoChainSim::setBaudRate(int baudrate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (Servo &servo : impl_->servos) servo.setBaudrate(baudrate);
}

void ServoChainSim::setEcho(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->echo = on;
}

void ServoChainSim::setPacketLog(std::function<void(const std::string &)> log) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->packetLog = std::move(log);
}

std::vector<Instruction> ServoChainSim::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return std::vector<Instruction>(impl_->received.begin(), impl_->received.end());
}

void ServoChainSim::clearReceived() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace servo_sim
