// The device configuration file: Load of 1,000, 10,000 and 100,000 devices,
// against pugixml loading the same files; Save of 10,000 devices with
// enhanced security off, against writing the same bytes and flushing them to
// the disk by hand; Save of 1,000 and 10,000 devices with enhanced security
// on, against the same plus one SQLite transaction inserting the audit
// records that save made.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Fails the benchmark unless the configuration file holds exactly `bytes`.
void CheckFile(benchmark::State& state, const std::string& bytes) {
  std::string written;
  if (!platform::file::ReadBytes(bench::ConfigurationPath(), &written) || written != bytes) {
    state.SkipWithError("the saved file differs from the bytes the first save wrote");
  }
}

void ConfigurationSave(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& bytes = bench::ConfigurationBytes(state, count);
  if (bytes.empty() || !bench::UseStoredDevicesForSave(state, count)) return;
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  for (auto _ : state) manager->Save();
  CheckFile(state, bytes);
  // The file now holds what the stored devices make, as the one kept for
  // the loads does; the scene need not know which.
  bench::UseNoConfigurationFile();
  bench::NoMessageBoxes(state);
}

// Writes `bytes` to `path` and flushes them to the disk: open, write, fsync,
// close. False on failure.
bool WriteAndSync(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t written = 0;
  while (fd >= 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return written == bytes.size() && synced;
}

// The bytes Save writes, written to a file of their own and flushed to the
// disk.
void ConfigurationSaveByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& bytes = bench::ConfigurationBytes(state, count);
  if (bytes.empty()) return;
  const std::string path = bench::ConfigurationPath() + ".by-hand";
  for (auto _ : state) {
    if (!WriteAndSync(path, bytes)) {
      state.SkipWithError("cannot write the file by hand");
      break;
    }
  }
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

// The audit trail rows (records and configuration events) that one save of
// `count` stored devices with enhanced security on adds; made once per
// count. Empty (after telling `state`) on failure.
const std::vector<std::string>& SecureSaveRecords(benchmark::State& state, int count) {
  static std::map<int, std::vector<std::string>> made;
  static const std::vector<std::string> none;
  if (const auto it = made.find(count); it != made.end()) return it->second;
  bench::SetEnhancedSecurity(true);
  TrailRows rows;
  const bool stored = bench::UseStoredDevicesForSave(state, count);
  if (stored) {
    OrqReadAuditTrail(&CollectRow, &rows);
    rows.after = rows.last;
    rows.texts.clear();
    CIntegrationManager::GetSingleton()->Save();
    OrqReadAuditTrail(&CollectRow, &rows);
  }
  bench::SetEnhancedSecurity(false);
  if (!stored || !bench::NoMessageBoxes(state)) return none;
  if (rows.texts.empty()) {
    state.SkipWithError("a save with enhanced security on made no audit rows");
    return none;
  }
  return made[count] = std::move(rows.texts);
}

void ConfigurationSaveSecure(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& bytes = bench::ConfigurationBytes(state, count);
  if (bytes.empty() || SecureSaveRecords(state, count).empty()) return;
  bench::SetEnhancedSecurity(true);
  if (bench::UseStoredDevicesForSave(state, count)) {
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    for (auto _ : state) manager->Save();
    CheckFile(state, bytes);
  }
  bench::SetEnhancedSecurity(false);
  bench::UseNoConfigurationFile();
  bench::NoMessageBoxes(state);
}

bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The same bytes written and flushed, then one transaction in a database of
// the audit trail's journal and sync settings inserting the same rows (time,
// user, host, text and a hash-sized column each), opened and closed as a
// batch does.
void ConfigurationSaveSecureByHand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& bytes = bench::ConfigurationBytes(state, count);
  const std::vector<std::string>& records = SecureSaveRecords(state, count);
  if (bytes.empty() || records.empty()) return;
  const std::string path = bench::ConfigurationPath() + ".by-hand";
  const std::string database = bench::ConfigurationPath() + ".by-hand.db";
  const std::string hash(64, '0');
  const std::string time = "2026-01-01T00:00:00.000Z";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    bool done = WriteAndSync(path, bytes) &&
                sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) == SQLITE_OK &&
                Execute(db, "PRAGMA journal_mode = WAL") && Execute(db, "PRAGMA synchronous = FULL") &&
                Execute(db,
                        "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY, time TEXT, "
                        "user TEXT, host TEXT, record TEXT, hash TEXT)") &&
                Execute(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    done = done && sqlite3_prepare_v2(db,
                                      "INSERT INTO records(time, user, host, record, hash) "
                                      "VALUES(?1, 'operator', 'bench', ?2, ?3)",
                                      -1, &insert, nullptr) == SQLITE_OK;
    for (std::size_t i = 0; done && i < records.size(); ++i) {
      sqlite3_reset(insert);
      done = sqlite3_bind_text(insert, 1, time.data(), static_cast<int>(time.size()), SQLITE_STATIC) ==
                 SQLITE_OK &&
             sqlite3_bind_text(insert, 2, records[i].data(), static_cast<int>(records[i].size()),
                               SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_bind_text(insert, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC) ==
                 SQLITE_OK &&
             sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    done = done && Execute(db, "COMMIT");
    sqlite3_close(db);
    if (!done) {
      state.SkipWithError("cannot write the file and the records by hand");
      break;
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
