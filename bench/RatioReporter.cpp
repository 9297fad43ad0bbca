#include "RatioReporter.h"

#include <limits>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    // A median overrides the plain iterations of the same benchmark.
    const std::string name = run.run_name.str();
    if (run.run_type == Run::RT_Aggregate || !times_.contains(name)) {
      times_[name] = run.GetAdjustedRealTime() *
                     benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                     benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::timeOf(const std::string& prefix) const {
  for (const auto& [name, nanos] : times_) {
    if (name.starts_with(prefix)) return nanos;
  }
  return std::numeric_limits<double>::quiet_NaN();
}
