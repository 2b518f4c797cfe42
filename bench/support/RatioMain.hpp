#pragma once

// A benchmark main that, after the usual console report, prints the ratio of
// two measured rates from the same run, so each goal is read against its
// baseline measured beside it.
//
// On a shared machine one pass of the subject and then one of the baseline
// compare two moments more than two pieces of code (ratios moved by 20 %).
// So every benchmark is repeated, the repetitions of all of them are run in a
// shuffled order, and a ratio is taken of the two medians. The caller's own
// flags (--benchmark_repetitions=..., and so on) override these defaults.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnox::bench {

struct Ratio {
  std::string label;
  std::string subject;  // benchmark name, e.g. "BM_UdpSeal/1200"
  // Benchmark name measured in the same run; empty: the subject's own
  // figure is held against the goal.
  std::string baseline;
  double goal;  // the bar the subject must reach, as a fraction of the baseline (or as a figure)
  // Which counter to compare; empty means items per second, then bytes per second.
  std::string counter;
  // A counter of the subject printed beside the ratio (its median), and
  // what it counts; empty for none.
  std::string beside = {};
  std::string besideLabel = {};
  // The baseline's counter when it differs from the subject's (two figures
  // of one benchmark, say); empty: the same as the subject's.
  std::string baselineCounter = {};
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  // Debian's package of the library is built without NDEBUG, so its context
  // warns "Library was built as DEBUG". The timed loop is inline and built
  // with our own flags, so the warning does not hold for these figures.
  bool ReportContext(const Context& context) override {
    std::ostream& err = GetErrorStream();
    std::ostringstream captured;
    SetErrorStream(&captured);
    bool go = ConsoleReporter::ReportContext(context);
    SetErrorStream(&err);
    std::istringstream lines(captured.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Library was built as DEBUG") == std::string::npos) err << line << '\n';
    }
    return go;
  }

  // Keeps every repetition's counters; shows one line per benchmark (its
  // median when it was repeated) instead of one per repetition.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) {
        shown.push_back(run);
      } else if (run.run_type == Run::RT_Iteration) {
        std::map<std::string, std::vector<double>>& samples = samples_[run.run_name.str()];
        for (const auto& [name, counter] : run.counters) samples[name].push_back(counter.value);
        if (run.repetitions <= 1) shown.push_back(run);
      } else if (run.aggregate_name == "median") {
        // Only the aggregates come when the caller asked for them alone.
        std::map<std::string, Measured>& medians = aggregateMedians_[run.run_name.str()];
        for (const auto& [name, counter] : run.counters) {
          medians[name] = {counter.value, static_cast<std::size_t>(run.repetitions)};
        }
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Returns false when a named benchmark did not run (a filter left it out).
  bool printRatios(const std::vector<Ratio>& ratios) {
    bool all = true;
    for (const Ratio& ratio : ratios) {
      Measured subject = median(ratio.subject, ratio.counter);
      if (ratio.baseline.empty()) {
        all = printFigure(ratio, subject) && all;
        continue;
      }
      Measured baseline = median(ratio.baseline, ratio.baselineCounter.empty() ? ratio.counter : ratio.baselineCounter);
      if (subject.value <= 0 || baseline.value <= 0) {
        GetOutputStream() << "ratio " << ratio.label << ": not measured in this run\n";
        all = false;
        continue;
      }
      double r = subject.value / baseline.value;
      char beside[120] = "";
      if (!ratio.beside.empty()) {
        if (Measured figure = median(ratio.subject, ratio.beside); figure.runs > 0)
          std::snprintf(beside, sizeof beside, "; %.1f %s", figure.value, ratio.besideLabel.c_str());
      }
      char line[320];
      if (ratio.goal > 0) {
        std::snprintf(line, sizeof line, "ratio %-40s: %.3f (medians of %zu and %zu runs%s; goal >= %.2f: %s)\n",
                      ratio.label.c_str(), r, subject.runs, baseline.runs, beside, ratio.goal,
                      r >= ratio.goal ? "met" : "NOT met");
      } else {
        std::snprintf(line, sizeof line, "ratio %-40s: %.3f (medians of %zu and %zu runs%s; no goal)\n",
                      ratio.label.c_str(), r, subject.runs, baseline.runs, beside);
      }
      GetOutputStream() << line;
    }
    return all;
  }

 private:
  struct Measured {
    double value = 0;
    std::size_t runs = 0;
  };

  // A figure of its own (a fraction, a number of decibels), where 0 is a measurement too.
  bool printFigure(const Ratio& ratio, const Measured& subject) {
    if (subject.runs == 0) {
      GetOutputStream() << "ratio " << ratio.label << ": not measured in this run\n";
      return false;
    }
    char line[200];
    if (ratio.goal > 0) {
      std::snprintf(line, sizeof line, "ratio %-40s: %.3f (median of %zu runs; goal >= %.2f: %s)\n",
                    ratio.label.c_str(), subject.value, subject.runs, ratio.goal,
                    subject.value >= ratio.goal ? "met" : "NOT met");
    } else {
      std::snprintf(line, sizeof line, "ratio %-40s: %.3f (median of %zu runs; no goal)\n", ratio.label.c_str(),
                    subject.value, subject.runs);
    }
    GetOutputStream() << line;
    return true;
  }

  static std::vector<std::string> keys(const std::string& counter) {
    if (counter.empty()) return {"items_per_second", "bytes_per_second"};
    return {counter};
  }

  Measured median(const std::string& name, const std::string& counter) const {
    if (auto it = samples_.find(name); it != samples_.end()) {
      for (const std::string& key : keys(counter)) {
        auto found = it->second.find(key);
        if (found == it->second.end() || found->second.empty()) continue;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        std::size_t n = values.size();
        return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, n};
      }
    }
    if (auto it = aggregateMedians_.find(name); it != aggregateMedians_.end()) {
      for (const std::string& key : keys(counter)) {
        auto found = it->second.find(key);
        if (found != it->second.end()) return found->second;
      }
    }
    return {};
  }

  std::map<std::string, std::map<std::string, std::vector<double>>> samples_;
  std::map<std::string, std::map<std::string, Measured>> aggregateMedians_;
};

// Runs the benchmarks and prints the ratios. Fails when a ratio could not be
// measured, unless the caller chose which benchmarks to run.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=9";
  std::vector<char*> args{argv[0], interleave, repetitions};
  bool chosen = false;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    chosen = chosen || arg.starts_with("--benchmark_filter");
    listing = listing || (arg.starts_with("--benchmark_list_tests") && arg != "--benchmark_list_tests=false");
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool measured = listing || reporter.printRatios(ratios);
  benchmark::Shutdown();
  return measured || chosen ? 0 : 1;
}

}  // namespace varnox::bench
