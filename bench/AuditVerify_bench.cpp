// Verifying an audit trail of 327,000 rows (fourteen saves of 23,000 rows
// and their saved events): the library's verification (the chain, the
// anchor, the triggers, the rows the saved events apply) against a plain
// SQLite scan of the same rows that recomputes each row's chain hash with
// libcrypto's SHA-256 and compares it with the stored one.

#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bench/Scene.h"
#include "platform/orqextapp/Orqextapp.h"

namespace {

constexpr int kSaves = 14;
constexpr int kRowsPerSave = 23'357;  // 14 saves and their events: 327,012 rows

// Points ORQEXTAPP_SETTINGS at the trail's settings while it lives.
class UseSettings final {
 public:
  explicit UseSettings(const std::string& path) {
    if (const char* old = std::getenv("ORQEXTAPP_SETTINGS")) saved_ = old;
    ::setenv("ORQEXTAPP_SETTINGS", path.c_str(), 1);
  }
  ~UseSettings() {
    if (saved_) {
      ::setenv("ORQEXTAPP_SETTINGS", saved_->c_str(), 1);
    } else {
      ::unsetenv("ORQEXTAPP_SETTINGS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

struct Trail {
  std::string settings;
  std::string database;
  std::int64_t rows = 0;
};

// The trail, written once per run in the shared host. Null (after telling
// `state`) when it cannot be.
const Trail* TheTrail(benchmark::State& state) {
  static Trail trail;
  static bool made = false;
  if (made) return trail.rows > 0 ? &trail : nullptr;
  made = true;
  bench::BenchHost* host = bench::Host(state);
  if (host == nullptr) return nullptr;
  trail.settings = host->Root() + "/AuditVerify/EnhancedSecurity.ini";
  trail.database = host->Root() + "/AuditVerify/AuditTrail.db";
  if (!host->WriteFile("AuditVerify/EnhancedSecurity.ini", "[EnhancedSecurity]\nEnabled=1\n")) {
    state.SkipWithError("cannot write the trail's settings");
    return nullptr;
  }
  const UseSettings use(trail.settings);
  for (int save = 0; save < kSaves; ++save) {
    OrqBeginAuditBatch();
    for (int i = 0; i < kRowsPerSave; ++i) {
      const std::string record = "Bench" + std::to_string(i % 100) + " Bench" +
                                 std::to_string(i % 100) + "_" + std::to_string(i) +
                                 " setup parameter \"Speed\" was changed from \"5\" to \"" +
                                 std::to_string(save) + "\".";
      OrqAddSystemAuditRecord(record.c_str());
    }
    if (OrqEndAuditBatch() != kOrqOk ||
        OrqAddConfigurationEvent(kOrqConfigurationSaved, "Configuration saved.") != kOrqOk) {
      state.SkipWithError("cannot write the trail");
      return nullptr;
    }
  }
  trail.rows = static_cast<std::int64_t>(kSaves) * (kRowsPerSave + 1);
  return &trail;
}

void AuditVerifyLibrary(benchmark::State& state) {
  const Trail* trail = TheTrail(state);
  if (trail == nullptr) return;
  const UseSettings use(trail->settings);
  for (auto _ : state) {
    OrqAuditVerification report{};
    if (OrqVerifyAuditTrailReport(&report) != kOrqOk || report.sound != 1 ||
        report.records != trail->rows || report.notApplied != 0) {
      state.SkipWithError("the trail does not verify");
      return;
    }
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * trail->rows);
}

// One length-prefixed field of the chain's message.
void AddField(std::string* message, std::string_view field) {
  const std::uint64_t size = field.size();
  for (int shift = 56; shift >= 0; shift -= 8) {
    message->push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  message->append(field);
}

std::string_view Column(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
              : std::string_view();
}

// The same rows scanned and hashed by hand: one read transaction, every
// row's chain hash recomputed from its fields and its predecessor's hash.
void AuditVerifyPlainScan(benchmark::State& state) {
  const Trail* trail = TheTrail(state);
  if (trail == nullptr) return;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    bool ok = sqlite3_open_v2(trail->database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                  SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "SELECT id, time, user, host, record, hash, kind, applies_from,"
                                 " applies_to FROM audit_records ORDER BY id",
                                 -1, &select, nullptr) == SQLITE_OK;
    std::string previous;
    std::string message;
    std::int64_t rows = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    while (ok && sqlite3_step(select) == SQLITE_ROW) {
      const int kind = sqlite3_column_int(select, 6);
      message.clear();
      AddField(&message, kind == 0 ? "orqextapp-audit-1" : "orqextapp-event-2");
      AddField(&message, previous);
      AddField(&message, std::to_string(sqlite3_column_int64(select, 0)));
      for (int column = 1; column <= 4; ++column) AddField(&message, Column(select, column));
      if (kind != 0) {
        AddField(&message, std::to_string(kind));
        AddField(&message, std::to_string(sqlite3_column_int64(select, 7)));
        AddField(&message, std::to_string(sqlite3_column_int64(select, 8)));
      }
      // libcrypto's block function without its provider interface, whose
      // one-shot call looks the digest up anew for every row.
      std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
      SHA256_CTX context;
      SHA256_Init(&context);
      SHA256_Update(&context, message.data(), message.size());
      SHA256_Final(digest.data(), &context);
      std::string hex(64, '\0');
      for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0F];
      }
      ok = hex == Column(select, 5);
      previous = std::move(hex);
      ++rows;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (!ok || rows != trail->rows) {
      state.SkipWithError("the plain scan does not find the chain intact");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * trail->rows);
}

}  // namespace

BENCHMARK(AuditVerifyLibrary)
    ->Name("AuditVerify/327000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(AuditVerifyPlainScan)
    ->Name("AuditVerify/PlainScan/327000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
