// SPDX-License-Identifier: Apache-2.0
#include "servo_link.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "camarm/port_diagnosis.hpp"
#include "camarm/wire/adapter_latency.hpp"

namespace camarm::servo_tool {
namespace {

constexpr uint8_t kHardwareAlert = 0x80;

std::string orFallback(const char *text, const std::string &fallback) {
  return text != nullptr && *text != '\0' ? std::string(text) : fallback;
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
  m_pPort.reset();
  if (m_iFoundFd < 0) return;
  m_found.restore(m_iFoundFd);
  ::close(m_iFoundFd);
  m_iFoundFd = -1;
}

void ServoLink::setProtocol(float protocol) {
  m_fProtocol = protocol == 1.0f ? 1.0f : 2.0f;
  m_pPacket = SdkPacket::getPacketHandler(m_fProtocol);
}

bool ServoLink::open(const std::string &device, int baudRate, float protocol, std::string &problem) {
  m_sDevice = device;
  if (camarm::isConsoleDevice(device)) {
    problem = device + " is not a serial adapter (a console or virtual terminal); give the adapter's device with -d";
    return false;
  }
  setProtocol(protocol);
  m_pPort.reset(SdkPort::getPortHandler(device.c_str()));
  if (!m_pPort || !m_pPacket) {
    problem = "the servo SDK gave no handler for " + device;
    return false;
  }
  // Opened before the SDK's port, so that the settings are saved as another program left them; without
  // a lock, so that the SDK's own exclusive open still decides whether the device is free.
  m_iFoundFd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_iFoundFd >= 0 && isatty(m_iFoundFd)) m_found.save(m_iFoundFd);
  if (!m_pPort->openPort()) {
    close();
    problem = camarm::diagnosePortOpen(device).reason;
    if (problem.empty()) problem = device + " opens, but the servo SDK could not set it up as a serial port";
    return false;
  }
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

Outcome ServoLink::ping(uint8_t id, uint16_t &model) {
  Outcome outcome;
  outcome.result = m_pPacket->ping(m_pPort.get(), id, &model, &outcome.error);
  return outcome;
}

Outcome ServoLink::read(uint8_t id, uint16_t address, uint16_t size, uint32_t &value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  Outcome outcome;
  outcome.result = m_pPacket->readTxRx(m_pPort.get(), id, address, size, bytes, &outcome.error);
  if (outcome.answered()) {
    value = 0;
    for (uint16_t i = 0; i < size && i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  return outcome;
}

Outcome ServoLink::write(uint8_t id, uint16_t address, uint16_t size, uint32_t value) {
  uint8_t bytes[4];
  for (uint16_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Outcome outcome;
  outcome.result = m_pPacket->writeTxRx(m_pPort.get(), id, address, size, bytes, &outcome.error);
  return outcome;
}

Outcome ServoLink::reboot(uint8_t id) {
  Outcome outcome;
  outcome.result = m_pPacket->reboot(m_pPort.get(), id, &outcome.error);
  return outcome;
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
