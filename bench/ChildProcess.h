#pragma once

// Whole-process timing for the benchmarks: a program started with an
// environment of its own, its standard output and error kept in a log file,
// and the wall-clock time from its start to its end.

#include <map>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  bool ran = false;       // started, ended by itself and exited 0
  double seconds = 0;     // from just before the start to just after the end
  std::string log;        // what it wrote, for error reports
};

// Runs `program` with `arguments`, the benchmark's environment with
// `environment` set over it. Waits for its end.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {});

}  // namespace bench
