#pragma once

// The figures the benchmarks are judged by: each is the ratio of a measured
// benchmark's median to its anchor's median from the same run, a ratio of
// two such ratios (a scaling figure against the anchor's own scaling), or a
// ratio of two counters of one benchmark, with the goal it has to reach.

#include <map>
#include <string>
#include <vector>

namespace bench {

// Every repetition of one benchmark: wall-clock time per iteration (a
// whole-process benchmark's own measure of its child's wall time).
struct Samples {
  std::vector<double> secondsPerIteration;
  std::map<std::string, std::vector<double>> counters;
};

// The median of `values` (0 when empty).
double MedianOf(std::vector<double> values);

struct Goal {
  const char* path;         // what is measured, in the host's words
  const char* measuredAs;   // the measured benchmark
  const char* anchorAs;     // the anchor
  std::string measured;     // benchmark name
  std::string anchor;       // benchmark name, or empty for a counter ratio
  // For a scaling figure: the benchmarks the measured and the anchor are
  // divided by first, so that the figure is (measured / measuredBase) /
  // (anchor / anchorBase). Empty otherwise.
  std::string measuredBase;
  std::string anchorBase;
  std::string numerator;    // counter names, for a counter ratio
  std::string denominator;
  double limit;             // the figure must be at most this; 0: reported only
};

// Every goal, in the order the table lists them.
const std::vector<Goal>& Goals();

// Prints the table of figures for the repetitions of a run, each figure with
// its spread (the figure again with every median replaced by the quartile
// that moves it down, then up), and the last line "N of M goals met".
// Returns the number of goals not met.
int PrintFigures(const std::map<std::string, Samples>& samples,
                 const std::map<std::string, std::string>& errors);

}  // namespace bench
