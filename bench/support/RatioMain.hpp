#pragma once

// A benchmark main that, after the usual console report, prints the ratio of
// two measured rates from the same run, so each goal is read against its
// baseline measured beside it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace varnox::bench {

struct Ratio {
  std::string label;
  std::string subject;   // benchmark name, e.g. "BM_UdpSeal/1200"
  std::string baseline;  // benchmark name measured in the same run
  double goal;           // the bar the subject must reach, as a fraction of the baseline
  // Which counter to compare; empty means items per second, then bytes per second.
  std::string counter;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::map<std::string, double>& values = rates_[run.benchmark_name()];
      for (const auto& [name, counter] : run.counters) values[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Returns false when a named benchmark did not run (a filter left it out).
  bool printRatios(const std::vector<Ratio>& ratios) {
    bool all = true;
    for (const Ratio& ratio : ratios) {
      double subject = value(ratio.subject, ratio.counter);
      double baseline = value(ratio.baseline, ratio.counter);
      if (subject <= 0 || baseline <= 0) {
        GetOutputStream() << "ratio " << ratio.label << ": not measured in this run\n";
        all = false;
        continue;
      }
      double r = subject / baseline;
      char line[160];
      std::snprintf(line, sizeof line, "ratio %-40s: %.3f (goal >= %.2f: %s)\n", ratio.label.c_str(), r, ratio.goal,
                    r >= ratio.goal ? "met" : "NOT met");
      GetOutputStream() << line;
    }
    return all;
  }

 private:
  double value(const std::string& name, const std::string& counter) const {
    auto it = rates_.find(name);
    if (it == rates_.end()) return 0;
    for (const std::string& key : counter.empty() ? std::vector<std::string>{"items_per_second", "bytes_per_second"}
                                                  : std::vector<std::string>{counter}) {
      auto found = it->second.find(key);
      if (found != it->second.end()) return found->second;
    }
    return 0;
  }

  std::map<std::string, std::map<std::string, double>> rates_;
};

inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace varnox::bench
