// SPDX-License-Identifier: Apache-2.0
// How long finding the servos takes, against the simulated chain (three servos, IDs 1 to 3, at
// 1 Mbit/s; broadcast replies timed slot by slot as the servos send them). Side by side:
//   sdk_ping: ServoTool's ping, one ID after the other over 0..252 at 1 Mbit/s, each absent ID
//             costing the SDK port's packet timeout (about 34 ms) as the SDK's own ping does;
//   scan:     ServoTool's scan: protocol 2.0 by broadcast ping over the four rates, protocol 1.0 by
//             one short ping per ID at 1 Mbit/s.
// Wall time and the client thread's CPU time per run (the simulator's thread is not counted); after
// the runs a table gives each scan as a ratio to the SDK's per-ID ping.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "command_line.hpp"
#include "scan.hpp"
#include "servo_link.hpp"

namespace {

using camarm::servo_tool::ServoLink;

constexpr int kChainRate = 1000000;
constexpr uint8_t kLastId = 252;

struct Line {
  std::unique_ptr<camarm::sim::ServoChainSim> sim;
  ServoLink link;
  bool ok = false;
};

Line &line(int protocol) {
  static std::map<int, Line> lines;
  Line &l = lines[protocol];
  if (!l.sim) {
    const float version = protocol == 1 ? 1.0f : 2.0f;
    l.sim.reset(new camarm::sim::ServoChainSim(version, {1, 2, 3}));
    l.sim->setBaudRate(kChainRate);
    std::string problem;
    l.ok = l.sim->ok() && l.link.open(l.sim->devicePath(), kChainRate, version, problem);
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  }
  return l;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double wallS = 0, cpuS = 0;
};
std::map<std::string, Figures> &figures() {
  static std::map<std::string, Figures> all;
  return all;
}
std::string key(const char *client, int protocol, int rate) {
  return std::string(client) + (protocol == 1 ? " 1.0 " : " 2.0 ") + std::to_string(rate);
}

// Runs `body` once per iteration, which returns the number of servos found.
template <typename Body>
void measure(benchmark::State &state, const std::string &name, Body body) {
  double wall = 0, cpu = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const double cpuStart = threadCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    found = body();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    cpu += threadCpuSeconds() - cpuStart;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found);
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  figures()[name] = Figures{wall / n, cpu / n};
}

void BM_SdkPingEachId(benchmark::State &state) {
  const int protocol = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  Line &l = line(protocol);
  if (!l.ok || !l.link.setBaudRate(rate)) {
    state.SkipWithError("the simulated chain did not open");
    return;
  }
  measure(state, key("sdk_ping", protocol, rate), [&l] {
    int64_t found = 0;
    for (int id = 0; id <= kLastId; ++id) {
      uint16_t model = 0;
      if (l.link.ping(static_cast<uint8_t>(id), model).answered()) ++found;
    }
    return found;
  });
}

// rate 0: the servos' four rates one after the other.
void BM_Scan(benchmark::State &state) {
  const int protocol = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  Line &l = line(protocol);
  if (!l.ok) {
    state.SkipWithError("the simulated chain did not open");
    return;
  }
  std::vector<int> rates(std::begin(camarm::servo_tool::kServoBaudRates),
                         std::end(camarm::servo_tool::kServoBaudRates));
  if (rate != 0) rates = {rate};
  measure(state, key("scan", protocol, rate), [&] {
    int64_t found = 0;
    for (int r : rates) {
      if (!l.link.setBaudRate(r)) continue;
      found += static_cast<int64_t>(
          camarm::servo_tool::scanLine(l.link, camarm::servo_tool::scanTiming(r, 0), [](const std::string &) {
          }).size());
    }
    return found;
  });
}

BENCHMARK(BM_SdkPingEachId)
    ->ArgNames({"protocol", "rate"})
    ->Args({2, 1000000})
    ->Args({1, 1000000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)
    ->ArgNames({"protocol", "rate"})
    ->Args({2, 0})
    ->Args({1, 1000000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void printRatios() {
  auto get = [](const std::string &name) { return figures().count(name) ? figures()[name] : Figures{}; };
  const Figures scan2 = get(key("scan", 2, 0));
  const Figures scan1 = get(key("scan", 1, kChainRate));
  const Figures sdk1 = get(key("sdk_ping", 1, kChainRate));
  const Figures sdk2 = get(key("sdk_ping", 2, kChainRate));
  std::printf("\nscan                        | wall s | cpu %% | SDK per-ID ping at 1 Mbit/s, wall s | ratio\n");
  if (scan2.wallS > 0 && sdk2.wallS > 0) {
    std::printf("2.0 broadcast, four rates   | %6.2f | %5.1f | %34.2f | %.3f\n", scan2.wallS,
                100.0 * scan2.cpuS / scan2.wallS, sdk2.wallS, scan2.wallS / sdk2.wallS);
  }
  if (scan1.wallS > 0 && sdk1.wallS > 0) {
    std::printf("1.0 per ID, 1 Mbit/s        | %6.2f | %5.1f | %34.2f | %.3f\n", scan1.wallS,
                100.0 * scan1.cpuS / scan1.wallS, sdk1.wallS, scan1.wallS / sdk1.wallS);
  }
}

}  // namespace

int main(int argc, char **argv) {
  return camarm::bench::runThenPrint(argc, argv, printRatios);
}
