#include "platform/orqextapp/AuditTrail.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file/File.h"
#include "platform/orqextapp/AuditFiles.h"
#include "platform/orqextapp/Sha256.h"
#include "platform/orqextapp/System.h"

namespace platform::orqextapp {
namespace {

constexpr std::string_view kHashDomain = "orqextapp-audit-1";
constexpr std::string_view kEventHashDomain = "orqextapp-event-2";
constexpr std::string_view kMacDomain = "orqextapp-mac-1";
// The MAC column of a row written while the named key could not be read.
constexpr std::string_view kWrittenWithoutKey = "written without the key";
constexpr int kBusyTimeoutMilliseconds = 5000;
constexpr int kSchemaVersion = 2;
constexpr const char* kTriggers[] = {"audit_records_no_update", "audit_records_no_delete",
                                     "events_no_update", "events_no_delete"};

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

// Version 2: configuration events and the MAC. Rows of version 1 read as
// audit records without a MAC.
constexpr const char* kSchemaVersion2 =
    "ALTER TABLE audit_records ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE audit_records ADD COLUMN applies_from INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE audit_records ADD COLUMN applies_to INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE audit_records ADD COLUMN mac TEXT NOT NULL DEFAULT '';"
    "PRAGMA user_version = 2;";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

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

// ---- Failure reporting ------------------------------------------------------

std::atomic<std::int64_t> failures{0};

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      line += fmt::format("\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
  return line;
}

namespace {

void WriteError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Reports that `rows` could not be written: one line on standard error per
// row, every time; each counted, and kept in the failure log when the disk
// allows.
void ReportLost(const Settings& settings, const std::vector<PendingRow>& rows,
                const std::string& reason) {
  for (const PendingRow& row : rows) {
    failures.fetch_add(1);
    const std::string record = OneLine(row.text);
    WriteError(fmt::format(
        "orqextapp: the audit trail \"{}\" cannot be written: {}; record lost: {}\n",
        settings.databasePath, reason, record));
    if (!settings.failureLogPath.empty()) {
      AppendFailureLog(settings.failureLogPath,
                       fmt::format("{}\t{}\t{}\t{}", UtcTimeNow(), OneLine(reason),
                                   row.kind, record));
    }
  }
}

// Reports a failure that is no lost audit row: an event row of the start
// services, a key file that cannot be used, an anchor that cannot follow.
void Report(const std::string& path, const std::string& reason) {
  WriteError(fmt::format("orqextapp: the audit trail \"{}\" cannot be written: {}\n", path,
                         reason));
}

std::string DatabaseError(sqlite3* db, std::string_view step) {
  if (db == nullptr) return fmt::format("{}: out of memory", step);
  const int systemError = sqlite3_system_errno(db);
  if (systemError != 0) {
    return fmt::format("{}: {} ({})", step, sqlite3_errmsg(db), std::strerror(systemError));
  }
  return fmt::format("{}: {}", step, sqlite3_errmsg(db));
}


// ---- Hashing ----------------------------------------------------------------

// Appends one field to the hashed message: its length as 8 bytes
// big-endian, then its bytes. A null field (which the library never writes)
// gets a length no text can have. The message is hashed in one piece, which
// gives the digest of the fields fed one by one at a fraction of the calls.
void AddField(std::string* message, const void* data, std::size_t size, bool isNull = false) {
  std::array<char, 8> length{};
  std::uint64_t value = isNull ? ~std::uint64_t{0} : static_cast<std::uint64_t>(size);
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  message->append(length.data(), length.size());
  if (size > 0) message->append(static_cast<const char*>(data), size);
}

void AddField(std::string* message, std::string_view text) {
  AddField(message, text.data(), text.size());
}

void AddNumber(std::string* message, std::int64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  AddField(message, digits, static_cast<std::size_t>(end - digits));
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

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kHex[bytes[i] >> 4];
    hex[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return hex;
}

// The chain hash of a row. Audit records hash as version 1 wrote them; the
// other kinds add their kind and range under their own domain.
std::string HashOfFields(std::string_view previousHash, std::int64_t id,
                         const std::array<ColumnText, 4>& fields,
                         std::int32_t kind = kRowAuditRecord, std::int64_t appliesFrom = 0,
                         std::int64_t appliesTo = 0) {
  std::string message;
  std::size_t size = 12 * 8 + 16 + kEventHashDomain.size() + previousHash.size() + 3 * 20;
  for (const ColumnText& field : fields) size += field.size;
  message.reserve(size);
  AddField(&message, kind == kRowAuditRecord ? kHashDomain : kEventHashDomain);
  AddField(&message, previousHash);
  AddNumber(&message, id);
  for (const ColumnText& field : fields) {
    AddField(&message, field.data, field.size, field.data == nullptr);
  }
  if (kind != kRowAuditRecord) {
    AddNumber(&message, kind);
    AddNumber(&message, appliesFrom);
    AddNumber(&message, appliesTo);
  }
  Sha256 hash;
  Sha256::Digest digest{};
  if (!hash.Update(message.data(), message.size()) || !hash.Finish(&digest)) return {};
  return Hex(digest.data(), digest.size());
}

// HMAC-SHA-256 under one key, with the key's padded blocks made once, so a
// row's MAC costs two plain hashes and no set-up of its own (verification
// checks one per row).
class MacKey final {
 public:
  explicit MacKey(std::string_view key) {
    std::array<std::uint8_t, 64> block{};
    if (key.size() > block.size()) {
      Sha256 hash;
      Sha256::Digest digest{};
      usable_ = hash.Update(key.data(), key.size()) && hash.Finish(&digest);
      std::copy(digest.begin(), digest.end(), block.begin());
    } else {
      std::copy(key.begin(), key.end(), block.begin());
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      inner_[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
      outer_[i] = static_cast<std::uint8_t>(block[i] ^ 0x5C);
    }
  }

  // Lower-case hex MAC of the concatenated parts; empty when it cannot be
  // computed.
  std::string Of(std::string_view first, std::string_view second) const {
    if (!usable_) return {};
    Sha256 inner;
    Sha256::Digest digest{};
    if (!inner.Update(inner_.data(), inner_.size()) || !inner.Update(first.data(), first.size()) ||
        !inner.Update(second.data(), second.size()) || !inner.Finish(&digest)) {
      return {};
    }
    Sha256 outer;
    if (!outer.Update(outer_.data(), outer_.size()) || !outer.Update(digest.data(), digest.size()) ||
        !outer.Finish(&digest)) {
      return {};
    }
    return Hex(digest.data(), digest.size());
  }

 private:
  bool usable_ = true;
  std::array<std::uint8_t, 64> inner_{};
  std::array<std::uint8_t, 64> outer_{};
};

// The MAC of a row: HMAC-SHA-256 under the key over the domain and the row's
// hash, which covers every field and the chain before it.
std::string MacOf(const MacKey& key, std::string_view hash) { return key.Of(kMacDomain, hash); }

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

// BindText without the copy: `text` must stay as it is until the statement
// is stepped, and be bound anew before the next step.
bool BindTextInPlace(sqlite3_stmt* statement, int index, std::string_view text) {
  // A text of no bytes still needs a pointer that is not null, or SQLite
  // binds null.
  static const char kEmpty = '\0';
  return sqlite3_bind_text64(statement, index, text.empty() ? &kEmpty : text.data(), text.size(),
                             SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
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

// The system's file layer with one change: the write-ahead log, when it
// exists already, is opened without the create flag. A log that the unix
// layer opens with that flag has its directory synced at its first sync, so
// every connection would flush the directory once; an existing log's entry
// is durable already (whoever made it synced the directory: SQLite at the
// first sync of a log it creates, OpenForWriting for one it makes), and
// the log is never deleted by the trail's own connections, none of which
// checkpoints when it closes.
int OpenKeepingTheLogsEntry(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                            int* outFlags) {
  auto* system = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if ((flags & SQLITE_OPEN_WAL) != 0 && (flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr) {
    int exists = 0;
    if (system->xAccess(system, name, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK && exists) {
      const int opened = system->xOpen(system, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags);
      // Gone since it was looked at: made as SQLite makes it.
      if (opened != SQLITE_CANTOPEN) return opened;
    }
  }
  return system->xOpen(system, name, file, flags, outFlags);
}

// The name of that layer, registered once (not as the default).
const char* TrailFileLayer() {
  static const char* const name = [] {
    static sqlite3_vfs layer;
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    if (system == nullptr) return static_cast<const char*>(nullptr);
    layer = *system;
    layer.pNext = nullptr;
    layer.zName = "orqextapp-trail";
    // The system layer's methods read its own application data through the
    // layer they are handed; only xOpen sees this one's, and hands the
    // system layer on.
    layer.pAppData = system;
    layer.xOpen = OpenKeepingTheLogsEntry;
    return sqlite3_vfs_register(&layer, 0) == SQLITE_OK ? layer.zName : nullptr;
  }();
  return name;
}

// Opens (creating when needed) the database for appending, in WAL mode,
// and makes sure that the schema exists. A durable connection's commits are
// on disk when they return (synchronous FULL); a connection that need not
// be durable only appends to the write-ahead log. On failure returns null
// and sets `*error`.
Database OpenForWriting(const std::string& path, std::string* error, bool durable = true) {
  if (path.empty()) {
    *error = "no audit database path can be derived";
    return Database();
  }
  // The database is made (and its journal files are kept, as SQLite gives
  // them the database's mode) open to its owner alone. The log of a
  // database that has pages is made here when it is missing, and its
  // directory synced, so that its entry is durable before any commit
  // relies on it.
  const platform::file::FileStamp database = platform::file::StampOf(path);
  const bool makeLog = database.regular && database.size > 0 &&
                       platform::file::StampOf(path + "-wal").missing;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string why;
    const bool create = *suffix == '\0' || (makeLog && std::string_view(suffix) == "-wal");
    if (!PrepareTrailFile(path + suffix, create, &why)) {
      *error = fmt::format("open {}: {}", path + suffix, why);
      return Database();
    }
  }
  if (makeLog && !SyncDirectoryOf(path, error)) return Database();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      TrailFileLayer());
  Database db(raw);
  if (opened != SQLITE_OK) {
    *error = DatabaseError(db.get(), "open");
    return Database();
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
  // No connection checkpoints when it closes: a checkpoint syncs the log and
  // the database once more, and the log holds every row durably until the
  // automatic checkpoint of a durable connection (after a commit that leaves
  // the log longer than SQLite's 1000 pages) copies them over. A connection
  // that need not be durable never syncs and never checkpoints. Its rows
  // become durable with the next durable commit; a crash before that loses
  // them but cannot corrupt the database, as the log's checksums cut off
  // what did not reach the disk, and every frame before them was synced by
  // its own writer.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (!ExecutePatiently(db.get(), "PRAGMA journal_mode = WAL") ||
      !Execute(db.get(), "PRAGMA synchronous = FULL") ||
      (!durable && !Execute(db.get(), "PRAGMA wal_autocheckpoint = 0"))) {
    *error = DatabaseError(db.get(), "configure");
    return Database();
  }
  // The schema is made durably whatever the connection: its commit is the
  // first sync of a new log, which makes the log's directory entry durable.
  std::int64_t version = QueryInteger(db.get(), "PRAGMA user_version");
  if (version == 0) {
    Transaction transaction(db.get());
    if (!transaction.IsOpen()) {
      *error = DatabaseError(db.get(), "begin");
      return Database();
    }
    version = QueryInteger(db.get(), "PRAGMA user_version");
    if (version == 0 && (!Execute(db.get(), kSchema) || !Execute(db.get(), kSchemaVersion2) ||
                         !transaction.Commit())) {
      *error = DatabaseError(db.get(), "create schema");
      return Database();
    }
    if (version == 0) version = kSchemaVersion;
  }
  if (version == 1) {
    Transaction transaction(db.get());
    if (!transaction.IsOpen()) {
      *error = DatabaseError(db.get(), "begin");
      return Database();
    }
    version = QueryInteger(db.get(), "PRAGMA user_version");
    if (version == 1 && (!Execute(db.get(), kSchemaVersion2) || !transaction.Commit())) {
      *error = DatabaseError(db.get(), "upgrade schema");
      return Database();
    }
    if (version == 1) version = kSchemaVersion;
  }
  if (version != kSchemaVersion) {
    *error = version < 0 ? DatabaseError(db.get(), "read schema version")
                         : fmt::format("unknown schema version {}", version);
    return Database();
  }
  if (!durable && !Execute(db.get(), "PRAGMA synchronous = OFF")) {
    *error = DatabaseError(db.get(), "configure");
    return Database();
  }
  return db;
}

// Opens an existing database for reading. kOrqNoAuditTrail when the file
// does not exist.
std::int32_t OpenForReading(const std::string& path, Database* db) {
  if (path.empty()) return kOrqNoAuditTrail;
  // Only a regular file is opened: a FIFO would block the open.
  const platform::file::FileStamp stamp = platform::file::StampOf(path);
  if (stamp.missing) return kOrqNoAuditTrail;
  if (!stamp.regular) return kOrqFailed;
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  db->reset(raw);
  if (opened != SQLITE_OK) return kOrqFailed;
  sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
  // A reader that happens to close last leaves the log in place, as the
  // writers do (see OpenForWriting).
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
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

// The schema version of an open database; -1 when it cannot be read.
std::int64_t SchemaVersion(sqlite3* db) { return QueryInteger(db, "PRAGMA user_version"); }

// Runs `query` (chosen by the schema version: version 1 lacks the columns of
// version 2) over `table` in one read transaction and hands every row to
// `onRow` (which returns false to stop). `*present` tells whether the table
// exists.
bool BindNothing(sqlite3_stmt*) { return true; }

template <typename OnRow, typename Bind = bool (*)(sqlite3_stmt*)>
std::int32_t ReadRows(sqlite3* db, std::string_view table, const char* query,
                      const char* queryVersion1, OnRow onRow, bool* present = nullptr,
                      Bind bind = BindNothing) {
  if (!Execute(db, "BEGIN")) return kOrqFailed;
  bool failed = false;
  const bool exists = HasTable(db, table, &failed);
  if (failed) return kOrqFailed;
  if (present != nullptr) *present = exists;
  if (exists) {
    const std::int64_t version = SchemaVersion(db);
    Statement statement = Prepare(db, version == 1 ? queryVersion1 : query);
    if (!statement || (version != 1 && !bind(statement.get()))) return kOrqFailed;
    int step = SQLITE_DONE;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      if (!onRow(statement.get())) {
        step = SQLITE_DONE;
        break;
      }
    }
    if (step != SQLITE_DONE) return kOrqFailed;
  }
  Execute(db, "COMMIT");
  return kOrqOk;
}

template <typename OnRow>
std::int32_t ReadRows(const std::string& path, std::string_view table, const char* query,
                      const char* queryVersion1, OnRow onRow) {
  Database db;
  const std::int32_t opened = OpenForReading(path, &db);
  if (opened != kOrqOk) return opened;
  return ReadRows(db.get(), table, query, queryVersion1, onRow);
}

const char* TextOrEmpty(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

constexpr const char* kSelectRows =
    "SELECT id, time, user, host, record, hash, kind, applies_from, applies_to, mac"
    " FROM audit_records ORDER BY id";
constexpr const char* kSelectRowsVersion1 =
    "SELECT id, time, user, host, record, hash, 0, 0, 0, '' FROM audit_records ORDER BY id";

// The key of the settings' key file; empty with `*problem` set when one is
// named and cannot be used, empty without a problem when none is named.
std::string KeyOf(const Settings& settings, std::string* problem) {
  std::string key;
  if (settings.keyFilePath.empty()) return key;
  std::string why;
  if (!ReadKeyFile(settings.keyFilePath, &key, &why)) {
    *problem = fmt::format("the key file \"{}\" {}", settings.keyFilePath, why);
  }
  return key;
}

}  // namespace

struct HeldTrail::State {
  Database db;
  std::string path;
  platform::file::FileStamp stamp;
};

HeldTrail::HeldTrail() = default;
HeldTrail::~HeldTrail() = default;

void HeldTrail::Release() { state_.reset(); }

sqlite3* HeldTrail::Connection(const std::string& path, std::string* error) {
  // The kept connection serves while the path names the same file it was
  // opened on; a database moved, removed or replaced since is opened anew.
  if (state_ != nullptr && state_->path == path) {
    const platform::file::FileStamp now = platform::file::StampOf(path);
    if (now.exists && now.device == state_->stamp.device && now.node == state_->stamp.node) {
      return state_->db.get();
    }
  }
  state_.reset();
  Database db = OpenForWriting(path, error);
  if (!db) return nullptr;
  state_ = std::make_unique<State>();
  state_->db = std::move(db);
  state_->path = path;
  state_->stamp = platform::file::StampOf(path);
  return state_->db.get();
}

std::string ChainHash(std::string_view previousHash, std::int64_t id, std::string_view time,
                      std::string_view user, std::string_view host, std::string_view record,
                      std::int32_t kind, std::int64_t appliesFrom, std::int64_t appliesTo) {
  return HashOfFields(previousHash, id, {TextOf(time), TextOf(user), TextOf(host), TextOf(record)},
                      kind, appliesFrom, appliesTo);
}

std::int64_t FailureCount() { return failures.load(); }

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  Sha256::Digest digest{};
  if (!hash.Update(bytes.data(), bytes.size()) || !hash.Finish(&digest)) return {};
  return Hex(digest.data(), digest.size());
}

std::int32_t AppendRows(const Settings& settings, const std::vector<PendingRow>& rows,
                        std::int64_t* firstId, std::int64_t* lastId, HeldTrail* held,
                        bool durable) {
  if (firstId) *firstId = 0;
  if (lastId) *lastId = 0;
  if (rows.empty()) return kOrqOk;
  const std::string& databasePath = settings.databasePath;
  std::string error;
  Database own;
  sqlite3* db = held != nullptr ? held->Connection(databasePath, &error) : nullptr;
  if (held == nullptr) {
    own = OpenForWriting(databasePath, &error, durable);
    db = own.get();
  }
  if (db == nullptr) {
    ReportLost(settings, rows, error);
    return kOrqFailed;
  }
  // A held connection that failed a write is let go, so that the next write
  // opens the database anew.
  bool written = false;
  struct ReleaseUnlessWritten {
    HeldTrail* held;
    const bool& written;
    ~ReleaseUnlessWritten() {
      if (held != nullptr && !written) held->Release();
    }
  } releaseUnlessWritten{held, written};
  // A held connection writes durably again after a commit that need not be.
  struct DurableAgain {
    sqlite3* db;
    bool restore;
    ~DurableAgain() {
      if (restore) Execute(db, "PRAGMA synchronous = FULL");
    }
  } durableAgain{db, held != nullptr && !durable};
  if (durableAgain.restore && !Execute(db, "PRAGMA synchronous = OFF")) {
    ReportLost(settings, rows, DatabaseError(db, "configure"));
    return kOrqFailed;
  }
  // A row written while the named key cannot be read is kept all the same
  // (the record matters more than the key), marked so in its MAC column, so
  // that verification names it instead of taking it for a forgery or
  // letting it pass.
  std::string keyProblem;
  const std::string key = KeyOf(settings, &keyProblem);
  const MacKey macKey(key);
  if (!keyProblem.empty()) {
    Report(databasePath, keyProblem +
                             "; rows are written without a MAC, marked as written without the key");
  }

  Transaction transaction(db);
  if (!transaction.IsOpen()) {
    ReportLost(settings, rows, DatabaseError(db, "begin"));
    return kOrqFailed;
  }
  // The last row and the new ones are read and written under one write lock,
  // so two appenders never both link to the same predecessor.
  std::int64_t lastRow = 0;
  std::string lastHash;
  {
    Statement last = Prepare(db, "SELECT id, hash FROM audit_records ORDER BY id DESC LIMIT 1");
    const int step = last ? sqlite3_step(last.get()) : SQLITE_ERROR;
    if (step == SQLITE_ROW) {
      lastRow = sqlite3_column_int64(last.get(), 0);
      lastHash = std::string(ColumnText::Of(last.get(), 1).View());
    } else if (step != SQLITE_DONE) {
      ReportLost(settings, rows, DatabaseError(db, "read last record"));
      return kOrqFailed;
    }
  }
  const std::string time = UtcTimeNow();
  const std::string user = OperatingSystemUser();
  const std::string host = HostName();
  Statement insert = Prepare(db,
                             "INSERT INTO audit_records(id, time, user, host, record, hash, kind,"
                             " applies_from, applies_to, mac)"
                             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) {
    ReportLost(settings, rows, DatabaseError(db, "prepare"));
    return kOrqFailed;
  }
  // The columns that every row of the batch shares are bound once (a reset
  // keeps bindings); the others are bound without a copy, as their texts
  // live until the row is stepped.
  if (!BindText(insert.get(), 2, time) || !BindText(insert.get(), 3, user) ||
      !BindText(insert.get(), 4, host)) {
    ReportLost(settings, rows, DatabaseError(db, "append record"));
    return kOrqFailed;
  }
  const std::int64_t first = lastRow + 1;
  for (const PendingRow& row : rows) {
    const std::int64_t id = lastRow + 1;
    const std::string hash =
        ChainHash(lastHash, id, time, user, host, row.text, row.kind, row.appliesFrom, row.appliesTo);
    const std::string mac = !key.empty()           ? MacOf(macKey, hash)
                            : !keyProblem.empty() ? std::string(kWrittenWithoutKey)
                                                  : std::string();
    if (hash.empty() || (!key.empty() && mac.empty())) {
      ReportLost(settings, rows, "the record hash cannot be computed");
      return kOrqFailed;
    }
    sqlite3_reset(insert.get());
    const bool inserted =
        sqlite3_bind_int64(insert.get(), 1, id) == SQLITE_OK &&
        BindTextInPlace(insert.get(), 5, row.text) && BindTextInPlace(insert.get(), 6, hash) &&
        sqlite3_bind_int(insert.get(), 7, row.kind) == SQLITE_OK &&
        sqlite3_bind_int64(insert.get(), 8, row.appliesFrom) == SQLITE_OK &&
        sqlite3_bind_int64(insert.get(), 9, row.appliesTo) == SQLITE_OK &&
        BindTextInPlace(insert.get(), 10, mac) && sqlite3_step(insert.get()) == SQLITE_DONE;
    if (!inserted) {
      ReportLost(settings, rows, DatabaseError(db, "append record"));
      return kOrqFailed;
    }
    lastRow = id;
    lastHash = hash;
  }
  insert.reset();
  if (!transaction.Commit()) {
    ReportLost(settings, rows, DatabaseError(db, "commit"));
    return kOrqFailed;
  }
  own.reset();
  // The rows are durable; an anchor that cannot follow is reported, and
  // verification then shows the rows as not anchored.
  if (!settings.anchorPath.empty() &&
      !AppendAnchor(settings.anchorPath, lastRow, lastHash, &error, durable)) {
    Report(databasePath, fmt::format("the anchor \"{}\" cannot be written: {}", settings.anchorPath,
                                     error));
  }
  written = true;
  if (firstId) *firstId = first;
  if (lastId) *lastId = lastRow;
  return kOrqOk;
}

std::string EventTimeNow() { return UtcTimeNow(); }

std::int32_t AppendEvents(const std::string& databasePath, const std::vector<EventRow>& events) {
  if (events.empty()) return kOrqOk;
  std::string error;
  Database db = OpenForWriting(databasePath, &error, false);
  if (!db) {
    Report(databasePath, error);
    return kOrqFailed;
  }
  Transaction transaction(db.get());
  Statement insert = Prepare(db.get(),
                             "INSERT INTO events(time, user, host, process_id, service, program,"
                             " detail) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  bool inserted = transaction.IsOpen() && insert &&
                  BindText(insert.get(), 2, OperatingSystemUser()) &&
                  BindText(insert.get(), 3, HostName()) &&
                  sqlite3_bind_int64(insert.get(), 4, CurrentProcessId()) == SQLITE_OK;
  for (const EventRow& event : events) {
    if (!inserted) break;
    sqlite3_reset(insert.get());
    inserted = BindText(insert.get(), 1, event.time) &&
               sqlite3_bind_int(insert.get(), 5, event.service) == SQLITE_OK &&
               BindText(insert.get(), 6, event.program) && BindText(insert.get(), 7, event.detail) &&
               sqlite3_step(insert.get()) == SQLITE_DONE;
  }
  insert.reset();
  if (!inserted || !transaction.Commit()) {
    Report(databasePath, DatabaseError(db.get(), "append event"));
    return kOrqFailed;
  }
  return kOrqOk;
}

namespace {

constexpr std::string_view kSwitchedOn = "Enhanced security turned on ";
constexpr std::string_view kSwitchedOff = "Enhanced security turned off ";

}  // namespace

std::string SwitchRecordText(bool on, std::string_view settingsPath, std::string_view reason) {
  return fmt::format("{}in the settings file \"{}\": {}.", on ? kSwitchedOn : kSwitchedOff,
                     OneLine(settingsPath), OneLine(reason));
}

RecordedSwitch LastRecordedSwitch(const std::string& databasePath) {
  Database db;
  const std::int32_t opened = OpenForReading(databasePath, &db);
  if (opened == kOrqNoAuditTrail) return RecordedSwitch::kNone;
  if (opened != kOrqOk) return RecordedSwitch::kUnreadable;
  // Rows of schema version 1 have no kind, and so no switch. The search runs
  // back from the end, where a recorded switch normally lies.
  std::string last;
  bool found = false;
  const std::int32_t read = ReadRows(
      db.get(), "audit_records",
      "SELECT record FROM audit_records WHERE kind = 4 AND (substr(record, 1, 28) = ?1 OR"
      " substr(record, 1, 29) = ?2) ORDER BY id DESC LIMIT 1",
      "SELECT record FROM audit_records WHERE 0",
      [&](sqlite3_stmt* row) {
        last.assign(ColumnText::Of(row, 0).View());
        found = true;
        return false;
      },
      nullptr, [](sqlite3_stmt* statement) {
        return BindText(statement, 1, kSwitchedOn) && BindText(statement, 2, kSwitchedOff);
      });
  if (read != kOrqOk) return RecordedSwitch::kUnreadable;
  if (!found) return RecordedSwitch::kNone;
  return last.compare(0, kSwitchedOn.size(), kSwitchedOn) == 0 ? RecordedSwitch::kOn
                                                               : RecordedSwitch::kOff;
}

std::int32_t ReadAuditRecords(const std::string& databasePath, OrqAuditRecordVisitor visitor,
                              void* context, bool allKinds) {
  if (visitor == nullptr) return kOrqInvalidArgument;
  return ReadRows(databasePath, "audit_records", kSelectRows, kSelectRowsVersion1,
                  [&](sqlite3_stmt* row) {
                    OrqAuditRecordRow out{};
                    out.kind = sqlite3_column_int(row, 6);
                    if (!allKinds && out.kind != kRowAuditRecord) return true;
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

namespace {

// One pass over the rows: the chain, and what the caller collects besides.
template <typename OnRow>
std::int32_t WalkChain(sqlite3* db, std::int64_t* firstBrokenId, OnRow onRow,
                       bool* present = nullptr) {
  std::string previousHash;
  std::int64_t broken = 0;
  const std::int32_t result = ReadRows(
      db, "audit_records", kSelectRows, kSelectRowsVersion1,
      [&](sqlite3_stmt* row) {
        const std::int64_t id = sqlite3_column_int64(row, 0);
        const std::array<ColumnText, 4> fields = {
            ColumnText::Of(row, 1), ColumnText::Of(row, 2), ColumnText::Of(row, 3),
            ColumnText::Of(row, 4)};
        const ColumnText stored = ColumnText::Of(row, 5);
        const std::string expected =
            HashOfFields(previousHash, id, fields, sqlite3_column_int(row, 6),
                         sqlite3_column_int64(row, 7), sqlite3_column_int64(row, 8));
        if (broken == 0 &&
            (stored.data == nullptr || expected.empty() || stored.View() != expected)) {
          broken = id;
        }
        previousHash.assign(stored.View());
        return onRow(row, broken);
      },
      present);
  *firstBrokenId = result == kOrqOk ? broken : 0;
  return result;
}

}  // namespace

std::int32_t VerifyAuditTrail(const std::string& databasePath, std::int64_t* firstBrokenId) {
  if (firstBrokenId == nullptr) return kOrqInvalidArgument;
  *firstBrokenId = 0;
  Database db;
  const std::int32_t opened = OpenForReading(databasePath, &db);
  if (opened != kOrqOk) return opened;
  return WalkChain(db.get(), firstBrokenId,
                   [](sqlite3_stmt*, std::int64_t broken) { return broken == 0; });
}

namespace {

// How long verification waits for the anchor lines of rows that were
// committed before its snapshot but not yet anchored: a writer appends its
// line right after its commit, within the anchor's own lock wait.
constexpr int kAnchorCatchUpMilliseconds = 1000;
constexpr int kAnchorPollMilliseconds = 50;

// A row after the last line of the anchor read before the snapshot.
struct RowBeyondAnchor {
  std::int64_t id;
  std::string hash;
  bool vouchedByKey;
};

// Compares the anchor lines that name rows of the snapshot beyond
// `afterId` with those rows; lines beyond the snapshot's last row belong to
// rows committed after it and are left alone. Returns the highest id the
// lines vouch for.
std::int64_t CompareLateAnchor(const Anchor& anchor, const std::vector<RowBeyondAnchor>& beyond,
                               std::int64_t afterId, OrqAuditVerification* report) {
  std::int64_t anchored = afterId;
  if (beyond.empty()) return anchored;
  const std::int64_t lastId = beyond.back().id;
  for (auto it = anchor.heads.upper_bound(afterId);
       it != anchor.heads.end() && it->first <= lastId; ++it) {
    const auto row = std::lower_bound(
        beyond.begin(), beyond.end(), it->first,
        [](const RowBeyondAnchor& r, std::int64_t id) { return r.id < id; });
    if (row == beyond.end() || row->id != it->first || row->hash != it->second) {
      if (report->firstAnchorMismatchId == 0) report->firstAnchorMismatchId = it->first;
    }
    anchored = std::max(anchored, it->first);
  }
  return anchored;
}

bool Sound(const OrqAuditVerification& r) {
  return r.firstBrokenId == 0 && r.databaseMissing == 0 && r.missingTriggers == 0 &&
         (r.anchorPresent != 0 || r.records == 0) && r.anchorDamaged == 0 &&
         r.firstAnchorMismatchId == 0 && r.keyProblem == 0 && r.firstBadMacId == 0 &&
         r.rowsMissingMac == 0 && r.rowsWrittenWithoutKey == 0 && r.noKeyedRecord == 0 &&
         r.macsUnchecked == 0 && r.anchorEmpty == 0 && r.rowsBeyondAnchorUnvouched == 0;
}

}  // namespace

std::int32_t VerifyAuditTrail(const Settings& settings, OrqAuditVerification* report) {
  if (report == nullptr) return kOrqInvalidArgument;
  *report = OrqAuditVerification{};
  const Anchor anchor = ReadAnchor(settings.anchorPath);
  report->anchorPresent = anchor.present ? 1 : 0;
  report->anchorDamaged = anchor.damaged || anchor.unreadable ? 1 : 0;
  const std::int64_t anchorHead = anchor.heads.empty() ? 0 : anchor.heads.rbegin()->first;
  report->anchoredRecords = anchorHead;
  report->failuresLogged = CountFailureLog(settings.failureLogPath);
  std::string keyProblem;
  const std::string key = KeyOf(settings, &keyProblem);
  const MacKey macKey(key);
  report->keyProblem = keyProblem.empty() ? 0 : 1;
  report->keyChecked = key.empty() ? 0 : 1;

  Database db;
  const std::int32_t opened = OpenForReading(settings.databasePath, &db);
  if (opened == kOrqNoAuditTrail) {
    if (!anchor.present) return kOrqNoAuditTrail;
    report->databaseMissing = 1;
    if (!anchor.heads.empty()) report->firstAnchorMismatchId = anchor.heads.begin()->first;
    report->sound = Sound(*report) ? 1 : 0;
    return kOrqOk;
  }
  if (opened != kOrqOk) return opened;

  // Rows that a saved event speaks for, and the rows that need one.
  std::vector<std::pair<std::int64_t, std::int64_t>> applied;
  std::vector<std::int64_t> needing;
  std::vector<RowBeyondAnchor> beyond;
  auto nextAnchor = anchor.heads.begin();
  const std::int32_t walked = WalkChain(
      db.get(), &report->firstBrokenId,
      [&](sqlite3_stmt* row, std::int64_t) {
        const std::int64_t id = sqlite3_column_int64(row, 0);
        const std::string_view hash = ColumnText::Of(row, 5).View();
        const std::int32_t kind = sqlite3_column_int(row, 6);
        ++report->records;
        // Anchored ids that fall before this row are gone.
        while (nextAnchor != anchor.heads.end() && nextAnchor->first < id) {
          if (report->firstAnchorMismatchId == 0) report->firstAnchorMismatchId = nextAnchor->first;
          ++nextAnchor;
        }
        if (nextAnchor != anchor.heads.end() && nextAnchor->first == id) {
          if (nextAnchor->second != hash && report->firstAnchorMismatchId == 0) {
            report->firstAnchorMismatchId = id;
          }
          ++nextAnchor;
        }
        const std::string_view mac = ColumnText::Of(row, 9).View();
        bool validMac = false;
        if (mac == kWrittenWithoutKey) {
          ++report->rowsWrittenWithoutKey;
          if (report->firstWrittenWithoutKeyId == 0) report->firstWrittenWithoutKeyId = id;
          report->lastWrittenWithoutKeyId = id;
        } else if (mac.empty()) {
          ++report->rowsWithoutMac;
          if (report->firstKeyedId != 0) {
            ++report->rowsMissingMac;
            if (report->firstMissingMacId == 0) report->firstMissingMacId = id;
          }
        } else {
          if (report->firstKeyedId == 0) report->firstKeyedId = id;
          if (!key.empty()) {
            validMac = mac == MacOf(macKey, hash);
            if (!validMac && report->firstBadMacId == 0) report->firstBadMacId = id;
          }
        }
        // An anchor that cannot be read is a finding of its own; its rows
        // are not counted again.
        if (anchor.present && !anchor.unreadable && id > anchorHead) {
          beyond.push_back({id, std::string(hash), validMac});
        }
        if (kind == kRowSaved) {
          applied.emplace_back(sqlite3_column_int64(row, 7), sqlite3_column_int64(row, 8));
        } else if (kind == kRowSaveFailed) {
          ++report->failedSaves;
        } else if (kind != kRowSecuritySwitched && kind != kRowComponentProcess) {
          needing.push_back(id);
        }
        return true;
      });
  if (walked != kOrqOk) return walked;
  if (nextAnchor != anchor.heads.end() && report->firstAnchorMismatchId == 0) {
    report->firstAnchorMismatchId = nextAnchor->first;
  }
  if (report->records > 0 && report->keyChecked && report->firstKeyedId == 0) {
    report->noKeyedRecord = 1;
  }
  if (report->firstKeyedId != 0 && settings.keyFilePath.empty()) report->macsUnchecked = 1;

  // Rows after the anchor: a writer commits, then appends its line, so the
  // anchor is read again until it covers them or the wait is over. Rows the
  // key vouches for need no wait.
  std::int64_t anchored = anchorHead;
  const auto unvouchedAfter = [&beyond](std::int64_t id) {
    return std::any_of(beyond.begin(), beyond.end(), [id](const RowBeyondAnchor& row) {
      return row.id > id && !row.vouchedByKey;
    });
  };
  if (anchor.present && !anchor.unreadable && unvouchedAfter(anchored)) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kAnchorCatchUpMilliseconds);
    for (;;) {
      const Anchor late = ReadAnchor(settings.anchorPath);
      if (late.damaged) report->anchorDamaged = 1;
      anchored = CompareLateAnchor(late, beyond, anchorHead, report);
      if (!unvouchedAfter(anchored) || std::chrono::steady_clock::now() >= deadline) break;
      sqlite3_sleep(kAnchorPollMilliseconds);
    }
  }
  report->anchoredRecords = anchored;
  for (const RowBeyondAnchor& row : beyond) {
    if (row.id <= anchored) continue;
    ++report->rowsBeyondAnchor;
    if (!row.vouchedByKey) ++report->rowsBeyondAnchorUnvouched;
  }
  // An anchor that exists and holds no line vouches for nothing: someone
  // emptied it, or every anchor line ever written was lost.
  if (anchor.present && !anchor.unreadable && anchored == 0 && report->records > 0) {
    report->anchorEmpty = 1;
  }
  // A missing anchor is its own finding; its rows are not counted again.
  if (!anchor.present) report->rowsBeyondAnchor = report->rowsBeyondAnchorUnvouched = 0;

  // Without the table (dropped, or a database emptied to nothing) every
  // trigger is gone too.
  for (const char* trigger : kTriggers) {
    Statement statement =
        Prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
    if (!statement || !BindText(statement.get(), 1, trigger)) return kOrqFailed;
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_ROW && step != SQLITE_DONE) return kOrqFailed;
    if (step == SQLITE_DONE) ++report->missingTriggers;
  }
  // The ranges merged into disjoint ones, so one search finds the only
  // range that can hold an id.
  std::sort(applied.begin(), applied.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& range : applied) {
    if (range.first > range.second || range.first <= 0) continue;
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  for (const std::int64_t id : needing) {
    auto it = std::upper_bound(merged.begin(), merged.end(), std::make_pair(id, INT64_MAX));
    const bool covered = it != merged.begin() && std::prev(it)->second >= id;
    if (!covered) {
      ++report->notApplied;
      if (report->firstNotAppliedId == 0) report->firstNotAppliedId = id;
    }
  }
  report->sound = Sound(*report) ? 1 : 0;
  return kOrqOk;
}

std::int32_t ReadEvents(const std::string& databasePath, OrqEventVisitor visitor, void* context) {
  if (visitor == nullptr) return kOrqInvalidArgument;
  constexpr const char* kQuery =
      "SELECT id, time, user, host, process_id, service, program, detail FROM events ORDER BY id";
  return ReadRows(databasePath, "events", kQuery, kQuery, [&](sqlite3_stmt* row) {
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
