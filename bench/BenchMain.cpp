// The benchmark runner: runs every registered benchmark (Google Benchmark
// flags apply), keeps each one's repetitions and prints the
// table of figures against their anchors. Progress goes to standard error,
// the table to standard output. Exit code 0 when every benchmark ran (goals
// missed are the table's news, not a failure of the run), 1 when one failed,
// 2 for unknown arguments.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "bench/Scene.h"

namespace {

// Collects every repetition of every benchmark and the errors; prints one
// progress line per finished repetition set.
class CollectingReporter final : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    std::fprintf(stderr, "benchmarks on %d CPUs at %.0f MHz%s\n", context.cpu_info.num_cpus,
                 context.cpu_info.cycles_per_second / 1e6,
                 context.cpu_info.scaling == benchmark::CPUInfo::ENABLED ? " (frequency scaling on)"
                                                                         : "");
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The name without the repetition and time suffixes.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.error_occurred) {
        errors_[name] = run.error_message;
        std::fprintf(stderr, "  %-36s failed: %s\n", name.c_str(), run.error_message.c_str());
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      // Wall-clock time (or a benchmark's own, for whole processes) for
      // every benchmark: a path that waits for a lock, the disk or a child
      // costs the operator that wait, and CPU time would not show it. The
      // interleaved repetitions let a path and its anchor meet the same load.
      const double accumulated = run.real_accumulated_time;
      bench::Samples& samples = samples_[name];
      samples.secondsPerIteration.push_back(
          run.iterations > 0 ? accumulated / static_cast<double>(run.iterations) : accumulated);
      for (const auto& [counter, value] : run.counters) {
        samples.counters[counter].push_back(value.value);
      }
      if (static_cast<std::int64_t>(samples.secondsPerIteration.size()) >= run.repetitions) {
        std::fprintf(stderr, "  %-36s median %.3g s per iteration (wall time, %lld repetitions)\n",
                     name.c_str(), bench::MedianOf(samples.secondsPerIteration),
                     static_cast<long long>(run.repetitions));
      }
    }
  }

  const std::map<std::string, bench::Samples>& AllSamples() const { return samples_; }
  const std::map<std::string, std::string>& Errors() const { return errors_; }

 private:
  std::map<std::string, bench::Samples> samples_;
  std::map<std::string, std::string> errors_;
};
}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps what it has: it neither hands freed memory back to
  // the system nor maps large blocks afresh. Otherwise whether a free at the
  // top of the heap costs a system call depends on what ran before, and the
  // same code (pugixml's 32 KiB pages above all) runs at two speeds.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bench::TearDown();
  bench::PrintFigures(reporter.AllSamples(), reporter.Errors());
  return reporter.Errors().empty() ? 0 : 1;
}
