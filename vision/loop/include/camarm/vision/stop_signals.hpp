// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM as a request to end the run: the handler only records the signal, and the frame
// loop ends at its next check, so that every file is completed and closed on the normal way out.
#ifndef CAMARM_VISION_STOP_SIGNALS_HPP
#define CAMARM_VISION_STOP_SIGNALS_HPP

#include <csignal>

namespace camarm::vision {

class StopSignals {
 public:
  // Installs the handlers (without SA_RESTART, so a sleeping key wait wakes up at once).
  StopSignals();
  // Puts the previous handlers back.
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // The last signal received since construction, or 0.
  static int received();
  // "SIGINT" or "SIGTERM", for the line that says what ended the run.
  static const char *name(int signal);

 private:
  struct sigaction m_oldInt {
  }, m_oldTerm{};
};

}  // namespace camarm::vision

#endif  // CAMARM_VISION_STOP_SIGNALS_HPP
