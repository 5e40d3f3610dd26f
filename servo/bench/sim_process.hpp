// SPDX-License-Identifier: Apache-2.0
// ServoSim in a child process for the servo benchmarks, so that its CPU time is not the benchmark's;
// its first output line is the device to open. Terminated when the object goes.
#ifndef CAMARM_SERVO_BENCH_SIM_PROCESS_HPP
#define CAMARM_SERVO_BENCH_SIM_PROCESS_HPP

#include <signal.h>

#include <string>
#include <vector>

#include "camarm/test_support/child_process.hpp"

namespace camarm::bench {

class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string> &arguments)
      : m_child(SERVO_SIM_PATH, arguments), m_sPath(m_child.line()) {}
  ~SimProcess() { m_child.finish(SIGTERM); }
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;
  const std::string &path() const { return m_sPath; }

 private:
  camarm::test::ChildProcess m_child;
  std::string m_sPath;
};

}  // namespace camarm::bench

#endif  // CAMARM_SERVO_BENCH_SIM_PROCESS_HPP
