// SPDX-License-Identifier: Apache-2.0
#include "servo_link.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "camarm/port_diagnosis.hpp"
#include "camarm/wire/adapter_latency.hpp"

namespace camarm::servo_tool {
namespace {

using camarm::wire::Protocol;

constexpr uint8_t kHardwareAlert = 0x80;
constexpr uint8_t kReboot = 0x08;
constexpr uint16_t kModelNumberAddress = 0;
constexpr size_t kPingParamsV2 = 3;  // model number (2 bytes), firmware

std::string orFallback(const char *text, const std::string &fallback) {
  return text != nullptr && *text != '\0' ? std::string(text) : fallback;
}

void appendLittleEndian(std::vector<uint8_t> &bytes, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Outcome outcomeOf(const Reply &reply) {
  Outcome outcome;
  outcome.result = reply.result;
  outcome.error = reply.error;
  return outcome;
}

}  // namespace

void ServoLink::PortDeleter::operator()(SdkPort *port) const {
  port->closePort();
  delete port;
}

ServoLink::~ServoLink() {
  close();
}

void ServoLink::close() {
  m_pLine.reset();
  m_pPort.reset();
  if (m_iFoundFd < 0) return;
  m_found.restore(m_iFoundFd);
  ::close(m_iFoundFd);  // also drops the lock
  m_iFoundFd = -1;
}

void ServoLink::setProtocol(float protocol) {
  m_fProtocol = protocol == 1.0f ? 1.0f : 2.0f;
  m_pPacket = SdkPacket::getPacketHandler(m_fProtocol);
  if (m_pLine) m_pLine->setProtocol(camarm::wire::protocolFromVersion(m_fProtocol));
}

// The device opens, is a terminal and no other program holds its lock; then its settings are saved as
// another program left them. Every refusal names the reason as the port diagnosis words it.
bool ServoLink::claimDevice(std::string &problem) {
  m_iFoundFd = ::open(m_sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_iFoundFd >= 0 && isatty(m_iFoundFd) && flock(m_iFoundFd, LOCK_EX | LOCK_NB) == 0) {
    m_found.save(m_iFoundFd);
    return true;
  }
  close();
  problem = camarm::diagnosePortOpen(m_sDevice).reason;
  if (problem.empty()) problem = m_sDevice + " could not be opened and locked; try again";
  return false;
}

// An SDK that locks the device itself (the built-in layer) cannot open it while we hold the lock, so it
// is let go for the SDK's open and taken again after: refused then, the SDK holds it; taken, the link
// holds it for an SDK that takes none (the maker's).
bool ServoLink::holdLockBesideTheSdk() {
  flock(m_iFoundFd, LOCK_UN);
  if (!m_pPort->openPort()) return false;
  if (flock(m_iFoundFd, LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK) return false;
  return true;
}

bool ServoLink::open(const std::string &device, int baudRate, float protocol, std::string &problem) {
  m_sDevice = device;
  if (camarm::isConsoleDevice(device)) {
    problem = device + " is not a serial adapter (a console or virtual terminal); give the adapter's device with -d";
    return false;
  }
  setProtocol(protocol);
  if (!claimDevice(problem)) return false;
  m_pPort.reset(SdkPort::getPortHandler(device.c_str()));
  if (!m_pPort || !m_pPacket) {
    close();
    problem = "the servo SDK gave no handler for " + device;
    return false;
  }
  if (!holdLockBesideTheSdk()) {
    close();
    problem = camarm::diagnosePortOpen(device).reason;
    if (problem.empty()) problem = device + " opens, but the servo SDK could not set it up as a serial port";
    return false;
  }
  m_pLine = std::make_unique<FramedLine>(*m_pPort, camarm::wire::protocolFromVersion(m_fProtocol), m_iFoundFd,
                                         adapterLatencyMs(device));
  if (!setBaudRate(baudRate)) {
    problem = device + " does not take the rate " + std::to_string(baudRate) + " bit/s";
    return false;
  }
  return true;
}

bool ServoLink::setBaudRate(int baudRate) {
  if (!m_pPort->setBaudRate(baudRate)) return false;
  m_iBaudRate = baudRate;
  return true;
}

Reply ServoLink::transact(uint8_t id, const std::vector<uint8_t> &body, size_t params) {
  return m_pLine->transact(id, body.data(), body.size(), params);
}

Outcome ServoLink::ping(uint8_t id, uint16_t &model) {
  if (protocol2()) {
    const Reply reply = transact(id, {camarm::wire::kPing}, kPingParamsV2);
    if (reply.delivered) model = static_cast<uint16_t>(reply.params[0] | (reply.params[1] << 8));
    return outcomeOf(reply);
  }
  // A protocol 1.0 ping carries no model number: it is the first register, and without it the ping
  // does not count as answered.
  Outcome outcome = outcomeOf(transact(id, {camarm::wire::kPing}, 0));
  if (!outcome.answered()) return outcome;
  uint32_t value = 0;
  outcome.result = read(id, kModelNumberAddress, 2, value).result;
  if (outcome.answered()) model = static_cast<uint16_t>(value);
  return outcome;
}

Outcome ServoLink::read(uint8_t id, uint16_t address, uint16_t size, uint32_t &value) {
  std::vector<uint8_t> body = {camarm::wire::kRead};
  appendLittleEndian(body, address, protocol2() ? 2 : 1);
  appendLittleEndian(body, size, protocol2() ? 2 : 1);
  const Reply reply = transact(id, body, size);
  if (reply.delivered) {
    value = 0;
    for (uint16_t i = 0; i < size && i < 4; ++i) value |= static_cast<uint32_t>(reply.params[i]) << (8 * i);
  }
  return outcomeOf(reply);
}

Outcome ServoLink::write(uint8_t id, uint16_t address, uint16_t size, uint32_t value) {
  std::vector<uint8_t> body = {camarm::wire::kWrite};
  appendLittleEndian(body, address, protocol2() ? 2 : 1);
  appendLittleEndian(body, value, size);
  return outcomeOf(transact(id, body, 0));
}

Outcome ServoLink::reboot(uint8_t id) {
  if (!protocol2()) {
    Outcome outcome;
    outcome.result = camarm::sdk::kCommNotAvailable;
    return outcome;
  }
  return outcomeOf(transact(id, {kReboot}, 0));
}

bool ServoLink::succeeded(const Outcome &outcome) const {
  if (!outcome.answered()) return false;
  return protocol2() ? (outcome.error & ~kHardwareAlert) == 0 : outcome.error == 0;
}

bool ServoLink::alert(const Outcome &outcome) const {
  return outcome.answered() && protocol2() && (outcome.error & kHardwareAlert) != 0;
}

std::string ServoLink::describe(const Outcome &outcome) const {
  if (!outcome.answered()) {
    return orFallback(m_pPacket->getTxRxResult(outcome.result), "result code " + std::to_string(outcome.result));
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", outcome.error);
  return orFallback(m_pPacket->getRxPacketError(outcome.error), std::string("error byte ") + hex);
}

int adapterLatencyMs(const std::string &device) {
  return camarm::wire::adapterLatencyTimerMs(device);
}

}  // namespace camarm::servo_tool
