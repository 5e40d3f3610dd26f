// SPDX-License-Identifier: Apache-2.0
// ServoTool: finds, inspects and configures the servos on a serial line through the servo SDK's port.
#include <signal.h>

#include <csignal>
#include <iostream>
#include <string>

#include "camarm/version.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "results_output.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void requestStop(int) {
  g_stop = 1;
}

// Only a command that runs until told to stop catches them; every other command keeps the default
// (Ctrl-C ends it at once).
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  camarm::servo_tool::CommandLine line;
  std::string error;
  if (!camarm::servo_tool::parseCommandLine(argc, argv, line, error)) {
    std::cerr << "ServoTool: " << error << "\nTry 'ServoTool -h' for help." << std::endl;
    return camarm::servo_tool::kUsage;
  }
  if (line.help) {
    std::cout << camarm::servo_tool::usageText();
    return camarm::servo_tool::kDone;
  }
  if (line.version) {
    std::cout << "ServoTool " << camarm::kVersion << std::endl;
    return camarm::servo_tool::kDone;
  }
  if (line.command->runsUntilStopped) catchStopSignals();
  camarm::servo_tool::ResultsOutput results;
  return camarm::servo_tool::runCommand(
      line, results.stream(), std::cerr, [] { return g_stop != 0; }, results.terminal());
}
