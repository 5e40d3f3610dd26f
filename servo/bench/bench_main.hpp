// SPDX-License-Identifier: Apache-2.0
// The main() of the servo benchmarks: Google Benchmark's runs, then the benchmark's own table of
// ratios from the figures the runs kept.
#ifndef CAMARM_SERVO_BENCH_BENCH_MAIN_HPP
#define CAMARM_SERVO_BENCH_BENCH_MAIN_HPP

#include <benchmark/benchmark.h>

namespace camarm::bench {

inline int runThenPrint(int argc, char **argv, void (*printTable)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}

}  // namespace camarm::bench

#endif  // CAMARM_SERVO_BENCH_BENCH_MAIN_HPP
