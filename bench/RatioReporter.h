// A console reporter that also remembers each benchmark's median times, so
// that a benchmark program can print the ratio of two runs measured side by
// side in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// The program's arguments with --benchmark_enable_random_interleaving=true
// in front, for Initialize; a flag given on the command line still wins.
// Our machines are shared: a program's thread now and then runs at half
// speed for seconds together (a busy neighbour on its core), and two
// benchmarks run one after the other can land on either side of such a
// change. Repetitions of both in random order share it, so that their
// ratio stays steady even when the times do not.
std::vector<char*> InterleavedByDefault(int argc, char** argv);

class RatioReporter;

// Initializes the library with the program's arguments (interleaved unless
// told otherwise, above) and runs every benchmark through `reporter`; false
// when an argument was not understood.
bool RunInterleaved(int argc, char** argv, RatioReporter& reporter);

// The table of a converter beside memcpy of its input: the heading once,
// then for each converter one row in real and one in CPU time. `name` and
// `copyName` are the prefixes of the two benchmarks' names.
void PrintCopyHeading();
void PrintCopyRows(const RatioReporter& reporter, const std::string& label, const std::string& name,
                   const std::string& copyName, double bytes);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Real time per iteration in nanoseconds of the run whose name starts with
  // `prefix`; the median aggregate when repetitions were asked for.
  double timeOf(const std::string& prefix) const { return Find(real_, prefix); }
  // The same in CPU time: on a machine that other work keeps busy, the
  // benchmark's thread waits for a core now and then, which real time counts
  // and CPU time does not.
  double cpuTimeOf(const std::string& prefix) const { return Find(cpu_, prefix); }

 private:
  static double Find(const std::map<std::string, double>& times, const std::string& prefix);

  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};
