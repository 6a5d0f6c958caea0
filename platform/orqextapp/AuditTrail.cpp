#include "platform/orqextapp/AuditTrail.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/file/File.h"
#include "platform/orqextapp/Sha256.h"
#include "platform/orqextapp/System.h"

namespace platform::orqextapp {
namespace {

constexpr std::string_view kHashDomain = "orqextapp-audit-1";
constexpr int kBusyTimeoutMilliseconds = 5000;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS audit_records("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL,"
    "  user TEXT NOT NULL,"
    "  host TEXT NOT NULL,"
    "  record TEXT NOT NULL,"
    "  hash TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS audit_records_no_update BEFORE UPDATE ON audit_records"
    "  BEGIN SELECT RAISE(ABORT, 'audit records are append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS audit_records_no_delete BEFORE DELETE ON audit_records"
    "  BEGIN SELECT RAISE(ABORT, 'audit records are append-only'); END;"
    "CREATE TABLE IF NOT EXISTS events("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL,"
    "  user TEXT NOT NULL,"
    "  host TEXT NOT NULL,"
    "  process_id INTEGER NOT NULL,"
    "  service INTEGER NOT NULL,"
    "  program TEXT NOT NULL,"
    "  detail TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS events_no_update BEFORE UPDATE ON events"
    "  BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;"
    "CREATE TRIGGER IF NOT EXISTS events_no_delete BEFORE DELETE ON events"
    "  BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;"
    "PRAGMA user_version = 1;";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// ---- Failure reporting ------------------------------------------------------

// Writes one line to standard error the first time `path` fails in this
// process; later failures of the same path stay silent.
void ReportOnce(const std::string& path, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(path).second) return;
  }
  const std::string line =
      fmt::format("orqextapp: the audit trail \"{}\" cannot be written: {}\n", path, reason);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string DatabaseError(sqlite3* db, std::string_view step) {
  if (db == nullptr) return fmt::format("{}: out of memory", step);
  const int systemError = sqlite3_system_errno(db);
  if (systemError != 0) {
    return fmt::format("{}: {} ({})", step, sqlite3_errmsg(db), std::strerror(systemError));
  }
  return fmt::format("{}: {}", step, sqlite3_errmsg(db));
}

// ---- When -----------------------------------------------------------------

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcTimeNow() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(now - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

// ---- Hashing ----------------------------------------------------------------

// Feeds one field: its length as 8 bytes big-endian, then its bytes. A null
// field (which the library never writes) gets a length no text can have.
void AddField(Sha256& hash, const void* data, std::size_t size, bool isNull = false) {
  std::array<unsigned char, 8> length{};
  std::uint64_t value = isNull ? ~std::uint64_t{0} : static_cast<std::uint64_t>(size);
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  hash.Update(length.data(), length.size());
  hash.Update(data, size);
}

void AddField(Sha256& hash, std::string_view text) {
  AddField(hash, text.data(), text.size());
}

// A text column: its bytes, or null.
struct ColumnText {
  const char* data = nullptr;
  std::size_t size = 0;

  static ColumnText Of(sqlite3_stmt* statement, int column) {
    ColumnText text;
    text.data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    text.size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    return text;
  }
  std::string_view View() const { return data ? std::string_view(data, size) : std::string_view(); }
};

std::string HashOfFields(std::string_view previousHash, std::int64_t id,
                         const std::array<ColumnText, 4>& fields) {
  Sha256 hash;
  AddField(hash, kHashDomain);
  AddField(hash, previousHash);
  AddField(hash, std::to_string(id));
  for (const ColumnText& field : fields) {
    AddField(hash, field.data, field.size, field.data == nullptr);
  }
  Sha256::Digest digest{};
  if (!hash.Finish(&digest)) return {};
  const std::size_t digestSize = digest.size();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digestSize * 2);
  for (std::size_t i = 0; i < digestSize; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

ColumnText TextOf(std::string_view text) { return ColumnText{text.data(), text.size()}; }

// ---- Connections ------------------------------------------------------------

bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Execute, retried while the database is busy. Changing the journal mode
// (and the WAL recovery that opening may run) can answer "busy" at once,
// without waiting through the busy timeout, when another process is
// creating or opening the same database.
bool ExecutePatiently(sqlite3* db, const char* sql) {
  for (int waited = 0;; waited += 5) {
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) return true;
    if ((result & 0xFF) != SQLITE_BUSY && (result & 0xFF) != SQLITE_LOCKED) return false;
    if (waited >= kBusyTimeoutMilliseconds) return false;
    sqlite3_sleep(5);
  }
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return Statement();
  return Statement(statement);
}

bool BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

// Reads a single integer (a pragma's value); -1 when it cannot be read.
std::int64_t QueryInteger(sqlite3* db, const char* sql) {
  Statement statement = Prepare(db, sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(statement.get(), 0);
}

// Rolls back the open transaction when it goes out of scope uncommitted.
class Transaction final {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { open_ = Execute(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (open_) Execute(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool IsOpen() const { return open_; }
  bool Commit() {
    if (!open_ || !Execute(db_, "COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Opens (creating when needed) the database for appending, in WAL mode with
// full synchronisation, and makes sure that the schema exists. On failure
// returns null and sets `*error`.
Database OpenForWriting(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no audit database path can be derived";
    return Database();
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    *error = DatabaseError(db.get(), "open");
    return Database();
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
  if (!ExecutePatiently(db.get(), "PRAGMA journal_mode = WAL") ||
      !Execute(db.get(), "PRAGMA synchronous = FULL")) {
    *error = DatabaseError(db.get(), "configure");
    return Database();
  }
  std::int64_t version = QueryInteger(db.get(), "PRAGMA user_version");
  if (version == 0) {
    Transaction transaction(db.get());
    if (!transaction.IsOpen()) {
      *error = DatabaseError(db.get(), "begin");
      return Database();
    }
    version = QueryInteger(db.get(), "PRAGMA user_version");
    if (version == 0 && (!Execute(db.get(), kSchema) || !transaction.Commit())) {
      *error = DatabaseError(db.get(), "create schema");
      return Database();
    }
    if (version == 0) version = kSchemaVersion;
  }
  if (version != kSchemaVersion) {
    *error = version < 0 ? DatabaseError(db.get(), "read schema version")
                         : fmt::format("unknown schema version {}", version);
    return Database();
  }
  return db;
}

// Opens an existing database for reading. kOrqNoAuditTrail when the file
// does not exist.
std::int32_t OpenForReading(const std::string& path, Database* db) {
  if (path.empty() || platform::file::StampOf(path).missing) return kOrqNoAuditTrail;
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db->reset(raw);
  if (opened != SQLITE_OK) return kOrqFailed;
  sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
  return kOrqOk;
}

// True when the table exists; false when it does not or cannot be asked.
bool HasTable(sqlite3* db, std::string_view table, bool* failed) {
  Statement statement =
      Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement || !BindText(statement.get(), 1, table)) {
    *failed = true;
    return false;
  }
  const int step = sqlite3_step(statement.get());
  if (step != SQLITE_ROW && step != SQLITE_DONE) *failed = true;
  return step == SQLITE_ROW;
}

// Runs `query` over `table` in one read transaction and hands every row to
// `onRow` (which returns false to stop).
template <typename OnRow>
std::int32_t ReadRows(const std::string& path, std::string_view table, const char* query,
                      OnRow onRow) {
  Database db;
  const std::int32_t opened = OpenForReading(path, &db);
  if (opened != kOrqOk) return opened;
  if (!Execute(db.get(), "BEGIN")) return kOrqFailed;
  bool failed = false;
  const bool present = HasTable(db.get(), table, &failed);
  if (failed) return kOrqFailed;
  if (present) {
    Statement statement = Prepare(db.get(), query);
    if (!statement) return kOrqFailed;
    int step = SQLITE_DONE;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      if (!onRow(statement.get())) {
        step = SQLITE_DONE;
        break;
      }
    }
    if (step != SQLITE_DONE) return kOrqFailed;
  }
  Execute(db.get(), "COMMIT");
  return kOrqOk;
}

const char* TextOrEmpty(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::string ChainHash(std::string_view previousHash, std::int64_t id, std::string_view time,
                      std::string_view user, std::string_view host, std::string_view record) {
  return HashOfFields(previousHash, id,
                      {TextOf(time), TextOf(user), TextOf(host), TextOf(record)});
}

std::int32_t AppendAuditRecord(const std::string& databasePath, std::string_view record) {
  std::string error;
  Database db = OpenForWriting(databasePath, &error);
  if (!db) {
    ReportOnce(databasePath, error);
    return kOrqFailed;
  }
  Transaction transaction(db.get());
  if (!transaction.IsOpen()) {
    ReportOnce(databasePath, DatabaseError(db.get(), "begin"));
    return kOrqFailed;
  }
  // The last row and the new one are read and written under one write lock,
  // so two appenders never both link to the same predecessor.
  std::int64_t lastId = 0;
  std::string lastHash;
  {
    Statement last = Prepare(db.get(), "SELECT id, hash FROM audit_records ORDER BY id DESC LIMIT 1");
    const int step = last ? sqlite3_step(last.get()) : SQLITE_ERROR;
    if (step == SQLITE_ROW) {
      lastId = sqlite3_column_int64(last.get(), 0);
      lastHash = std::string(ColumnText::Of(last.get(), 1).View());
    } else if (step != SQLITE_DONE) {
      ReportOnce(databasePath, DatabaseError(db.get(), "read last record"));
      return kOrqFailed;
    }
  }
  const std::int64_t id = lastId + 1;
  const std::string time = UtcTimeNow();
  const std::string user = OperatingSystemUser();
  const std::string host = HostName();
  const std::string hash = ChainHash(lastHash, id, time, user, host, record);
  if (hash.empty()) {
    ReportOnce(databasePath, "the record hash cannot be computed");
    return kOrqFailed;
  }
  Statement insert = Prepare(db.get(),
                             "INSERT INTO audit_records(id, time, user, host, record, hash)"
                             " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  const bool inserted = insert && sqlite3_bind_int64(insert.get(), 1, id) == SQLITE_OK &&
                        BindText(insert.get(), 2, time) && BindText(insert.get(), 3, user) &&
                        BindText(insert.get(), 4, host) && BindText(insert.get(), 5, record) &&
                        BindText(insert.get(), 6, hash) &&
                        sqlite3_step(insert.get()) == SQLITE_DONE;
  insert.reset();
  if (!inserted || !transaction.Commit()) {
    ReportOnce(databasePath, DatabaseError(db.get(), "append record"));
    return kOrqFailed;
  }
  return kOrqOk;
}

std::int32_t AppendEvent(const std::string& databasePath, std::int32_t service,
                         std::string_view program, std::string_view detail) {
  std::string error;
  Database db = OpenForWriting(databasePath, &error);
  if (!db) {
    ReportOnce(databasePath, error);
    return kOrqFailed;
  }
  Statement insert = Prepare(db.get(),
                             "INSERT INTO events(time, user, host, process_id, service, program,"
                             " detail) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  const bool inserted = insert && BindText(insert.get(), 1, UtcTimeNow()) &&
                        BindText(insert.get(), 2, OperatingSystemUser()) &&
                        BindText(insert.get(), 3, HostName()) &&
                        sqlite3_bind_int64(insert.get(), 4, CurrentProcessId()) == SQLITE_OK &&
                        sqlite3_bind_int(insert.get(), 5, service) == SQLITE_OK &&
                        BindText(insert.get(), 6, program) && BindText(insert.get(), 7, detail) &&
                        sqlite3_step(insert.get()) == SQLITE_DONE;
  if (!inserted) {
    ReportOnce(databasePath, DatabaseError(db.get(), "append event"));
    return kOrqFailed;
  }
  return kOrqOk;
}

std::int32_t ReadAuditRecords(const std::string& databasePath, OrqAuditRecordVisitor visitor,
                              void* context) {
  if (visitor == nullptr) return kOrqInvalidArgument;
  return ReadRows(databasePath, "audit_records",
                  "SELECT id, time, user, host, record, hash FROM audit_records ORDER BY id",
                  [&](sqlite3_stmt* row) {
                    OrqAuditRecordRow out{};
                    out.id = sqlite3_column_int64(row, 0);
                    out.time = TextOrEmpty(row, 1);
                    out.user = TextOrEmpty(row, 2);
                    out.host = TextOrEmpty(row, 3);
                    out.text = TextOrEmpty(row, 4);
                    out.textLength = static_cast<std::size_t>(sqlite3_column_bytes(row, 4));
                    out.hash = TextOrEmpty(row, 5);
                    return visitor(context, &out) == 0;
                  });
}

std::int32_t VerifyAuditTrail(const std::string& databasePath, std::int64_t* firstBrokenId) {
  if (firstBrokenId == nullptr) return kOrqInvalidArgument;
  *firstBrokenId = 0;
  std::string previousHash;
  std::int64_t broken = 0;
  const std::int32_t result = ReadRows(
      databasePath, "audit_records",
      "SELECT id, time, user, host, record, hash FROM audit_records ORDER BY id",
      [&](sqlite3_stmt* row) {
        const std::int64_t id = sqlite3_column_int64(row, 0);
        const std::array<ColumnText, 4> fields = {
            ColumnText::Of(row, 1), ColumnText::Of(row, 2), ColumnText::Of(row, 3),
            ColumnText::Of(row, 4)};
        const ColumnText stored = ColumnText::Of(row, 5);
        const std::string expected = HashOfFields(previousHash, id, fields);
        if (stored.data == nullptr || expected.empty() || stored.View() != expected) {
          broken = id;
          return false;
        }
        previousHash.assign(stored.View());
        return true;
      });
  if (result == kOrqOk) *firstBrokenId = broken;
  return result;
}

std::int32_t ReadEvents(const std::string& databasePath, OrqEventVisitor visitor, void* context) {
  if (visitor == nullptr) return kOrqInvalidArgument;
  return ReadRows(databasePath, "events",
                  "SELECT id, time, user, host, process_id, service, program, detail"
                  " FROM events ORDER BY id",
                  [&](sqlite3_stmt* row) {
                    OrqEventRow out{};
                    out.id = sqlite3_column_int64(row, 0);
                    out.time = TextOrEmpty(row, 1);
                    out.user = TextOrEmpty(row, 2);
                    out.host = TextOrEmpty(row, 3);
                    out.processId = sqlite3_column_int64(row, 4);
                    out.service = sqlite3_column_int(row, 5);
                    out.program = TextOrEmpty(row, 6);
                    out.detail = TextOrEmpty(row, 7);
                    return visitor(context, &out) == 0;
                  });
}

}  // namespace platform::orqextapp
