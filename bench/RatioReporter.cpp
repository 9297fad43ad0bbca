#include "RatioReporter.h"

#include <limits>

std::vector<char*> InterleavedByDefault(int argc, char** argv) {
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleaved);
  args.push_back(nullptr);
  return args;
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    // A median overrides the plain iterations of the same benchmark.
    const std::string name = run.run_name.str();
    if (run.run_type == Run::RT_Aggregate || !real_.contains(name)) {
      const double toNanoseconds = benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                   benchmark::GetTimeUnitMultiplier(run.time_unit);
      real_[name] = run.GetAdjustedRealTime() * toNanoseconds;
      cpu_[name] = run.GetAdjustedCPUTime() * toNanoseconds;
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::Find(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& [name, nanos] : times) {
    if (name.starts_with(prefix)) return nanos;
  }
  return std::numeric_limits<double>::quiet_NaN();
}
