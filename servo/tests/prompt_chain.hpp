// SPDX-License-Identifier: Apache-2.0
// The simulated chain for tests that go through the SDK's own reply timeout (ServoBus, the programs):
// 34 ms at 1 Mbit/s, which a test cannot lengthen. The servos answer without their return delay, so
// the simulator writes each reply as it reads the instruction: a timer for the delay is one more
// wake-up that a loaded machine can make tens of milliseconds late (measured under stress-ng: replies
// came up to 34 ms after the instruction with the delay, up to 17 ms without).
#ifndef CAMARM_SERVO_TESTS_PROMPT_CHAIN_HPP
#define CAMARM_SERVO_TESTS_PROMPT_CHAIN_HPP

#include <cstdint>
#include <vector>

#include "camarm/sim/servo_chain_sim.hpp"

namespace camarm::test {

class PromptChain : public camarm::sim::ServoChainSim {
 public:
  static constexpr uint16_t kReturnDelayAddress = 5;

  explicit PromptChain(float protocolVersion = 2.0f, const std::vector<uint8_t> &ids = {1, 2, 3})
      : ServoChainSim(protocolVersion, ids) {
    for (uint8_t id : ids) setRegisterValue(id, kReturnDelayAddress, 0);
  }
};

}  // namespace camarm::test

#endif  // CAMARM_SERVO_TESTS_PROMPT_CHAIN_HPP
