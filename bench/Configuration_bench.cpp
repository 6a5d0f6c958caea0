// The device configuration file: Load of 1,000, 10,000 and 100,000 devices,
// against pugixml loading the same files; Save of 10,000 devices with
// enhanced security off in steady state, unchanged and after one change
// (its history copy included), against an atomic replacement of the same
// bytes written by hand (temporary file, write, fsync, rename, directory
// fsync); Save of 1,000 and 10,000 unchanged devices with enhanced security
// on, against the same replacement plus one SQLite transaction inserting the
// rows that save adds, hash-chained with SHA-256. After every repetition
// each side's file is read back against the layout's bytes made by hand, and
// the rows each added are counted and their chain verified.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/ByHand.h"
#include "bench/Scene.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "tests/fixtures/ManagerAccess.h"

namespace {

void ConfigurationLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = bench::LoadedManager(state, count);
  if (manager == nullptr) return;
  for (auto _ : state) {
    manager->Load();
    // The devices the load replaced are kept for the host until Delete;
    // they are freed outside the timing, so every turn starts alike.
    state.PauseTiming();
    CIntegrationManagerTestAccess::DestroyRetiredDevices(manager);
    state.ResumeTiming();
  }
  bench::NoMessageBoxes(state);
}

void ConfigurationLoadPugixml(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!bench::UseConfigurationFile(state, count)) return;
  const std::string path = bench::ConfigurationPath();
  std::optional<pugi::xml_document> document;
  for (auto _ : state) {
    document.emplace();
    const pugi::xml_parse_result parsed = document->load_file(path.c_str());
    if (!parsed) {
      state.SkipWithError("pugixml cannot read the configuration file");
      break;
    }
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
}

// The manager holding the stored devices, with the file already written by
// a first save, so that the timed saves replace it as an operator's do.
CIntegrationManager* SavedManager(benchmark::State& state, int count) {
  if (bench::ConfigurationBytes(state, count).empty() ||
      !bench::UseStoredDevicesForSave(state, count)) {
    return nullptr;
  }
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  manager->Save();
  return bench::NoMessageBoxes(state) ? manager : nullptr;
}

void ConfigurationSave(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = SavedManager(state, count);
  if (manager == nullptr) return;
  for (auto _ : state) manager->Save();
  bench::FileHolds(state, bench::ConfigurationPath(), bench::LayoutBytes(count));
  // The file now holds what the stored devices make, as the one kept for
  // the loads does; the scene need not know which.
  bench::UseNoConfigurationFile();
  bench::NoMessageBoxes(state);
}

// One device's setup changed before every save (outside the timing), so
// that every save keeps the file it replaces in the history.
void ConfigurationSaveChanged(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CIntegrationManager* manager = SavedManager(state, count);
  if (manager == nullptr) return;
  CIntegrationDevice* device = manager->FindIntegrationDevice(bench::FirstStoredName());
  if (device == nullptr) {
    state.SkipWithError("the first stored device is not found");
    return;
  }
  bool changed = false;
  for (auto _ : state) {
    state.PauseTiming();
    changed = !changed;
    device->SetSetupInfo(bench::StoredSetup(0, changed));
    state.ResumeTiming();
    manager->Save();
  }
  bench::FileHolds(state, bench::ConfigurationPath(),
                   bench::LayoutBytes(count, bench::kInstalledIntegrations, changed));
  bench::ForgetStoredDevices();
  bench::UseNoConfigurationFile();
  bench::NoMessageBoxes(state);
}

// The same bytes replacing a file of their own by hand.
void ConfigurationSaveByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string bytes = bench::LayoutBytes(count);
  if (bench::Host(state) == nullptr) return;
  const std::string path = bench::ConfigurationPath() + ".by-hand";
  for (auto _ : state) {
    if (!bench::by_hand::Replace(path, bytes)) {
      state.SkipWithError("cannot replace the file by hand");
      break;
    }
  }
  if (!state.error_occurred()) bench::FileHolds(state, path, bytes);
  ::unlink(path.c_str());
}

struct TrailRows {
  std::int64_t after = 0;  // rows with greater ids are collected
  std::int64_t last = 0;
  std::vector<std::string> texts;
};

std::int32_t CollectRow(void* context, const OrqAuditRecordRow* row) {
  auto* rows = static_cast<TrailRows*>(context);
  if (row->id > rows->after) rows->texts.emplace_back(row->text, row->textLength);
  rows->last = row->id;
  return 0;
}

// The number of rows (records and events) in the audit trail, counted with
// SQLite over its database; -1 when it cannot be read.
std::int64_t TrailRowCount() {
  char path[4096];
  const std::size_t length = OrqGetAuditDatabasePath(path, sizeof path);
  if (length == 0 || length >= sizeof path) return -1;
  // No database yet: no rows.
  if (::access(path, F_OK) != 0) return 0;
  sqlite3* db = nullptr;
  std::int64_t rows = -1;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT count(*) FROM audit_records) + "
                         "(SELECT count(*) FROM events)",
                         -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    rows = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// The id of the audit trail's last row (0 when it has none).
std::int64_t LastTrailRow() {
  TrailRows rows;
  rows.after = INT64_MAX;
  OrqReadAuditTrail(&CollectRow, &rows);
  return rows.last;
}

// The manager after a load of the file of `count` devices with enhanced
// security on and one save of it, as an operator's host is when it saves
// again: every later save of the unchanged devices adds the same rows.
CIntegrationManager* SecureSavedManager(benchmark::State& state, int count) {
  CIntegrationManager* manager = bench::LoadedManager(state, count);
  if (manager == nullptr) return nullptr;
  manager->Save();
  return bench::NoMessageBoxes(state) ? manager : nullptr;
}

// The audit trail rows (records and configuration events) that a repeated
// save of `count` unchanged loaded devices with enhanced security on adds:
// the save an operator repeats, not the first one after the load. Made once
// per count; null (after telling `state`) on failure, also when the first
// save after the load added no rows (the trail would not be in use).
const std::vector<std::string>* SecureSaveRecords(benchmark::State& state, int count) {
  static std::map<int, std::vector<std::string>> made;
  if (const auto it = made.find(count); it != made.end()) return &it->second;
  if (bench::ConfigurationBytes(state, count).empty()) return nullptr;
  bench::SetEnhancedSecurity(true);
  const std::int64_t start = TrailRowCount();
  TrailRows rows;
  CIntegrationManager* manager = SecureSavedManager(state, count);
  const std::int64_t firstSave = TrailRowCount();
  if (manager != nullptr) {
    rows.after = LastTrailRow();
    manager->Save();
    OrqReadAuditTrail(&CollectRow, &rows);
  }
  bench::SetEnhancedSecurity(false);
  if (manager == nullptr || !bench::NoMessageBoxes(state)) return nullptr;
  if (start < 0 || firstSave <= start) {
    state.SkipWithError("the first save after a load with enhanced security on added no rows");
    return nullptr;
  }
  return &(made[count] = std::move(rows.texts));
}

void ConfigurationSaveSecure(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string>* records = SecureSaveRecords(state, count);
  if (records == nullptr) return;
  bench::SetEnhancedSecurity(true);
  if (CIntegrationManager* manager = SecureSavedManager(state, count); manager != nullptr) {
    const std::int64_t before = TrailRowCount();
    std::int64_t saves = 0;
    for (auto _ : state) {
      manager->Save();
      ++saves;
    }
    // Every save added its rows, and the trail's chain holds.
    std::int64_t broken = 0;
    if (before < 0 ||
        TrailRowCount() - before != saves * static_cast<std::int64_t>(records->size())) {
      state.SkipWithError("a save did not add the rows of a repeated save");
    } else if (OrqVerifyAuditTrail(&broken) != kOrqOk || broken != 0) {
      state.SkipWithError("the audit trail's chain does not verify after the saves");
    } else {
      bench::FileHolds(state, bench::ConfigurationPath(), bench::LayoutBytes(count));
    }
  }
  bench::SetEnhancedSecurity(false);
  bench::NoMessageBoxes(state);
}

// The same bytes replacing a file by hand, then one transaction in a
// database of the audit trail's journal and sync settings inserting the
// same rows (time, user, host, text and the chained hash each), opened and
// closed as a batch does.
void ConfigurationSaveSecureByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string>* found = SecureSaveRecords(state, count);
  if (found == nullptr) return;
  const std::vector<std::string>& records = *found;
  const std::string bytes = bench::LayoutBytes(count);
  const std::string path = bench::ConfigurationPath() + ".by-hand";
  const std::string database = bench::ConfigurationPath() + ".by-hand.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((database + suffix).c_str());
  std::int64_t saves = 0;
  for (auto _ : state) {
    if (!bench::by_hand::Replace(path, bytes) ||
        (!records.empty() && !bench::by_hand::InsertRows(database, records))) {
      state.SkipWithError("cannot write the file and the records by hand");
      break;
    }
    ++saves;
  }
  std::vector<std::string> rows;
  if (!state.error_occurred()) {
    if ((!records.empty() && !bench::by_hand::ChainedRows(database, &rows)) ||
        rows.size() != static_cast<std::size_t>(saves) * records.size()) {
      state.SkipWithError("the rows by hand are not every save's rows in one chain");
    } else {
      bench::FileHolds(state, path, bytes);
    }
  }
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(ConfigurationLoad)
    ->Name("ConfigurationLoad")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationLoadPugixml)
    ->Name("ConfigurationLoad/Pugixml")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationSave)
    ->Name("ConfigurationSave")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationSaveChanged)
    ->Name("ConfigurationSave/Changed")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationSaveByHand)
    ->Name("ConfigurationSave/ByHand")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationSaveSecure)
    ->Name("ConfigurationSave/Secure")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ConfigurationSaveSecureByHand)
    ->Name("ConfigurationSave/SecureByHand")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
