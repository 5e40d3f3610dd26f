#include "servo_sim/servo_chain_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "dxl_wire/line_speed.hpp"
#include "dxl_wire/packet_codec.hpp"

namespace servo_sim {
namespace {

using dxl_wire::Protocol;

constexpr size_t kMemorySize = 64;
constexpr uint16_t kModelNumber = 12;
constexpr uint8_t kFirmware = 0x18;
constexpr uint16_t kControlMode = 11;
constexpr uint16_t kEepromEnd = 24;  // EEPROM area: addresses below
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kGoalPosition = 30;
constexpr uint16_t kMovingSpeed = 32;
constexpr uint16_t kPresentPosition = 37;
constexpr uint16_t kMaxPosition = 1023;

uint16_t registerWidth(uint16_t address) {
  switch (address) {
    case 0:
    case kGoalPosition:
    case kMovingSpeed:
    case kPresentPosition:
      return 2;
    default:
      return 1;
  }
}

bool isReadOnly(uint16_t address) {
  return address <= 2 || address == kPresentPosition || address == kPresentPosition + 1;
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
  Servo() {
    store(0, kModelNumber, 2);
    memory_[2] = kFirmware;
    memory_[kControlMode] = 2;  // joint mode
    store(kGoalPosition, 512, 2);
    store(kPresentPosition, 512, 2);
  }

  uint16_t load(uint16_t address, uint16_t width) const {
    if (address + width > kMemorySize) return 0;
    return static_cast<uint16_t>(width == 2 ? memory_[address] | (memory_[address + 1] << 8) : memory_[address]);
  }
  void store(uint16_t address, uint16_t value, uint16_t width) {
    if (address + width > kMemorySize) return;
    memory_[address] = static_cast<uint8_t>(value & 0xFF);
    if (width == 2) memory_[address + 1] = static_cast<uint8_t>(value >> 8);
  }

  // Returns the error byte; `params` receives the read bytes.
  uint8_t read(uint16_t address, uint16_t length, uint16_t step, const ErrorCodes &errors,
               std::vector<uint8_t> &params) {
    if (address + length > kMemorySize) return errors.access;
    if (step > 0 && address <= kPresentPosition + 1 && kPresentPosition < address + length) advance(step);
    params.assign(memory_.begin() + address, memory_.begin() + address + length);
    return 0;
  }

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
    if (goal > kMaxPosition) return errors.range;
    memory_ = next;
    if (step == 0) advance(0);
    return 0;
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

// Well-formed apart from its size: LENGTH beyond any receive buffer, checksum correct.
std::vector<uint8_t> longPacket(Protocol protocol, uint8_t id) {
  std::vector<uint8_t> out;
  if (protocol == Protocol::V2) {
    const size_t lengthField = 1000;
    out = {0xFF, 0xFF, 0xFD, 0x00, id, static_cast<uint8_t>(lengthField & 0xFF), static_cast<uint8_t>(lengthField >> 8),
           dxl_wire::kStatusV2, 0x00};
    for (size_t i = 0; out.size() < 7 + lengthField - 2; ++i) out.push_back(static_cast<uint8_t>(i & 0x7F));
    const uint16_t crc = dxl_wire::crc16(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
  }
  out = {0xFF, 0xFF, id, 0xFF, 0x00};
  for (size_t i = 0; out.size() < 4 + 0xFF - 1; ++i) out.push_back(static_cast<uint8_t>(i & 0x7F));
  out.push_back(dxl_wire::checksum8(out.data() + 2, out.size() - 2));
  return out;
}

}  // namespace

bool faultFromName(const std::string &name, Fault &fault) {
  static const std::map<std::string, Fault> kNames = {
      {"none", Fault::None},       {"noreply", Fault::NoReply},   {"crc", Fault::BadChecksum},
      {"otherid", Fault::OtherIdFirst}, {"stray", Fault::StrayBytesFirst}, {"error", Fault::ErrorByte},
      {"long", Fault::LongOtherIdPacket}, {"delay", Fault::Delay}};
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

  mutable std::mutex mutex;
  std::map<uint8_t, Servo> servos;
  std::map<uint8_t, FaultSetting> faults;
  std::vector<Instruction> received;
  uint16_t motionStep = 0;
  int baudrate = 0;

  Impl(Protocol p, const std::vector<uint8_t> &ids) : protocol(p), errors(p == Protocol::V2 ? kErrorsV2 : kErrorsV1) {
    for (uint8_t id : ids) servos[id];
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

  // Sleeps up to `ms`; false when asked to stop meanwhile.
  bool pause(int ms) {
    pollfd pfd{stopPipe[0], POLLIN, 0};
    return poll(&pfd, 1, ms) == 0;
  }

  // Writes a reply unless the client leaves the pty full (a bus does not queue replies for a client
  // that stopped listening) or the simulator is stopping.
  void writeReply(const std::vector<uint8_t> &bytes) {
    constexpr int kAttempts = 10;
    size_t done = 0;
    for (int attempt = 0; done < bytes.size() && attempt < kAttempts;) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return;
      pollfd fds[2] = {{master, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
      poll(fds, 2, 100);
      if (fds[1].revents != 0) return;
      ++attempt;
    }
  }

  Instruction decode(const dxl_wire::Packet &packet) const {
    Instruction instruction;
    instruction.id = packet.id;
    if (packet.bodyLength == 0) return instruction;
    instruction.instruction = packet.body[0];
    const bool v2 = protocol == Protocol::V2;
    const size_t addressBytes = v2 ? 2 : 1;
    if (instruction.instruction == dxl_wire::kPing || packet.bodyLength < 1 + addressBytes) return instruction;
    instruction.address = static_cast<uint16_t>(v2 ? packet.body[1] | (packet.body[2] << 8) : packet.body[1]);
    instruction.data.assign(packet.body.begin() + 1 + static_cast<long>(addressBytes),
                            packet.body.begin() + static_cast<long>(packet.bodyLength));
    return instruction;
  }

  // Runs the instruction on one servo; returns the error byte and fills `params`.
  uint8_t execute(Servo &servo, const Instruction &instruction, std::vector<uint8_t> &params) {
    params.clear();
    switch (instruction.instruction) {
      case dxl_wire::kPing:
        if (protocol == Protocol::V2) params = {kModelNumber & 0xFF, kModelNumber >> 8, kFirmware};
        return 0;
      case dxl_wire::kRead: {
        const bool v2 = protocol == Protocol::V2;
        if (instruction.data.size() != (v2 ? 2u : 1u)) return errors.instruction;
        const auto length =
            static_cast<uint16_t>(v2 ? instruction.data[0] | (instruction.data[1] << 8) : instruction.data[0]);
        return servo.read(instruction.address, length, motionStep, errors, params);
      }
      case dxl_wire::kWrite:
        return servo.write(instruction.address, instruction.data, motionStep, errors);
      default:
        return errors.instruction;
    }
  }

  // What goes on the wire for one servo's reply under its fault.
  std::vector<uint8_t> replyBytes(uint8_t id, uint8_t error, const std::vector<uint8_t> &params, Fault fault) const {
    std::vector<uint8_t> out;
    auto append = [&out](const std::vector<uint8_t> &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    switch (fault) {
      case Fault::NoReply:
        return out;
      case Fault::OtherIdFirst:
        append(dxl_wire::encodeStatus(protocol, otherId(id), 0, params));
        break;
      case Fault::StrayBytesFirst:
        append(strayBytes(protocol));
        break;
      case Fault::LongOtherIdPacket:
        append(longPacket(protocol, otherId(id)));
        break;
      case Fault::ErrorByte:
        error = static_cast<uint8_t>(error | errors.alert);
        break;
      default:
        break;
    }
    std::vector<uint8_t> reply = dxl_wire::encodeStatus(protocol, id, error, params);
    if (fault == Fault::BadChecksum) reply.back() = static_cast<uint8_t>(reply.back() ^ 0xA5);
    append(reply);
    return out;
  }

  // Decides the reply under the lock; the delay and the write happen outside it.
  void handle(const dxl_wire::Packet &packet) {
    const Instruction instruction = decode(packet);
    std::vector<uint8_t> bytes;
    int delayMs = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(instruction);
      if (baudrate != 0 && dxl_wire::lineSpeed(slaveHold) != baudrate) return;
      std::vector<uint8_t> params;
      if (instruction.id == BROADCAST) {
        if (instruction.instruction == dxl_wire::kWrite) {
          for (auto &entry : servos) execute(entry.second, instruction, params);
        }
        return;
      }
      const auto servo = servos.find(instruction.id);
      if (servo == servos.end()) return;
      const uint8_t error = execute(servo->second, instruction, params);
      const FaultSetting setting = faults[instruction.id];
      bytes = replyBytes(instruction.id, error, params, setting.fault);
      if (setting.fault == Fault::Delay) delayMs = setting.delayMs;
    }
    if (bytes.empty()) return;
    if (delayMs > 0 && !pause(delayMs)) return;
    writeReply(bytes);
  }

  void run() {
    dxl_wire::PacketReceiver receiver(protocol);
    dxl_wire::Packet packet;
    uint8_t chunk[dxl_wire::kMaxPacketLength];
    for (;;) {
      pollfd fds[2] = {{master, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) {
        if (!pause(10)) return;  // a hang-up without data: do not spin on it
        continue;
      }
      const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, receiver.room()));
      if (n <= 0) continue;
      receiver.append(chunk, static_cast<size_t>(n));
      while (receiver.next(packet)) handle(packet);
    }
  }

  static constexpr uint8_t BROADCAST = 0xFE;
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
  const auto servo = impl_->servos.find(id);
  return servo == impl_->servos.end() ? 0 : servo->second.load(address, registerWidth(address));
}

void ServoChainSim::setRegisterValue(uint8_t id, uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto servo = impl_->servos.find(id);
  if (servo != impl_->servos.end()) servo->second.store(address, value, registerWidth(address));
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
  impl_->baudrate = baudrate;
}

std::vector<Instruction> ServoChainSim::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

void ServoChainSim::clearReceived() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace servo_sim
