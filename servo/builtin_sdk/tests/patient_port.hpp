// SPDX-License-Identifier: Apache-2.0
// The layer's own Linux port with a reply timeout that a busy machine keeps. The SDK's timeout allows
// 34 ms at 1 Mbit/s, which holds for a servo; the simulated chain is a thread that a loaded machine can
// leave waiting for longer than that (stalls of 100 ms were measured), and a test that needs its answer
// must not fail for that. Tests that expect a timeout measure against kReplyTimeoutMs.
#ifndef CAMARM_BUILTIN_SDK_TESTS_PATIENT_PORT_HPP
#define CAMARM_BUILTIN_SDK_TESTS_PATIENT_PORT_HPP

#include <cstdint>

#include "port_handler_linux.hpp"

namespace camarm::builtin_sdk {

class PatientPort : public PortHandlerLinux {
 public:
  static constexpr double kReplyTimeoutMs = 1000.0;

  using PortHandlerLinux::PortHandlerLinux;
  using PortHandlerLinux::setPacketTimeout;
  // Where the packet handlers ask for the SDK's timeout of a reply of that many bytes.
  void setPacketTimeout(uint16_t) override { PortHandlerLinux::setPacketTimeout(kReplyTimeoutMs); }
};

}  // namespace camarm::builtin_sdk

#endif  // CAMARM_BUILTIN_SDK_TESTS_PATIENT_PORT_HPP
