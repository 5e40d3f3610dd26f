// SPDX-License-Identifier: Apache-2.0
#include "camarm/sim/servo_chain_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "camarm/sim/line_timing.hpp"

namespace camarm::sim {
namespace {

using camarm::wire::Protocol;

constexpr size_t kMemorySize = SimulatedServo::kMemorySize;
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
constexpr uint16_t kPresentSpeed = 39;
constexpr uint16_t kMoving = 49;
// About 0.293 degrees a position; unitsPerSecond() divides by it to turn degrees into positions.
constexpr double kDegreesPerUnit = 300.0 / 1024;
constexpr double kDegreesPerSecondPerSpeedUnit = 0.111 * 6;  // 0.111 rpm
constexpr double kMaxDegreesPerSecond = 60.0 / 0.11;
// The bit sits just above the ten bits of speed magnitude, so kTowardLowerPositions - 1 (1023)
// serves as both the mask and the upper limit of the magnitude.
constexpr int kTowardLowerPositions = 1024;  // direction bit of the present speed
constexpr uint16_t kMaxPosition = 1023;
constexpr uint8_t kMaxId = 252;
constexpr uint8_t kBroadcastId = 0xFE;
constexpr uint8_t kReboot = 0x08;
constexpr int kBaudRates[] = {9600, 57600, 115200, 1000000};  // by the index in register 4
constexpr int kUnknownLineRate = 1000000;  // the servos' default rate stands in for a line of unknown speed

// Tells registerValue() and setRegisterValue() whether an address starts a two-byte register. An
// address that is not listed counts as one byte, including the upper half of a word: 30 gives the
// whole goal position, 31 just its high byte.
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

// Applies to instructions that arrive through SimulatedServo::write(). The model itself changes
// these addresses with store() or directly, as when it moves the present position.
bool isReadOnly(uint16_t address) {
  return address <= 2 || (address >= kPresentPosition && address <= 50);
}

int baudIndexOf(int baudrate) {
  for (size_t i = 0; i < sizeof kBaudRates / sizeof kBaudRates[0]; ++i) {
    if (kBaudRates[i] == baudrate) return static_cast<int>(i);
  }
  // A rate outside the table has no register value; setBaudrate() then leaves the register as it
  // is.
  return -1;
}

constexpr SimulatedServo::ErrorCodes kErrorsV2{2, 4, 7, 0x80};
constexpr SimulatedServo::ErrorCodes kErrorsV1{64, 8, 8, 4};

// Gives an ID that is sure to differ from `id`: 1 becomes 2, and the rest become 1.
uint8_t otherId(uint8_t id) {
  return id == 1 ? 2 : 1;
}

// Both sequences end in a packet header for ID 7 that announces 0xF0 = 240 more bytes. A client
// that believes it would wait through the genuine status that follows, so it has to resynchronise
// inside the bytes it already holds.
std::vector<uint8_t> strayBytes(Protocol protocol) {
  // A lone FF, a header cut short, and a header whose LENGTH spans the real reply.
  if (protocol == Protocol::V2)
    return {0x00, 0x13, 0xFF, 0xFF, 0xFF, 0xFD, 0x55, 0xFF, 0xFF, 0xFD, 0x00, 0x07, 0xF0, 0x00};
  return {0x00, 0x13, 0xFF, 0x55, 0xFF, 0xFF, 0x07, 0xF0};
}

// A correct status of another servo, longer than any reply the client expects: the size of a block read.
std::vector<uint8_t> longPacket(Protocol protocol, uint8_t id) {
  std::vector<uint8_t> params(40);
  for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i);
  return camarm::wire::encodeStatus(protocol, id, 0, params);
}

bool isGroupInstruction(uint8_t instruction) {
  return instruction == camarm::wire::kSyncRead || instruction == camarm::wire::kSyncWrite ||
         instruction == camarm::wire::kBulkRead || instruction == camarm::wire::kBulkWrite;
}

// Protocol 1.0 has only SYNC_WRITE and BULK_READ.
bool protocolHasGroup(Protocol protocol, uint8_t instruction) {
  if (protocol == Protocol::V2) return isGroupInstruction(instruction);
  return instruction == camarm::wire::kSyncWrite || instruction == camarm::wire::kBulkRead;
}

bool isGroupRead(uint8_t instruction) {
  return instruction == camarm::wire::kSyncRead || instruction == camarm::wire::kBulkRead;
}

// One servo's part of a group instruction: what it reads (`length` bytes) or writes (`data`).
struct GroupEntry {
  uint8_t id = 0;
  uint16_t address = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;
};

uint16_t wordAt(const std::vector<uint8_t> &bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// SYNC_READ: the IDs after the length; SYNC_WRITE: ID and `length` bytes per servo.
bool syncEntries(Protocol protocol, const Instruction &instruction, std::vector<GroupEntry> &entries) {
  const std::vector<uint8_t> &d = instruction.data;
  const size_t lengthBytes = protocol == Protocol::V2 ? 2 : 1;
  if (d.size() < lengthBytes) return false;
  // One length holds for all servos of a sync instruction. It is two bytes, low byte first, in
  // protocol 2.0 and a single byte in 1.0; decodeInstruction() has already taken the address off
  // the front.
  const uint16_t length = lengthBytes == 2 ? wordAt(d, 0) : d[0];
  const bool write = instruction.instruction == camarm::wire::kSyncWrite;
  // The ID byte is counted in, so the size is at least 1 and the modulo below cannot divide by
  // zero, even for a length of 0. A protocol 2.0 SYNC_WRITE of length 2 has entries of 3 bytes: 8
  // bytes of data are 2 for the length and two entries.
  const size_t entrySize = 1 + (write ? length : 0);
  if ((d.size() - lengthBytes) % entrySize != 0) return false;
  for (size_t at = lengthBytes; at < d.size(); at += entrySize) {
    GroupEntry entry{d[at], instruction.address, length, {}};
    if (write) entry.data.assign(d.begin() + static_cast<long>(at + 1), d.begin() + static_cast<long>(at + entrySize));
    entries.push_back(std::move(entry));
  }
  return true;
}

// Protocol 2.0: ID, address (2), length (2) per servo; protocol 1.0: a 0 byte, then length, ID, address.
bool bulkReadEntries(Protocol protocol, const std::vector<uint8_t> &d, std::vector<GroupEntry> &entries) {
  const bool v2 = protocol == Protocol::V2;
  const size_t first = v2 ? 0 : 1;
  const size_t entrySize = v2 ? 5 : 3;
  // The size test comes first because the subtraction is unsigned and would wrap for empty
  // protocol 1.0 data. The value of the leading byte in protocol 1.0 is skipped without a check.
  if (d.size() < first || (d.size() - first) % entrySize != 0) return false;
  for (size_t at = first; at < d.size(); at += entrySize) {
    if (v2) {
      entries.push_back({d[at], wordAt(d, at + 1), wordAt(d, at + 3), {}});
    } else {
      // Protocol 1.0 puts the length ahead of the ID, so the indices are not in the order of the
      // GroupEntry fields.
      entries.push_back({d[at + 1], d[at + 2], d[at], {}});
    }
  }
  return true;
}

// ID, address (2), length (2) and the bytes per servo; the lengths must add up to the parameters.
bool bulkWriteEntries(const std::vector<uint8_t> &d, std::vector<GroupEntry> &entries) {
  constexpr size_t kHead = 5;
  // Entries differ in size, so the loop has no fixed step: `at` advances by what the entry itself
  // declares. An entry with 4 data bytes moves it by 9.
  for (size_t at = 0; at < d.size();) {
    if (d.size() - at < kHead) return false;
    GroupEntry entry{d[at], wordAt(d, at + 1), wordAt(d, at + 3), {}};
    // The remainder is compared with the length, not the sum with the size. The check above
    // guarantees at least kHead bytes are left, so the subtraction cannot wrap, and the copy below
    // stays inside the data.
    if (d.size() - at - kHead < entry.length) return false;
    const auto from = d.begin() + static_cast<long>(at + kHead);
    entry.data.assign(from, from + entry.length);
    at += kHead + entry.length;
    entries.push_back(std::move(entry));
  }
  return true;
}

// The servos' parts of a group instruction, in list order; false when the protocol has no such
// instruction or its parameters do not divide into whole entries.
bool groupEntries(Protocol protocol, const Instruction &instruction, std::vector<GroupEntry> &entries) {
  // Callers can reuse a vector: entries of an earlier instruction do not survive, even when the
  // protocol check fails.
  entries.clear();
  if (!protocolHasGroup(protocol, instruction.instruction)) return false;
  switch (instruction.instruction) {
    case camarm::wire::kBulkRead:
      return bulkReadEntries(protocol, instruction.data, entries);
    case camarm::wire::kBulkWrite:
      return bulkWriteEntries(instruction.data, entries);
    default:
      return syncEntries(protocol, instruction, entries);
  }
}

const char *instructionName(uint8_t instruction) {
  switch (instruction) {
    case camarm::wire::kPing:
      return "PING";
    case camarm::wire::kRead:
      return "READ";
    case camarm::wire::kWrite:
      return "WRITE";
    case kReboot:
      return "REBOOT";
    case camarm::wire::kSyncRead:
      return "SYNC_READ";
    case camarm::wire::kSyncWrite:
      return "SYNC_WRITE";
    case camarm::wire::kBulkRead:
      return "BULK_READ";
    case camarm::wire::kBulkWrite:
      return "BULK_WRITE";
    default:
      return nullptr;
  }
}

std::string hexBytes(const uint8_t *bytes, size_t count) {
  std::string out;
  // Holds a space, two hex digits and the terminating zero.
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    out += hex;
  }
  return out;
}

// The list of a group instruction, entry by entry.
std::string describeGroup(Protocol protocol, const Instruction &instruction) {
  std::vector<GroupEntry> entries;
  const bool sync =
      instruction.instruction == camarm::wire::kSyncRead || instruction.instruction == camarm::wire::kSyncWrite;
  std::string line = sync ? " address " + std::to_string(instruction.address) : "";
  // A list that does not parse is logged as raw bytes, so the log still shows what arrived
  // although handleGroup() will not act on it.
  if (!groupEntries(protocol, instruction, entries)) {
    return line + " params" + hexBytes(instruction.data.data(), instruction.data.size()) +
           " (not whole entries: ignored)";
  }
  // A sync instruction has one address and length for the whole list, so they are printed once,
  // ahead of the IDs; a bulk instruction prints them per entry instead.
  if (sync) line += " length " + std::to_string(entries.empty() ? 0 : entries.front().length);
  for (const GroupEntry &entry : entries) {
    line += " id " + std::to_string(entry.id);
    if (!sync) line += " address " + std::to_string(entry.address);
    if (isGroupRead(instruction.instruction)) {
      if (!sync) line += " length " + std::to_string(entry.length);
    } else {
      line += " data" + hexBytes(entry.data.data(), entry.data.size());
    }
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

}  // namespace

bool faultFromName(const std::string &name, Fault &fault) {
  static const std::map<std::string, Fault> kNames = {{"none", Fault::None},
                                                      {"noreply", Fault::NoReply},
                                                      {"crc", Fault::BadChecksum},
                                                      {"otherid", Fault::OtherIdFirst},
                                                      {"stray", Fault::StrayBytesFirst},
                                                      {"error", Fault::ErrorByte},
                                                      {"long", Fault::LongOtherIdPacket},
                                                      {"delay", Fault::Delay},
                                                      {"flood", Fault::Flood}};
  const auto it = kNames.find(name);
  // An unknown name leaves `fault` untouched, so the caller's previous value remains.
  if (it == kNames.end()) return false;
  fault = it->second;
  return true;
}

// Splits a packet body into instruction code, address and remaining data. PING and REBOOT stop
// after the code, bulk instructions keep all their parameters as data, and the others have the
// address taken off the front. For READ the data left over is the length, for WRITE the bytes to
// store, and for a sync instruction the length followed by the list that syncEntries() reads.
Instruction decodeInstruction(Protocol protocol, const camarm::wire::Packet &packet) {
  Instruction instruction;
  instruction.id = packet.id;
  // There is no code byte to read in an empty body, so the instruction keeps its default contents
  // apart from the ID.
  if (packet.bodyLength == 0) return instruction;
  instruction.instruction = packet.body[0];
  const bool v2 = protocol == Protocol::V2;
  const size_t addressBytes = v2 ? 2 : 1;
  if (instruction.instruction == camarm::wire::kPing || instruction.instruction == kReboot) return instruction;
  // A bulk instruction's parameters start with the first servo's entry: no address of its own.
  if (instruction.instruction == camarm::wire::kBulkRead || instruction.instruction == camarm::wire::kBulkWrite) {
    instruction.data.assign(packet.body.begin() + 1, packet.body.begin() + static_cast<long>(packet.bodyLength));
    return instruction;
  }
  // The body is too short to hold an address. Whatever is there is kept as data and the address
  // keeps its default, so body[1] and body[2] are not read beyond the packet.
  if (packet.bodyLength < 1 + addressBytes) {
    instruction.data.assign(packet.body.begin() + 1, packet.body.begin() + static_cast<long>(packet.bodyLength));
    return instruction;
  }
  // The low byte comes first: 0x1E 0x00 in protocol 2.0 is address 30.
  instruction.address = static_cast<uint16_t>(v2 ? packet.body[1] | (packet.body[2] << 8) : packet.body[1]);
  instruction.data.assign(packet.body.begin() + 1 + static_cast<long>(addressBytes),
                          packet.body.begin() + static_cast<long>(packet.bodyLength));
  return instruction;
}

std::string describeInstruction(Protocol protocol, const Instruction &instruction) {
  std::string line = "> id " + std::to_string(instruction.id) + " ";
  const bool knownGroup = protocolHasGroup(protocol, instruction.instruction);
  const char *name = instructionName(instruction.instruction);
  // A group instruction that exists only in the other protocol is shown by its code, like an
  // unknown one: SYNC_READ under protocol 1.0 is not given its name, matching groupEntries(),
  // which refuses it.
  if (name == nullptr || (isGroupInstruction(instruction.instruction) && !knownGroup)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", instruction.instruction);
    return line + "instruction " + hex + " params" + hexBytes(instruction.data.data(), instruction.data.size());
  }
  line += name;
  if (knownGroup) return line + describeGroup(protocol, instruction);
  if (instruction.instruction == camarm::wire::kRead) {
    const auto &d = instruction.data;
    // The length is read leniently because this is a log line: missing data shows as 0, and a lone
    // byte is taken as the length. execute() is the one that insists on the exact size.
    const unsigned length = protocol == Protocol::V2 && d.size() >= 2 ? d[0] | (d[1] << 8) : (d.empty() ? 0 : d[0]);
    line += " address " + std::to_string(instruction.address) + " length " + std::to_string(length);
  } else if (instruction.instruction == camarm::wire::kWrite) {
    line += " address " + std::to_string(instruction.address) + " data" +
            hexBytes(instruction.data.data(), instruction.data.size());
  }
  return line;
}

// --- One servo -----------------------------------------------------------------------------------

SimulatedServo::SimulatedServo(uint8_t id) {
  store(0, kModelNumber, 2);
  m_vMemory[2] = kFirmware;
  m_vMemory[kId] = id;
  // Index 3 is 1000000 baud. The byte is set directly and not through store(), so m_iBaudrate is
  // not changed here.
  m_vMemory[kBaudIndex] = 3;
  // In units of 2 us, so replies start 500 us after the instruction.
  m_vMemory[kReturnDelay] = 250;
  store(6, 0, 2);
  store(8, kMaxPosition, 2);
  m_vMemory[kControlMode] = 2;  // joint mode
  m_vMemory[12] = 70;           // temperature limit, degrees Celsius
  m_vMemory[13] = 60;           // voltage limits, 0.1 V
  m_vMemory[14] = 140;
  store(15, 1023, 2);
  m_vMemory[kStatusReturnLevel] = 2;
  m_vMemory[18] = 0x24;  // shut down on overheating and overload
  // Comes last to fill the addresses from kEepromEnd up; the settings above lie below that
  // boundary and are kept.
  resetRam();
}

uint8_t SimulatedServo::id() const {
  return m_vMemory[kId];
}

// The actual rate and the register can differ: a rate that is not in kBaudRates is used as given,
// while the register keeps its former index.
void SimulatedServo::setBaudrate(int baudrate) {
  m_iBaudrate = baudrate;
  const int index = baudIndexOf(baudrate);
  if (index >= 0) m_vMemory[kBaudIndex] = static_cast<uint8_t>(index);
}

std::chrono::microseconds SimulatedServo::returnDelay() const {
  return std::chrono::microseconds(2 * m_vMemory[kReturnDelay]);
}

uint8_t SimulatedServo::statusReturnLevel() const {
  return m_vMemory[kStatusReturnLevel];
}

uint16_t SimulatedServo::load(uint16_t address, uint16_t width) const {
  // The sum is computed as int, so a high address cannot wrap round to a low one. Out of range
  // reads as 0, which a caller cannot tell from a stored 0.
  if (address + width > kMemorySize) return 0;
  return static_cast<uint16_t>(width == 2 ? m_vMemory[address] | (m_vMemory[address + 1] << 8) : m_vMemory[address]);
}

// The internal way into memory, without the read-only, torque and range checks of write(). A value
// that does not fit is dropped, and with width 1 the high byte of `value` is lost.
void SimulatedServo::store(uint16_t address, uint16_t value, uint16_t width) {
  if (address + width > kMemorySize) return;
  m_vMemory[address] = static_cast<uint8_t>(value & 0xFF);
  if (width == 2) m_vMemory[address + 1] = static_cast<uint8_t>(value >> 8);
  // Covers a word store that starts at address 3 as well as a direct one. An index above 3 stays
  // in memory but leaves the rate alone, since it would run past kBaudRates.
  if (address <= kBaudIndex && kBaudIndex < address + width && m_vMemory[kBaudIndex] <= 3) {
    m_iBaudrate = kBaudRates[m_vMemory[kBaudIndex]];
  }
}

uint8_t SimulatedServo::read(uint16_t address, uint16_t length, uint16_t step, const ErrorCodes &errors,
                             std::vector<uint8_t> &params) {
  if (address + length > kMemorySize) return errors.access;
  // A non-zero step moves the servo when the read touches either byte of the present position: 2
  // bytes from address 36 include 37 and do so. It moves before the copy, so the reply already
  // holds the new position and repeated polling brings the servo to its goal.
  if (step > 0 && address <= kPresentPosition + 1 && kPresentPosition < address + length) advance(step);
  params.assign(m_vMemory.begin() + address, m_vMemory.begin() + address + length);
  return 0;
}

uint8_t SimulatedServo::write(uint16_t address, const std::vector<uint8_t> &data, uint16_t step,
                              const ErrorCodes &errors) {
  if (address + data.size() > kMemorySize) return errors.access;
  const bool torqueOn = m_vMemory[kTorqueEnable] != 0;
  // All addresses are checked before anything is changed, so a refused write leaves no partial
  // result. The torque state is the one before this write: a block that also switches torque on
  // does not lock itself out of the addresses below kEepromEnd.
  for (size_t i = 0; i < data.size(); ++i) {
    const auto at = static_cast<uint16_t>(address + i);
    if (isReadOnly(at) || (at < kEepromEnd && torqueOn)) return errors.access;
  }
  // The write is tried on a copy so that the range checks see complete registers. With a goal of
  // 0x00FF, writing 4 to address 31 alone would make 0x04FF = 1279, and is refused although the
  // byte itself looks harmless.
  std::array<uint8_t, kMemorySize> next = m_vMemory;
  std::copy(data.begin(), data.end(), next.begin() + address);
  const uint16_t goal = static_cast<uint16_t>(next[kGoalPosition] | (next[kGoalPosition + 1] << 8));
  if (goal > kMaxPosition || next[kId] > kMaxId || next[kBaudIndex] > 3 || next[kStatusReturnLevel] > 2) {
    return errors.range;
  }
  const bool rateWritten = address <= kBaudIndex && kBaudIndex < address + data.size();
  m_vMemory = next;
  if (rateWritten) m_iBaudrate = kBaudRates[m_vMemory[kBaudIndex]];
  if (m_bTimed) {
    // In timed motion a write does not move the servo; elapse() does. This updates the moving flag
    // at once if the goal changed, and the mask drops the direction bit, which elapse() sets again
    // for the new goal.
    showMotion(load(kPresentSpeed, 2) & (kTowardLowerPositions - 1));
  } else if (step == 0) {
    // Without timing and with a step of 0 the servo is at its goal as soon as the write is done.
    // With a larger step it waits for reads to move it.
    advance(0);
  }
  return 0;
}

// Used by the constructor and by REBOOT. The fill clears torque, goal and present position
// together, so the position has to be fetched first. It is then stored as both goal and present,
// which leaves the servo standing where it was with torque off.
void SimulatedServo::resetRam() {
  const uint16_t present = load(kPresentPosition, 2);
  m_dTravel = 0;
  std::fill(m_vMemory.begin() + kEepromEnd, m_vMemory.end(), 0);
  m_vMemory[29] = 32;  // P gain
  store(35, 1023, 2);
  // Zero is taken as a position not set yet and becomes 512, the middle of the range.
  const uint16_t position = present == 0 ? 512 : present;
  store(kGoalPosition, position, 2);
  store(kPresentPosition, position, 2);
  m_vMemory[45] = 74;  // 7.4 V
  m_vMemory[46] = 30;  // degrees Celsius
}

// Present position toward the goal: all the way, or by `step`.
void SimulatedServo::advance(uint16_t step) {
  const int goal = load(kGoalPosition, 2);
  const int present = load(kPresentPosition, 2);
  int moved = goal;
  // The distance is clamped to the step in both directions, so the goal is not overshot. From 500
  // to 512 with a step of 10 the positions are 510 and then 512; from 500 to 480 they are 490 and
  // 480.
  if (step > 0) moved = present + std::max(-static_cast<int>(step), std::min(static_cast<int>(step), goal - present));
  store(kPresentPosition, static_cast<uint16_t>(moved), 2);
}

namespace {

// Positions a second at a moving speed register value.
double unitsPerSecond(uint16_t movingSpeed) {
  // A register value of 0 selects full speed, not standstill: 545.5 degrees a second, or about
  // 1862 positions. A value of 100 is 66.6 degrees a second, about 227 positions. Higher values
  // are capped at full speed.
  const double degrees = movingSpeed == 0 ? kMaxDegreesPerSecond
                                          : std::min(kMaxDegreesPerSecond, movingSpeed * kDegreesPerSecondPerSpeedUnit);
  return degrees / kDegreesPerUnit;
}

}  // namespace

// Moves the servo by the distance its speed allows in the elapsed time, and does nothing unless
// timed motion is on. Positions are whole numbers, so the fraction left over stays in m_dTravel
// for the next call. At speed 100, 10 ms are worth 2.27 positions: 2 are made now and 0.27 is
// carried, so many short calls add up to the same motion as one long one.
void SimulatedServo::elapse(std::chrono::microseconds elapsed) {
  if (!m_bTimed) return;
  const int goal = load(kGoalPosition, 2);
  const int present = load(kPresentPosition, 2);
  if (goal == present) {
    m_dTravel = 0;
    showMotion(0);
    return;
  }
  const double rate = unitsPerSecond(load(kMovingSpeed, 2));
  m_dTravel += rate * static_cast<double>(elapsed.count()) / 1e6;
  // The limit is the remaining distance, so a long interval ends on the goal and not beyond it.
  const int whole = std::min(static_cast<int>(m_dTravel), std::abs(goal - present));
  m_dTravel -= whole;
  const int moved = present + (goal > present ? whole : -whole);
  store(kPresentPosition, static_cast<uint16_t>(moved), 2);
  if (moved == goal) {
    // The surplus is discarded on arrival; otherwise the next move would begin with a jump.
    m_dTravel = 0;
    showMotion(0);
    return;
  }
  // Converts the rate back to register units, so a moving speed of 0 is reported as the 819 it
  // amounts to. Moving toward lower positions adds the direction bit: 819 + 1024 = 1843.
  const int speed = static_cast<int>(std::lround(rate * kDegreesPerUnit / kDegreesPerSecondPerSpeedUnit));
  showMotion(std::min(speed, kTowardLowerPositions - 1) | (goal < present ? kTowardLowerPositions : 0));
}

// Present speed and moving as the servo reports them.
void SimulatedServo::showMotion(int speed) {
  // The flag comes from comparing goal and present position, so a new position must be stored
  // before this is called. At rest the speed shows 0 whatever was passed in.
  const bool moving = load(kGoalPosition, 2) != load(kPresentPosition, 2);
  store(kPresentSpeed, static_cast<uint16_t>(moving ? speed : 0), 2);
  m_vMemory[kMoving] = moving ? 1 : 0;
}

// --- The chain -----------------------------------------------------------------------------------

ServoChainModel::ServoChainModel(Protocol protocol, const std::vector<uint8_t> &ids)
    : m_protocol(protocol), m_errors(protocol == Protocol::V2 ? kErrorsV2 : kErrorsV1) {
  for (uint8_t id : ids) m_vServos.emplace_back(id);
}

SimulatedServo *ServoChainModel::findServo(uint8_t id) {
  for (SimulatedServo &servo : m_vServos) {
    // Matches the ID register as it is now, so a servo is found under its new ID after a write to
    // that register. If two servos share an ID, the first in the chain is returned.
    if (servo.id() == id) return &servo;
  }
  return nullptr;
}

void ServoChainModel::setTimedMotion(bool on) {
  for (SimulatedServo &servo : m_vServos) servo.setTimedMotion(on);
}

void ServoChainModel::elapse(std::chrono::microseconds elapsed) {
  for (SimulatedServo &servo : m_vServos) servo.elapse(elapsed);
}

const SimulatedServo *ServoChainModel::findServo(uint8_t id) const {
  // The cast lets both overloads share one search; the search itself modifies nothing.
  return const_cast<ServoChainModel *>(this)->findServo(id);
}

ServoChainModel::FaultSetting ServoChainModel::faultOf(uint8_t id) const {
  const auto it = m_faults.find(id);
  // An ID without an entry gets a default setting, and the lookup does not add one to the map.
  return it == m_faults.end() ? FaultSetting{} : it->second;
}

uint16_t ServoChainModel::registerValue(uint8_t id, uint16_t address) const {
  const SimulatedServo *servo = findServo(id);
  // An absent servo reads as 0, the same as a register that holds 0.
  return servo == nullptr ? 0 : servo->load(address, registerWidth(address));
}

void ServoChainModel::setRegisterValue(uint8_t id, uint16_t address, uint16_t value) {
  SimulatedServo *servo = findServo(id);
  // Goes through store(), so it can set read-only registers and values that an instruction would
  // be refused. An ID that is not on the chain is ignored.
  if (servo != nullptr) servo->store(address, value, registerWidth(address));
}

std::vector<uint8_t> ServoChainModel::ids() const {
  std::vector<uint8_t> out;
  for (const SimulatedServo &servo : m_vServos) out.push_back(servo.id());
  // Sorted by number, not by place in the chain; an ID held by two servos appears twice.
  std::sort(out.begin(), out.end());
  return out;
}

void ServoChainModel::setFault(uint8_t id, Fault fault, int delayMs) {
  // The fault belongs to the ID and not to the servo: servos sharing an ID share it, and a servo
  // that changes its ID leaves it behind. A second call replaces the first.
  m_faults[id] = FaultSetting{fault, delayMs};
}

bool ServoChainModel::floods(uint8_t id) const {
  return faultOf(id).fault == Fault::Flood;
}

std::vector<uint8_t> ServoChainModel::floodNoise(size_t count) {
  std::vector<uint8_t> noise(count);
  // The remainder runs from 0 to 0x7E, so the noise contains no 0xFF and cannot form a packet
  // header. The counter carries on between calls, so consecutive chunks continue one sequence.
  for (uint8_t &byte : noise) byte = static_cast<uint8_t>(m_uFloodCounter++ % 0x7F);
  return noise;
}

void ServoChainModel::setBaudRate(int baudrate) {
  for (SimulatedServo &servo : m_vServos) servo.setBaudrate(baudrate);
}

std::vector<Instruction> ServoChainModel::received() const {
  return std::vector<Instruction>(m_received.begin(), m_received.end());
}

// Runs the instruction on one servo; returns the error byte and fills `params`. `answer` tells whether
// the servo's status return level lets it reply.
uint8_t ServoChainModel::execute(SimulatedServo &servo, const Instruction &instruction, std::vector<uint8_t> &params,
                                 bool &answer) {
  params.clear();
  const bool v2 = m_protocol == Protocol::V2;
  // Taken before the instruction runs, so a write that changes the status return level is still
  // answered under the old one. Level 2 answers everything, level 1 PING and READ, and level 0
  // just PING, as the cases below adjust it.
  answer = servo.statusReturnLevel() >= 2;
  switch (instruction.instruction) {
    case camarm::wire::kPing:
      answer = true;
      // Model number, low byte first, then firmware: 350 is 0x015E, so the parameters are 5E 01
      // 18. Protocol 1.0 answers a ping without parameters.
      if (v2)
        params = {static_cast<uint8_t>(servo.load(0, 2) & 0xFF), static_cast<uint8_t>(servo.load(0, 2) >> 8),
                  static_cast<uint8_t>(servo.load(2, 1))};
      return 0;
    case camarm::wire::kRead: {
      answer = servo.statusReturnLevel() >= 1;
      // The parameter must be exactly one length field, two bytes in protocol 2.0 and one in 1.0;
      // anything else is an instruction error, and the indexing below relies on it.
      if (instruction.data.size() != (v2 ? 2u : 1u)) return m_errors.instruction;
      const auto length =
          static_cast<uint16_t>(v2 ? instruction.data[0] | (instruction.data[1] << 8) : instruction.data[0]);
      return servo.read(instruction.address, length, m_uMotionStep, m_errors, params);
    }
    case camarm::wire::kWrite:
      return servo.write(instruction.address, instruction.data, m_uMotionStep, m_errors);
    case kReboot:
      if (!v2) return m_errors.instruction;
      servo.resetRam();
      return 0;
    default:
      return m_errors.instruction;
  }
}

// What goes on the wire for one servo's reply under its fault; no bytes when the fault silences it.
ServoChainModel::Reply ServoChainModel::reply(uint8_t id, uint8_t error, const std::vector<uint8_t> &params,
                                              Fault fault) const {
  Reply out;
  // Keeps bytes and log in step: each packet or run of stray bytes that is added also gets its own
  // log line.
  const auto add = [&out](std::vector<uint8_t> bytes, std::string note) {
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    out.log.push_back(std::move(note));
  };
  // The faults act at different points: some return silence, some put bytes ahead of the genuine
  // status, ErrorByte changes the error before encoding, and BadChecksum damages the packet after
  // it. Delay has no effect on the bytes and falls to the default; the callers add it to
  // Reply::after.
  switch (fault) {
    case Fault::NoReply:
    case Fault::Flood:
      return out;
    case Fault::OtherIdFirst:
      add(camarm::wire::encodeStatus(m_protocol, otherId(id), 0, params),
          describeStatus(otherId(id), 0, params) + " (another ID first)");
      break;
    case Fault::StrayBytesFirst: {
      std::vector<uint8_t> stray = strayBytes(m_protocol);
      const std::string note = "< " + std::to_string(stray.size()) + " stray bytes";
      add(std::move(stray), note);
      break;
    }
    case Fault::LongOtherIdPacket: {
      std::vector<uint8_t> longOne = longPacket(m_protocol, otherId(id));
      const std::string note = "< id " + std::to_string(otherId(id)) + " status of " + std::to_string(longOne.size()) +
                               " bytes (long packet of another ID)";
      add(std::move(longOne), note);
      break;
    }
    case Fault::ErrorByte:
      // The alert bit is added to the error the instruction really produced, so both are visible
      // to the client.
      error = static_cast<uint8_t>(error | m_errors.alert);
      break;
    default:
      break;
  }
  std::vector<uint8_t> status = camarm::wire::encodeStatus(m_protocol, id, error, params);
  std::string note = describeStatus(id, error, params);
  if (fault == Fault::BadChecksum) {
    // The last byte belongs to the checksum. XOR with a non-zero constant is certain to change it,
    // while the rest of the packet stays correct.
    status.back() = static_cast<uint8_t>(status.back() ^ 0xA5);
    note += " (checksum broken)";
  }
  add(std::move(status), std::move(note));
  return out;
}

// One slot of a broadcast ping: a 14-byte status at the client's line speed and 3 ms.
std::chrono::microseconds ServoChainModel::broadcastSlot(int lineRate) const {
  const int rate = lineRate > 0 ? lineRate : 1000000;
  // Ten bits a byte, as in byteTime(): 140 us + 3000 us = 3140 us at 1000000 baud, and 5430 us at
  // 57600.
  return std::chrono::microseconds(14LL * 10 * 1000000 / rate + 3000);
}

// WRITE and REBOOT are carried out by the servos that hear the line rate, and their results are
// dropped because a broadcast gets no status. PING is answered in protocol 2.0 alone, with the
// replies spread out by ID so that they do not collide. Other instructions have no effect.
void ServoChainModel::handleBroadcast(const Instruction &instruction, int lineRate, std::vector<Reply> &replies) {
  std::vector<uint8_t> params;
  bool answer = false;
  if (instruction.instruction == camarm::wire::kWrite || instruction.instruction == kReboot) {
    for (SimulatedServo &servo : m_vServos) {
      if (servo.baudrate() == 0 || servo.baudrate() == lineRate) execute(servo, instruction, params, answer);
    }
    return;
  }
  if (instruction.instruction != camarm::wire::kPing || m_protocol != Protocol::V2) return;
  for (SimulatedServo &servo : m_vServos) {
    // A servo rate of 0 matches whatever the line runs at; otherwise a servo at a different rate
    // does not hear the packet.
    if (servo.baudrate() != 0 && servo.baudrate() != lineRate) continue;
    const uint8_t id = servo.id();
    const FaultSetting setting = faultOf(id);
    const uint8_t error = execute(servo, instruction, params, answer);
    Reply answerOf = reply(id, error, params, setting.fault);
    // The slot number is the ID itself: ID 3 at 1000000 baud with a 500 us return delay starts
    // after 500 + 3 * 3140 = 9920 us. Replies are appended in chain order, so they need not be
    // sorted by `after`.
    answerOf.after = servo.returnDelay() + broadcastSlot(lineRate) * id;
    if (setting.fault == Fault::Delay) answerOf.after += std::chrono::milliseconds(setting.delayMs);
    if (!answerOf.bytes.empty()) replies.push_back(std::move(answerOf));
  }
}

std::vector<uint8_t> ServoChainModel::addressedIds(const Instruction &instruction) const {
  // A packet for one servo yields that ID, and a broadcast that is not a group instruction yields
  // the broadcast ID itself. IDs from a group list are returned whether or not such a servo
  // exists.
  if (instruction.id != kBroadcastId || !isGroupInstruction(instruction.instruction)) return {instruction.id};
  std::vector<GroupEntry> entries;
  groupEntries(m_protocol, instruction, entries);
  std::vector<uint8_t> out(entries.size());
  std::transform(entries.begin(), entries.end(), out.begin(), [](const GroupEntry &entry) { return entry.id; });
  return out;
}

// Runs a group instruction in two passes: the first pairs servos with entries, the second acts on
// them in list order. Writes produce no replies. Reads answer one after another, each timed from
// the end of the status before it.
void ServoChainModel::handleGroup(const Instruction &instruction, int lineRate, std::vector<Reply> &replies) {
  std::vector<GroupEntry> entries;
  if (!groupEntries(m_protocol, instruction, entries)) return;
  // Every servo finds its part by the ID it had when the packet came, so a part that changes the ID
  // does not make it act on a later one.
  struct Turn {
    size_t entry;
    SimulatedServo *servo;
  };
  std::vector<Turn> turns;
  for (SimulatedServo &servo : m_vServos) {
    if (servo.baudrate() != 0 && servo.baudrate() != lineRate) continue;
    // The first entry with a servo's ID is the one it obeys; a repeated ID later in the list is
    // ignored.
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&servo](const GroupEntry &entry) { return entry.id == servo.id(); });
    if (it != entries.end()) turns.push_back({static_cast<size_t>(it - entries.begin()), &servo});
  }
  // List order decides who answers first, not the order on the chain. Being stable, the sort keeps
  // chain order for two servos that share an ID and thus an entry.
  std::stable_sort(turns.begin(), turns.end(), [](const Turn &a, const Turn &b) { return a.entry < b.entry; });
  const std::chrono::nanoseconds perByte = byteTime(lineRate > 0 ? lineRate : kUnknownLineRate);
  std::chrono::nanoseconds lineFree{0};  // after the instruction: when the last status so far has ended
  for (const Turn &turn : turns) {
    const GroupEntry &entry = entries[turn.entry];
    SimulatedServo &servo = *turn.servo;
    if (!isGroupRead(instruction.instruction)) {
      servo.write(entry.address, entry.data, m_uMotionStep, m_errors);
      continue;
    }
    std::vector<uint8_t> params;
    // The read is done before the reply is decided, so a servo that stays silent still advances by
    // the motion step.
    const uint8_t error = servo.read(entry.address, entry.length, m_uMotionStep, m_errors, params);
    if (servo.statusReturnLevel() < 1) continue;
    const FaultSetting setting = faultOf(servo.id());
    Reply answer = reply(servo.id(), error, params, setting.fault);
    // A silent servo leaves lineFree unchanged, so the next one answers as if this one were not in
    // the list.
    if (answer.bytes.empty()) continue;
    // Rounding up to whole microseconds keeps a status from starting before the previous one has
    // ended. With a return delay of 500 us and 15-byte statuses at 1000000 baud, the first starts
    // at 500 us and ends at 650, and the second starts at 1150.
    answer.after = std::chrono::ceil<std::chrono::microseconds>(lineFree) + servo.returnDelay() +
                   std::chrono::milliseconds(setting.fault == Fault::Delay ? setting.delayMs : 0);
    lineFree = answer.after + perByte * static_cast<long long>(answer.bytes.size());
    replies.push_back(std::move(answer));
  }
}

std::vector<ServoChainModel::Reply> ServoChainModel::handle(const Instruction &instruction, int lineRate) {
  m_received.push_back(instruction);
  // The oldest instruction is dropped once the limit is passed, so received() returns the latest
  // ones. Instructions that no servo acts on are recorded too.
  if (m_received.size() > kReceivedLimit) m_received.pop_front();
  std::vector<Reply> replies;
  if (instruction.id == kBroadcastId) {
    if (isGroupInstruction(instruction.instruction)) {
      handleGroup(instruction, lineRate, replies);
    } else {
      handleBroadcast(instruction, lineRate, replies);
    }
    return replies;
  }
  // Two servos that were given one ID both answer.
  for (SimulatedServo &servo : m_vServos) {
    if (servo.id() != instruction.id || (servo.baudrate() != 0 && servo.baudrate() != lineRate)) continue;
    std::vector<uint8_t> params;
    bool answer = false;
    // A write may change the return delay, and this reply still has to use the old value.
    const std::chrono::microseconds delay = servo.returnDelay();  // before a write to the register
    const uint8_t error = execute(servo, instruction, params, answer);
    if (!answer) continue;
    // The fault and the reply use the ID the instruction was sent to. After a write to the ID
    // register the servo already has another one, but its status still comes from the old ID.
    const FaultSetting setting = faultOf(instruction.id);
    Reply answerOf = reply(instruction.id, error, params, setting.fault);
    answerOf.after = delay + std::chrono::milliseconds(setting.fault == Fault::Delay ? setting.delayMs : 0);
    if (!answerOf.bytes.empty()) replies.push_back(std::move(answerOf));
  }
  return replies;
}

}  // namespace camarm::sim
