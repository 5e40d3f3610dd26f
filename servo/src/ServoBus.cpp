// SPDX-License-Identifier: Apache-2.0
#include "camarm/ServoBus.hpp"

#include <camarm/servo_sdk.hpp>

#include <cmath>
#include <cstddef>
#include <iostream>
#include <utility>

namespace {

// Sizes each per-servo array and bounds each loop here, and it is the vector length the send
// methods insist on. Adding a joint also means revisiting jointSign and the log line in
// velocityCommands, which name elements by number.
constexpr std::size_t kJointCount = 3;

// The first two addresses are written as single bytes, the other three are written or read as
// two-byte words, so an address has to go to the helper of matching width.
constexpr std::uint16_t kAddressControlMode = 11;
constexpr std::uint16_t kAddressTorqueEnable = 24;
constexpr std::uint16_t kAddressGoalPosition = 30;
constexpr std::uint16_t kAddressMovingSpeed = 32;
constexpr std::uint16_t kAddressPresentPosition = 37;

// Velocity encoding of the servos: 0..1023 turn one way, 1024..2047 the other way with magnitude
// value - 1024; kMaxVelocity in the user's unit maps to the full magnitude.
constexpr float kMaxVelocity = 42976.988f;
constexpr float kMaxVelocityMagnitude = 1023.0f;
constexpr int kReverseVelocityBase = 1024;

// Index 0 is servo 1 and index 2 is servo 3; lastResult undoes this with id - 1.
std::uint8_t servoId(std::size_t index) {
  return static_cast<std::uint8_t>(index + 1);
}

// Both parts count: a servo that answered but reported a non-zero error byte is a failure too.
bool succeeded(int commResult, std::uint8_t error) {
  return commResult == camarm::sdk::kCommSuccess && error == 0;
}

using Results = std::array<ServoBus::ServoResult, kJointCount>;

// Runs `perServo(id, index, result)` for IDs 1, 2, 3 in this order, never stopping early, so that one
// failing servo does not leave the other joints with stale commands; each servo's result code and error
// byte are kept in `results`. True only when every servo succeeded.
template <typename PerServo>
bool forEachServo(Results &results, PerServo perServo) {
  bool allSucceeded = true;
  for (std::size_t i = 0; i < kJointCount; ++i) {
    ServoBus::ServoResult &result = results[i];
    // Resetting first keeps the result of an earlier request from surviving, and a callback that
    // sets nothing counts as failed. The error byte starts at 0, which syncWriteWords relies on
    // because it sets only the communication result.
    result = ServoBus::ServoResult{camarm::sdk::kCommTxFail, 0};
    perServo(servoId(i), i, result);
    if (!succeeded(result.commResult, result.error)) allSucceeded = false;
  }
  return allSucceeded;
}

// Sends one request per servo and takes in its status before going on to the next, so each result
// is that servo's own.
bool writeByteToAll(Results &results, camarm::sdk::PacketHandler *packet, camarm::sdk::PortHandler *port,
                    std::uint16_t address, std::uint8_t value) {
  return forEachServo(results, [&](std::uint8_t id, std::size_t, ServoBus::ServoResult &result) {
    std::uint8_t error = 0;
    result.commResult = packet->write1ByteTxRx(port, id, address, value, &error);
    result.error = error;
  });
}

// Indexes `values` without a check, so the caller must have made sure that it holds kJointCount
// elements.
bool writeWordPerServo(Results &results, camarm::sdk::PacketHandler *packet, camarm::sdk::PortHandler *port,
                       std::uint16_t address, const std::vector<unsigned short> &values) {
  return forEachServo(results, [&](std::uint8_t id, std::size_t index, ServoBus::ServoResult &result) {
    std::uint8_t error = 0;
    result.commResult = packet->write2ByteTxRx(port, id, address, values[index], &error);
    result.error = error;
  });
}

// One SYNC_READ of a word at `address` from IDs 1, 2, 3. The statuses come back in ID order, each
// after the one before it, so reading stops at the first servo whose status does not arrive; the servos
// after it are given its result.
bool syncReadWords(Results &results, camarm::sdk::PacketHandler *packet, camarm::sdk::PortHandler *port,
                   std::uint16_t address, std::array<std::uint16_t, kJointCount> &values) {
  std::array<std::uint8_t, kJointCount> ids{};
  for (std::size_t i = 0; i < kJointCount; ++i) ids[i] = servoId(i);
  const int sent = packet->syncReadTx(port, address, 2, ids.data(), static_cast<std::uint16_t>(ids.size()));
  // Starting from the transmission's result means that a request that was never sent marks all
  // three servos with that code and no read is attempted.
  int missing = sent;
  return forEachServo(results, [&](std::uint8_t id, std::size_t index, ServoBus::ServoResult &result) {
    if (missing != camarm::sdk::kCommSuccess) {
      result.commResult = missing;
      return;
    }
    std::array<std::uint8_t, 2> data{};
    std::uint8_t error = 0;
    // Must run in the order of `ids`, which holds because forEachServo walks the same indices that
    // filled the array.
    result.commResult = packet->readRx(port, id, 2, data.data(), &error);
    result.error = error;
    if (result.commResult != camarm::sdk::kCommSuccess) {
      missing = result.commResult;
      return;
    }
    // The low byte comes first: 0xFF then 0x01 gives 511. The word is stored even when the servo
    // reports an error byte, but the function then returns false, so `values` may be used only
    // after a true result.
    values[index] = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  });
}

// One SYNC_WRITE of a word per servo at `address`. No status answers it: every servo's result is the
// transmission's.
bool syncWriteWords(Results &results, camarm::sdk::PacketHandler *packet, camarm::sdk::PortHandler *port,
                    std::uint16_t address, const std::vector<unsigned short> &values) {
  // Three bytes per servo: its ID, then the low and the high byte of its word. The value 706
  // (0x02C2) for servo 2 becomes 2, 0xC2, 0x02 at positions 3 to 5.
  std::array<std::uint8_t, kJointCount * 3> param{};
  for (std::size_t i = 0; i < kJointCount; ++i) {
    param[3 * i] = servoId(i);
    param[3 * i + 1] = static_cast<std::uint8_t>(values[i] & 0xFF);
    param[3 * i + 2] = static_cast<std::uint8_t>(values[i] >> 8);
  }
  const int sent = packet->syncWriteTxOnly(port, address, 2, param.data(), static_cast<std::uint16_t>(param.size()));
  // The packet has already gone out; this pass only copies the one result into each servo's slot.
  // True therefore means that the packet was sent, not that a servo accepted it.
  return forEachServo(results,
                      [&](std::uint8_t, std::size_t, ServoBus::ServoResult &result) { result.commResult = sent; });
}

bool hasJointCount(std::ostream &log, const char *operation, std::size_t size) {
  if (size == kJointCount) return true;
  log << "[ERROR] (ServoBus::" << operation << "): Size of command vector is not correct: " << size << " instead of "
      << kJointCount << "!" << std::endl;
  return false;
}

// Same test for the methods taking angles or velocities. It has to come before the conversion,
// since positionCommands and velocityCommands index three elements unchecked.
bool hasJointCountAtJointLevel(std::ostream &log, const char *operation, std::size_t size) {
  if (size == kJointCount) return true;
  log << "[ERROR] (" << operation << ") Input vector has not the right size!" << std::endl;
  return false;
}

// Element 2 belongs to the servo mounted the other way round.
float jointSign(std::size_t index) {
  return index == 2 ? -1.0f : 1.0f;
}

}  // namespace

// Starts without either handler. setDeviceName supplies the port handler and setProtocolVersion
// the packet handler; until both have run, handlersPresent turns requests away.
ServoBus::ServoBus()
    : m_sDeviceName(),
      m_fProtocolVersion(0.0f),
      m_iBaudRate(0),
      m_pPortHandler(nullptr),
      m_pPacketHandler(nullptr),
      m_bDeviceNameSet(false),
      m_bProtocolVersionSet(false),
      m_bPortOpened(false),
      m_bBaudRateSet(false),
      m_iCommResult(camarm::sdk::kCommTxFail),
      m_uError(0),
      m_vJointCmd(),
      m_fMinJointCmd(0.0f),
      m_fMaxJointCmd(1023.0f),
      m_fMinJointAngle(-2.6179938f),
      m_fMaxJointAngle(2.6179938f),
      m_pLog(&std::cout) {
  // Marks each servo as not yet asked, which lastResultText reports as "no request yet".
  m_vLastResults.fill(ServoResult{camarm::sdk::kCommNotAvailable, 0});
}

// Only the port handler is owned here; it is closed before it is deleted, and the packet handler
// is left alone.
ServoBus::~ServoBus() {
  if (m_pPortHandler == nullptr) return;
  if (m_bPortOpened) m_pPortHandler->closePort();
  delete m_pPortHandler;
}

void ServoBus::setDeviceName(std::string deviceName) {
  m_sDeviceName = std::move(deviceName);
  m_bDeviceNameSet = true;
  // An earlier failure concerned the previous device, so diagnoseOpenFailure must not apply it to
  // the new name.
  m_bOpenFailed = false;
  if (m_pPortHandler != nullptr) {
    // Close through the handler that opened the port; otherwise the flag would claim the new device open.
    if (m_bPortOpened) m_pPortHandler->closePort();
    m_bPortOpened = false;
    delete m_pPortHandler;
    m_pPortHandler = nullptr;
  }
  // The new handler starts out unopened and without the stored baud rate being passed to it, so
  // openPort and setBaudRate have to be called after a change of device.
  m_pPortHandler = camarm::sdk::PortHandler::getPortHandler(m_sDeviceName.c_str());
}

// Keeps only the address, so the stream must outlive this object or be replaced before it goes
// away.
void ServoBus::setLogStream(std::ostream &log) {
  m_pLog = &log;
}

// The version also decides whether syncReadCurrentJointPosition uses one shared request or falls
// back to one request per servo.
void ServoBus::setProtocolVersion(float version) {
  m_fProtocolVersion = version;
  m_bProtocolVersionSet = true;
  // The SDK shares one packet handler per protocol version with every user: it is never ours to delete.
  m_pPacketHandler = camarm::sdk::PacketHandler::getPacketHandler(m_fProtocolVersion);
}

bool ServoBus::openPort() {
  if (m_pPortHandler == nullptr) {
    *m_pLog << "[ERROR](ServoBus::openPort) m_pPortHandler is null!" << std::endl;
    m_bPortOpened = false;
    return false;
  }
  if (!m_bDeviceNameSet) {
    *m_pLog << "[ERROR](ServoBus::openPort) m_sDeviceName is not set!" << std::endl;
    m_bPortOpened = false;
    return false;
  }
  // Opening twice is harmless: the second call only warns and returns true without touching the
  // handler.
  if (m_bPortOpened) {
    *m_pLog << "[WARNING](ServoBus::openPort) port is already opened!" << std::endl;
    return true;
  }
  if (m_pPortHandler->openPort()) {
    *m_pLog << "[INFO](ServoBus::openPort) Succeeded to open the port!" << std::endl;
    m_bPortOpened = true;
  } else {
    *m_pLog << "[ERROR](ServoBus::openPort) Failed to open the port!" << std::endl;
    m_bPortOpened = false;
  }
  // Reached only after a real attempt, so the early returns above leave the flag as it was.
  // diagnoseOpenFailure depends on it.
  m_bOpenFailed = !m_bPortOpened;
  return m_bPortOpened;
}

// The handler is kept after closing, so openPort can be called again without setting the device
// name anew.
void ServoBus::closePort() {
  if (m_pPortHandler == nullptr) {
    *m_pLog << "[ERROR](ServoBus::closePort) m_pPortHandler is null!" << std::endl;
    m_bPortOpened = false;
    return;
  }
  if (!m_bPortOpened) {
    *m_pLog << "[WARNING](ServoBus::closePort) port is already closed!" << std::endl;
    return;
  }
  m_pPortHandler->closePort();
  *m_pLog << "[INFO](ServoBus::closePort) Succeeded to close the port!" << std::endl;
  m_bPortOpened = false;
}

bool ServoBus::setBaudRate(int baudRate) {
  // The requested rate is remembered even when applying it fails; the return value tells whether
  // the handler took it.
  m_iBaudRate = baudRate;
  if (m_pPortHandler == nullptr) {
    *m_pLog << "[ERROR](ServoBus::setBaudRate) m_pPortHandler is null!" << std::endl;
    m_bBaudRateSet = false;
  } else if (m_pPortHandler->setBaudRate(m_iBaudRate)) {
    *m_pLog << "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!" << std::endl;
    m_bBaudRateSet = true;
  } else {
    *m_pLog << "[ERROR](ServoBus::setBaudRate) Failed to change the baudrate!" << std::endl;
    m_bBaudRateSet = false;
  }
  return m_bBaudRateSet;
}

int ServoBus::convertAngleToJointCmd(float angle) const {
  // A NaN would make the conversion to int undefined; it is taken as the centre of the range.
  if (std::isnan(angle)) angle = 0.0f;
  // With the constructor's limits the slope is 1023 / 5.2359876, about 195.38 steps per radian,
  // and the offset is 511.5. An angle of 1.0 gives 706.88 and is sent as 706; an angle of 0 gives
  // 511.5 and is sent as 511.
  const float slope = (m_fMaxJointCmd - m_fMinJointCmd) / (m_fMaxJointAngle - m_fMinJointAngle);
  const float offset = m_fMinJointCmd - m_fMinJointAngle * slope;
  const float cmd = slope * angle + offset;
  // Kept within the command range before the conversion: truncation stays toward zero inside the range,
  // and a command beyond it would wrap around on the wire to the opposite end of the joint.
  if (cmd <= m_fMinJointCmd) return static_cast<int>(m_fMinJointCmd);
  if (cmd >= m_fMaxJointCmd) return static_cast<int>(m_fMaxJointCmd);
  return static_cast<int>(cmd);
}

// Inverse line of convertAngleToJointCmd, without its clamping: a command outside the range yields
// an angle outside the limits. Because sending truncates, a round trip can lose up to one step;
// angle 0 is sent as 511 and reads back as about -0.0026.
float ServoBus::convertJointCmdToAngle(int cmd) const {
  const float slope = (m_fMaxJointAngle - m_fMinJointAngle) / (m_fMaxJointCmd - m_fMinJointCmd);
  const float offset = m_fMinJointAngle - m_fMinJointCmd * slope;
  return static_cast<float>(cmd) * slope + offset;
}

int ServoBus::convertJointVelocityToJointCmd(float velocity) const {
  // Zero and NaN compare false both ways: no motion asked for.
  if (!(velocity > 0.0f) && !(velocity < 0.0f)) return 0;
  const float speed = std::fabs(velocity);
  // One step is about 42 velocity units. Half of kMaxVelocity gives 511.5, which is truncated to
  // 511, or to 1535 in the reverse direction; anything slower than one step has magnitude 0.
  float magnitude = speed * kMaxVelocityMagnitude / kMaxVelocity;
  // Kept at full speed so that a large velocity never crosses into the other direction's range.
  if (magnitude > kMaxVelocityMagnitude) magnitude = kMaxVelocityMagnitude;
  const int cmd = static_cast<int>(magnitude);
  // With the magnitude held to 1023, the reverse range ends at 2047. A very slow negative velocity
  // gives 1024, not 0.
  return velocity > 0.0f ? cmd : kReverseVelocityBase + cmd;
}

// Guards each bus request before a handler is dereferenced. When it fails, m_vLastResults still
// holds the results of the request before; `operation` serves only the log text.
bool ServoBus::handlersPresent(const char *operation) const {
  if (m_pPortHandler == nullptr) {
    *m_pLog << "[ERROR](ServoBus::" << operation << ") m_pPortHandler is null!" << std::endl;
    return false;
  }
  if (m_pPacketHandler == nullptr) {
    *m_pLog << "[ERROR](ServoBus::" << operation << ") m_pPacketHandler is null!" << std::endl;
    return false;
  }
  return true;
}

// Appends to `cmds` without clearing it, and only for servos that succeeded. After a false result
// there may be fewer than three new entries, and their positions no longer tell which servo they
// came from.
bool ServoBus::readCurrentJointPosition(std::vector<unsigned short> &cmds) {
  if (!handlersPresent("readCurrentJointPosition")) return false;
  return forEachServo(m_vLastResults, [&](std::uint8_t id, std::size_t, ServoResult &result) {
    std::uint16_t data = 0;
    std::uint8_t error = 0;
    result.commResult = m_pPacketHandler->read2ByteTxRx(m_pPortHandler, id, kAddressPresentPosition, &data, &error);
    result.error = error;
    if (succeeded(result.commResult, result.error)) cmds.push_back(data);
  });
}

// Takes raw commands and passes them on unclamped; the overload for angles does the conversion and
// then calls this one.
bool ServoBus::sendTargetJointPosition(std::vector<unsigned short> &cmds) {
  if (!hasJointCount(*m_pLog, "sendTargetJointPosition", cmds.size())) return false;
  if (!handlersPresent("sendTargetJointPosition")) return false;
  return writeWordPerServo(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressGoalPosition, cmds);
}

bool ServoBus::sendTargetJointVelocity(std::vector<unsigned short> &cmds) {
  if (!hasJointCount(*m_pLog, "sendTargetJointVelocity", cmds.size())) return false;
  if (!handlersPresent("sendTargetJointVelocity")) return false;
  return writeWordPerServo(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressMovingSpeed, cmds);
}

bool ServoBus::enableTorque(bool on) {
  if (!handlersPresent("enableTorque")) return false;
  return writeByteToAll(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressTorqueEnable, on ? 1 : 0);
}

bool ServoBus::setControlMode(int mode) {
  if (!handlersPresent("setControlMode")) return false;
  // Only the low eight bits are sent, so 257 would go out as 1.
  return writeByteToAll(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressControlMode,
                        static_cast<std::uint8_t>(mode & 0xFF));
}

bool ServoBus::readCurrentJointPosition(std::vector<float> &angles) {
  // A fresh vector makes the size check below count this read alone, whatever the caller's vector
  // already holds.
  std::vector<unsigned short> jointCmds;
  const bool allRead = readCurrentJointPosition(jointCmds);
  // The sign depends on the index, so a partial read cannot be matched to joints; `angles` is then
  // left untouched.
  if (jointCmds.size() != kJointCount) return false;
  for (std::size_t i = 0; i < kJointCount; ++i) {
    angles.push_back(jointSign(i) * convertJointCmdToAngle(jointCmds[i]));
  }
  return allRead;
}

bool ServoBus::sendTargetJointPosition(std::vector<float> &angles) {
  if (!hasJointCountAtJointLevel(*m_pLog, "sendTargetJointPosition", angles.size())) return false;
  // The element type of this vector selects the raw-command overload in the next line; passing the
  // floats again would call this method itself.
  std::vector<unsigned short> positionCmds = positionCommands(angles);
  return sendTargetJointPosition(positionCmds);
}

bool ServoBus::sendTargetJointVelocity(std::vector<float> &velocities) {
  if (!hasJointCountAtJointLevel(*m_pLog, "sendTargetJointVelocity", velocities.size())) return false;
  std::vector<unsigned short> velocityCmds = velocityCommands(velocities);
  return sendTargetJointVelocity(velocityCmds);
}

// Expects at least kJointCount angles. The sign is applied before the conversion, so an angle of
// 1.0 for element 2 is converted as -1.0 and gives 316, where the other joints get 706.
std::vector<unsigned short> ServoBus::positionCommands(const std::vector<float> &angles) const {
  std::vector<unsigned short> positionCmds;
  for (std::size_t i = 0; i < kJointCount; ++i) {
    positionCmds.push_back(static_cast<unsigned short>(convertAngleToJointCmd(jointSign(i) * angles[i])));
  }
  return positionCmds;
}

// Expects at least kJointCount velocities, and writes the converted commands to the log on each
// call, with the sign of element 2 already applied.
std::vector<unsigned short> ServoBus::velocityCommands(const std::vector<float> &velocities) const {
  std::vector<unsigned short> velocityCmds;
  for (std::size_t i = 0; i < kJointCount; ++i) {
    velocityCmds.push_back(static_cast<unsigned short>(convertJointVelocityToJointCmd(jointSign(i) * velocities[i])));
  }
  *m_pLog << "l_vTargetJointVelocity= " << velocityCmds[0] << ", " << velocityCmds[1] << ", " << velocityCmds[2]
          << std::endl;
  return velocityCmds;
}

bool ServoBus::syncReadCurrentJointPosition(std::vector<float> &angles) {
  // Protocol 1.0 has no sync read (the SDK gives protocol 2.0 for any version but 1.0).
  if (m_fProtocolVersion == 1.0f) return readCurrentJointPosition(angles);
  if (!handlersPresent("readCurrentJointPosition")) return false;
  std::array<std::uint16_t, kJointCount> positions{};
  // All or nothing: unless all three servos succeeded, `angles` gets no new element.
  if (!syncReadWords(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressPresentPosition, positions)) {
    return false;
  }
  for (std::size_t i = 0; i < kJointCount; ++i) {
    angles.push_back(jointSign(i) * convertJointCmdToAngle(positions[i]));
  }
  return true;
}

// Same checks and conversion as sendTargetJointPosition, but one packet carries the three goals.
// Since no status comes back, a servo that missed it is not noticed here.
bool ServoBus::syncSendTargetJointPosition(std::vector<float> &angles) {
  if (!hasJointCountAtJointLevel(*m_pLog, "sendTargetJointPosition", angles.size())) return false;
  const std::vector<unsigned short> positionCmds = positionCommands(angles);
  if (!handlersPresent("sendTargetJointPosition")) return false;
  return syncWriteWords(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressGoalPosition, positionCmds);
}

bool ServoBus::syncSendTargetJointVelocity(std::vector<float> &velocities) {
  if (!hasJointCountAtJointLevel(*m_pLog, "sendTargetJointVelocity", velocities.size())) return false;
  // Converted before the handlers are checked, so the command line is logged even when nothing can
  // be sent.
  const std::vector<unsigned short> velocityCmds = velocityCommands(velocities);
  if (!handlersPresent("sendTargetJointVelocity")) return false;
  return syncWriteWords(m_vLastResults, m_pPacketHandler, m_pPortHandler, kAddressMovingSpeed, velocityCmds);
}

// Gives a default diagnosis unless the latest attempt to open the current device failed; only then
// is the device name examined.
camarm::PortOpenDiagnosis ServoBus::diagnoseOpenFailure() const {
  if (!m_bOpenFailed) return {};
  return camarm::diagnosePortOpen(m_sDeviceName);
}

ServoBus::ServoResult ServoBus::lastResult(int id) const {
  // An ID outside 1 to 3 gets the same value as a servo not yet asked, so the two cannot be told
  // apart.
  if (id < 1 || id > static_cast<int>(kJointCount)) return ServoResult{camarm::sdk::kCommNotAvailable, 0};
  return m_vLastResults[static_cast<std::size_t>(id - 1)];
}

std::string ServoBus::lastResultText(int id) const {
  const ServoResult result = lastResult(id);
  // Tested before the packet handler is needed, so this answer is available even before a protocol
  // version is set.
  if (result.commResult == camarm::sdk::kCommNotAvailable && result.error == 0) return "no request yet";
  if (m_pPacketHandler == nullptr) return "";
  // Either SDK may answer a code it does not know with a null pointer.
  const char *const resultText = m_pPacketHandler->getTxRxResult(result.commResult);
  // The error byte is looked up only when it is non-zero, so a servo without an error contributes
  // just the communication text.
  const char *const errorText = result.error != 0 ? m_pPacketHandler->getRxPacketError(result.error) : nullptr;
  std::string text = resultText != nullptr ? resultText : "";
  const std::string error = errorText != nullptr ? errorText : "";
  // The separator appears only between two non-empty parts, so neither text is left with a stray
  // "; ".
  if (!text.empty() && !error.empty()) text += "; ";
  return text + error;
}
