// Whole processes, as the operator waits for them: a host's start in a fresh
// process (discovery of 100 components, cold), against a fresh process that
// runs the updater once and loads, creates and asks the same components by
// hand, with the updater's run alone reported beside them; and one
// `integration-host add` on a configuration of 1,000 devices with enhanced
// security on, against a fresh process that does the same work by hand
// (AddByHand.cpp: the file read, the device put in, the file replaced, the
// same audit rows chained in one transaction). After every repetition both
// files hold the bytes of the command's first run, and each side's database
// holds every run's rows.

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/ByHand.h"
#include "bench/ChildProcess.h"
#include "bench/HostTree.h"
#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

constexpr int kAddDevices = 1000;
constexpr int kAddIntegrations = 10;
constexpr int kProcessRepetitions = 9;

bench::HostTree& DiscoveryTree(benchmark::State& state, bool* ready) {
  static auto* tree = new bench::HostTree;
  bench::HostTreeOptions options;
  options.integrations = bench::kInstalledIntegrations;
  *ready = bench::Host(state) != nullptr && tree->Prepare(state, options);
  return *tree;
}

bench::HostTree& AddTree(benchmark::State& state, bool* ready) {
  static auto* tree = new bench::HostTree;
  *ready = false;
  if (bench::Host(state) == nullptr) return *tree;
  bench::HostTreeOptions options;
  options.integrations = kAddIntegrations;
  options.configuration = bench::ConfigurationBytes(state, kAddDevices, kAddIntegrations);
  options.enhancedSecurity = true;
  options.hostProgram = true;
  *ready = !options.configuration.empty() && tree->Prepare(state, options);
  return *tree;
}

// Times `arguments` of the probe (or of `program`) in the tree, one process
// per iteration; `before` runs outside the timing.
void TimeProcess(benchmark::State& state, const bench::HostTree& tree, const std::string& program,
                 const std::vector<std::string>& arguments, const std::function<bool()>& before) {
  for (auto _ : state) {
    if (before && !before()) {
      state.SkipWithError("cannot prepare the tree for the next run");
      return;
    }
    const bench::ChildRun run = bench::RunChild(program, arguments, tree.Environment());
    if (!run.ran) {
      static std::string error;
      error = program + " failed: " + run.log;
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}

void DiscoveryCold(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) TimeProcess(state, tree, tree.ProbePath(), {"discover", tree.Root()}, {});
}

// The same start when the updater has nothing remembered of earlier runs:
// every module is examined in a child of its own, as after an installation.
void DiscoveryColdUnknown(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  const std::string memory = tree.Root() + "/Integrations/IntegrationGUIDS.examined.txt";
  if (ready) {
    TimeProcess(state, tree, tree.ProbePath(), {"discover", tree.Root()}, [&memory] {
      return platform::file::RemoveFile(memory);
    });
  }
}

void DiscoveryColdByHand(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) {
    TimeProcess(state, tree, bench::BinaryDirectory() + "/integration-bench-by-hand", {tree.Root()},
                {});
  }
}

void DiscoveryUpdater(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = DiscoveryTree(state, &ready);
  if (ready) TimeProcess(state, tree, tree.ProbePath(), {"updater", tree.Root()}, {});
}

std::string HostProgram(const bench::HostTree& tree) {
  return tree.Root() + "/bin/" + platform::path::ExecutableFileName("integration-host");
}

// The audit trail's rows of the tree (records, then events) with ids above
// those of `after`, and the highest ids seen.
struct TrailTexts {
  std::int64_t lastRecord = 0;
  std::int64_t lastEvent = 0;
  std::vector<std::string> texts;
  bool read = false;
};

TrailTexts ReadTrail(const bench::HostTree& tree, const TrailTexts& after) {
  TrailTexts trail;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((tree.Root() + "/Security/AuditTrail.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return trail;
  }
  trail.read = true;
  const struct {
    const char* sql;
    std::int64_t after;
    std::int64_t* last;
  } tables[] = {
      {"SELECT id, record FROM audit_records WHERE id > ?1 ORDER BY id", after.lastRecord,
       &trail.lastRecord},
      {"SELECT id, detail FROM events WHERE id > ?1 ORDER BY id", after.lastEvent, &trail.lastEvent},
  };
  for (const auto& table : tables) {
    sqlite3_stmt* select = nullptr;
    *table.last = table.after;
    if (sqlite3_prepare_v2(db, table.sql, -1, &select, nullptr) != SQLITE_OK) trail.read = false;
    sqlite3_bind_int64(select, 1, table.after);
    while (trail.read && sqlite3_step(select) == SQLITE_ROW) {
      *table.last = sqlite3_column_int64(select, 0);
      trail.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return trail;
}

// What one `add` of the benchmark does, seen from the command itself: the
// file it starts from (the 1,000 devices as the host writes them in this
// tree), the file it leaves, the entry it puts in and the rows it appends.
struct AddWork {
  bool made = false;
  std::string start;
  std::string result;
  std::string entry;
  std::vector<std::string> rows;
};

// Runs one add from `configuration`; the file it left, the rows it added.
bool RunAdd(const bench::HostTree& tree, const std::string& configuration, std::string* result,
            std::vector<std::string>* rows, std::string* log) {
  const TrailTexts before = ReadTrail(tree, {});
  if (!platform::file::ReplaceAtomically(tree.ConfigurationPath(), configuration)) return false;
  const bench::ChildRun run =
      bench::RunChild(HostProgram(tree), {"add", bench_integration::Type(3)}, tree.Environment());
  *log = run.log;
  const TrailTexts after = ReadTrail(tree, before);
  *rows = after.texts;
  return run.ran && after.read && !rows->empty() &&
         platform::file::ReadBytes(tree.ConfigurationPath(), result);
}

const AddWork& TheAddWork(benchmark::State& state, const bench::HostTree& tree) {
  static AddWork work;
  if (work.made) return work;
  const std::string& configuration = bench::ConfigurationBytes(state, kAddDevices, kAddIntegrations);
  std::string first, log;
  std::vector<std::string> rows;
  if (configuration.empty() || !RunAdd(tree, configuration, &first, &rows, &log)) {
    static std::string error;
    error = "the first add failed: " + log;
    state.SkipWithError(error.c_str());
    return work;
  }
  // The entry of the added name, from its "\t<Device>" to the end of its
  // "\t</Device>" line; without it the file is the 1,000 devices as this
  // tree's host writes them, which every timed run starts from.
  const std::string added = bench_integration::BaseName(3) + "_" +
                            std::to_string(kAddDevices / kAddIntegrations + 1);
  const std::string closing = "\t</Device>\r\n";
  const std::size_t name = first.find("<InstanceName>" + added + "</InstanceName>");
  const std::size_t begin = name == std::string::npos ? name : first.rfind("\t<Device>", name);
  const std::size_t end = name == std::string::npos ? name : first.find(closing, name);
  if (begin == std::string::npos || end == std::string::npos) {
    state.SkipWithError("the first add left no entry of the added device");
    return work;
  }
  work.entry = first.substr(begin, end + closing.size() - begin);
  work.start = first.substr(0, begin) + first.substr(end + closing.size());
  if (!RunAdd(tree, work.start, &work.result, &work.rows, &log) || work.result != first) {
    state.SkipWithError("an add from the host's own file of the devices left another file");
    return work;
  }
  work.made = true;
  return work;
}

// Times `arguments` of `program` from the same 1,000 devices every run, then
// checks that the file holds what the command's add leaves.
void TimeAdd(benchmark::State& state, const bench::HostTree& tree, const AddWork& work,
             const std::string& program, const std::vector<std::string>& arguments) {
  const auto reset = [&tree, &work] {
    return platform::file::ReplaceAtomically(tree.ConfigurationPath(), work.start);
  };
  TimeProcess(state, tree, program, arguments, reset);
  std::string saved;
  if (!state.error_occurred() &&
      (!platform::file::ReadBytes(tree.ConfigurationPath(), &saved) || saved != work.result)) {
    state.SkipWithError("the file after the add differs from the first add's");
  }
}

void HostAdd(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = AddTree(state, &ready);
  if (!ready) return;
  const AddWork& work = TheAddWork(state, tree);
  if (!work.made) return;
  const TrailTexts before = ReadTrail(tree, {});
  TimeAdd(state, tree, work, HostProgram(tree), {"add", bench_integration::Type(3)});
  if (state.error_occurred()) return;
  const TrailTexts after = ReadTrail(tree, before);
  if (!after.read || after.texts.size() != work.rows.size() * state.iterations()) {
    state.SkipWithError("an add did not append the rows of the first add");
  }
}

void HostAddByHand(benchmark::State& state) {
  bool ready = false;
  bench::HostTree& tree = AddTree(state, &ready);
  if (!ready) return;
  const AddWork& work = TheAddWork(state, tree);
  if (!work.made) return;
  const std::string entryFile = tree.Root() + "/add-by-hand.entry";
  const std::string rowsFile = tree.Root() + "/add-by-hand.rows";
  const std::string database = tree.Root() + "/add-by-hand.db";
  std::string rowBytes;
  for (const std::string& row : work.rows) rowBytes += std::to_string(row.size()) + "\n" + row;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((database + suffix).c_str());
  if (!platform::file::ReplaceAtomically(entryFile, work.entry) ||
      !platform::file::ReplaceAtomically(rowsFile, rowBytes)) {
    state.SkipWithError("cannot write the inputs of the add by hand");
    return;
  }
  TimeAdd(state, tree, work, bench::BinaryDirectory() + "/integration-bench-add-by-hand",
          {tree.ConfigurationPath(), entryFile, rowsFile, database});
  std::vector<std::string> rows;
  if (!state.error_occurred() && (!bench::by_hand::ChainedRows(database, &rows) ||
                                  rows.size() != work.rows.size() * state.iterations())) {
    state.SkipWithError("the rows by hand are not every run's rows in one chain");
  }
}

}  // namespace

#define PROCESS_BENCHMARK(function, name)   \
  BENCHMARK(function)                       \
      ->Name(name)                          \
      ->Unit(benchmark::kMillisecond)       \
      ->UseManualTime()                     \
      ->MinTime(bench::kMilliMinTime)       \
      ->Repetitions(kProcessRepetitions)

PROCESS_BENCHMARK(DiscoveryCold, "Discovery/Cold");
PROCESS_BENCHMARK(DiscoveryColdUnknown, "Discovery/ColdUnknown");
PROCESS_BENCHMARK(DiscoveryColdByHand, "Discovery/ColdByHand");
PROCESS_BENCHMARK(DiscoveryUpdater, "Discovery/Updater");
PROCESS_BENCHMARK(HostAdd, "HostAdd/1000");
PROCESS_BENCHMARK(HostAddByHand, "HostAdd/ByHand");
