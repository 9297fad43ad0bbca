// A console reporter that also remembers each benchmark's median real time,
// so that a benchmark program can print the ratio of two runs measured side
// by side in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Real time per iteration in nanoseconds of the run whose name starts with
  // `prefix`; the median aggregate when repetitions were asked for.
  double timeOf(const std::string& prefix) const;

 private:
  std::map<std::string, double> times_;
};
