#pragma once

// The figures the benchmarks are judged by: each is the ratio of a measured
// benchmark's median to its anchor's median from the same run (or a ratio
// of two counters of one benchmark), with the goal it has to reach.

#include <map>
#include <string>
#include <vector>

namespace bench {

// What one benchmark's median repetition reported: CPU time per iteration
// for benchmarks that run on this thread alone, real (wall-clock) time for
// those that wait for child processes or the disk (UseRealTime).
struct Median {
  double secondsPerIteration = 0;
  std::map<std::string, double> counters;
};

struct Goal {
  const char* path;         // what is measured, in the host's words
  const char* measuredAs;   // the measured benchmark
  const char* anchorAs;     // the anchor
  std::string measured;     // benchmark name
  std::string anchor;       // benchmark name, or empty for a counter ratio
  std::string numerator;    // counter names, for a counter ratio
  std::string denominator;
  double limit;             // the figure must be at most this; 0: reported only
};

// Every goal, in the order the table lists them.
const std::vector<Goal>& Goals();

// Prints the table of figures for the medians of a run and its last line
// "N of M goals met". Returns the number of goals not met.
int PrintFigures(const std::map<std::string, Median>& medians,
                 const std::map<std::string, std::string>& errors);

}  // namespace bench
