// SPDX-License-Identifier: Apache-2.0
// The control cycle of a robot program, ServoBus against the simulated chain at a real line speed:
// read the three joint positions, send three goals. Per servo (three reads and three writes, each
// answered) against group transactions (one sync read answered by the three servos in turn, one sync
// write that no servo answers), at 1 Mbit/s and at 57600 bit/s. ServoSim runs in its own process and
// sends every byte at the line's rate, with the servos' return delay, so the figures are those of a
// real bus plus the pseudo-terminal's own turnaround. After the runs a table gives the cycle rates and
// the sync/per-servo ratio at each line speed.
#include <benchmark/benchmark.h>
#include <camarm/ServoBus.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "sim_process.hpp"

namespace {

struct Line {
  std::unique_ptr<camarm::bench::SimProcess> sim;  // three servos at the line's rate, bytes timed at it
  std::unique_ptr<ServoBus> bus;
  std::ostringstream log;  // ServoBus's log lines, kept out of the benchmark's output
  bool ready = false;
};

Line &line(int baud) {
  static std::map<int, Line> lines;
  Line &l = lines[baud];
  if (!l.sim) {
    l.sim = std::make_unique<camarm::bench::SimProcess>(
        std::vector<std::string>{"-p", "2.0", "-i", "1,2,3", "-b", std::to_string(baud), "--line-speed"});
    l.bus = std::make_unique<ServoBus>();
    l.bus->setLogStream(l.log);
    l.bus->setDeviceName(l.sim->path());
    l.bus->setProtocolVersion(2.0f);
    l.ready = l.bus->openPort() && l.bus->setBaudRate(baud);
  }
  return l;
}

// Wall time per cycle, kept for the table: [baud][sync].
std::map<int, std::map<bool, double>> &cycleSeconds() {
  static std::map<int, std::map<bool, double>> figures;
  return figures;
}

bool cycle(ServoBus &bus, bool sync, std::vector<float> &goals) {
  std::vector<float> present;
  const bool read = sync ? bus.syncReadCurrentJointPosition(present) : bus.readCurrentJointPosition(present);
  const bool sent = sync ? bus.syncSendTargetJointPosition(goals) : bus.sendTargetJointPosition(goals);
  return read && sent && present.size() == 3;
}

void BM_Cycle(benchmark::State &state) {
  const int baud = static_cast<int>(state.range(0));
  const bool sync = state.range(1) != 0;
  Line &l = line(baud);
  if (!l.ready) {
    state.SkipWithError("ERROR: the simulated chain did not open");
    return;
  }
  std::vector<float> goals{0.1f, -0.2f, 0.3f};
  long failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!cycle(*l.bus, sync, goals)) ++failures;
    goals[0] = -goals[0];
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double perCycle = elapsed.count() / static_cast<double>(state.iterations());
  cycleSeconds()[baud][sync] = perCycle;
  state.counters["cycles_per_s"] = 1.0 / perCycle;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_Cycle)
    ->ArgNames({"baud", "sync"})
    ->ArgsProduct({{1000000, 57600}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void printTable() {
  std::printf("\n%-10s %14s %14s %10s\n", "baud", "per-servo Hz", "sync Hz", "sync/per");
  for (const auto &[baud, bySync] : cycleSeconds()) {
    if (bySync.count(false) == 0 || bySync.count(true) == 0) continue;
    const double perServo = bySync.at(false);
    const double sync = bySync.at(true);
    std::printf("%-10d %14.1f %14.1f %10.2f\n", baud, 1.0 / perServo, 1.0 / sync, perServo / sync);
  }
}

}  // namespace

int main(int argc, char **argv) {
  return camarm::bench::runThenPrint(argc, argv, printTable);
}
