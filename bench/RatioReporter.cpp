/*
 * Runs Google Benchmark with random interleaving on by default and keeps each benchmark's time in
 * nanoseconds under its run name, preferring the median aggregate, while the console table still
 * prints as usual. PrintCopyRows looks these times up by name prefix, so it belongs after
 * RunInterleaved has returned; before that, every lookup gives NaN.
 */
#include "RatioReporter.h"

#include <cstdio>
#include <limits>

std::vector<char*> InterleavedByDefault(int argc, char** argv) {
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  // Inserted right after the program name, ahead of every flag the user gave.
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleaved);
  args.push_back(nullptr);
  return args;
}

bool RunInterleaved(int argc, char** argv, RatioReporter& reporter) {
  std::vector<char*> args = InterleavedByDefault(argc, argv);
  // The trailing nullptr is not counted; Initialize removes the flags it recognizes and lowers
  // count to the arguments that are left.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return true;
}

void PrintCopyHeading() {
  std::printf("\n%-24s %-5s %8s %15s %15s %13s %10s\n", "medians", "time", "bytes", "time",
              "throughput", "memcpy", "/ memcpy");
}

void PrintCopyRows(const RatioReporter& reporter, const std::string& label, const std::string& name,
                   const std::string& copyName, double bytes) {
  const double times[2][2] = {{reporter.timeOf(name), reporter.timeOf(copyName)},
                              {reporter.cpuTimeOf(name), reporter.cpuTimeOf(copyName)}};
  for (int kind = 0; kind < 2; ++kind) {
    const double ns = times[kind][0];
    const double copyNs = times[kind][1];
    // With 1e6 bytes in 500000 ns this prints 2000 MB/s; against a copy taking 125000 ns, the
    // ratio is 4.00.
    std::printf("%-24s %-5s %8.0f %12.0f ns %10.0f MB/s %10.0f ns %10.2f\n", label.c_str(),
                kind == 0 ? "real" : "CPU", bytes, ns, bytes / ns * 1e3, copyNs, ns / copyNs);
  }
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    // A median overrides the plain iterations of the same benchmark.
    const std::string name = run.run_name.str();
    if (run.run_type == Run::RT_Aggregate || !real_.contains(name)) {
      // GetTimeUnitMultiplier gives units per second, 1e9 for ns and 1e6 for us, so a run reported
      // in us is scaled by 1000.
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
    // The map is ordered by name, so the first name in that order that starts with the prefix
    // wins.
    if (name.starts_with(prefix)) return nanos;
  }
  return std::numeric_limits<double>::quiet_NaN();
}
