// SPDX-License-Identifier: Apache-2.0
// The console output of a benchmark run, followed by a table of one form's rate over another's for
// every argument set both ran with: items per second, the medians when the run has repetitions.
#ifndef CAMARM_VISION_BENCH_RATIO_REPORTER_HPP
#define CAMARM_VISION_BENCH_RATIO_REPORTER_HPP

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace camarm::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `form` / `baseline`: benchmark function names.
  RatioReporter(std::string baseline, std::string form) : m_sBaseline(std::move(baseline)), m_sForm(std::move(form)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const bool repeated = run.repetitions > 1;
      if (repeated != (run.run_type == Run::RT_Aggregate)) continue;
      if (repeated && run.aggregate_name != "median") continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) m_rates[run.run_name.args][run.run_name.function_name] = rate->second.value;
    }
  }

  void printRatios() const {
    std::printf("\n%-16s %14s %14s %8s\n", "arguments", m_sBaseline.c_str(), m_sForm.c_str(), "ratio");
    for (const auto &[args, rates] : m_rates) {
      const auto baseline = rates.find(m_sBaseline), form = rates.find(m_sForm);
      if (baseline == rates.end() || form == rates.end()) continue;
      std::printf("%-16s %14.1f %14.1f %8.2f\n", args.c_str(), baseline->second, form->second,
                  form->second / baseline->second);
    }
  }

 private:
  std::string m_sBaseline, m_sForm;
  std::map<std::string, std::map<std::string, double>> m_rates;
};

}  // namespace camarm::bench

#endif  // CAMARM_VISION_BENCH_RATIO_REPORTER_HPP
