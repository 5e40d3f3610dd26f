// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/stop_signals.hpp"

namespace camarm::vision {
namespace {

// Records the latest SIGINT or SIGTERM in a process-wide flag while a StopSignals object exists,
// and puts the earlier handlers back on its destruction.
volatile std::sig_atomic_t g_received = 0;

extern "C" void recordSignal(int signal) {
  g_received = signal;
}

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  struct sigaction action {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, a blocking system call can return with EINTR, which lets its caller look
  // at the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &m_oldInt);
  sigaction(SIGTERM, &action, &m_oldTerm);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &m_oldInt, nullptr);
  sigaction(SIGTERM, &m_oldTerm, nullptr);
}

int StopSignals::received() {
  return g_received;
}

const char *StopSignals::name(int signal) {
  return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace camarm::vision
