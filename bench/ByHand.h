#pragma once

// What the anchors do by hand, with the system's calls, SQLite and OpenSSL
// only (no code of the library): an atomic replacement of a file and audit
// rows hash-chained with SHA-256 in one SQLite transaction, and the checks
// of what they wrote.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench::by_hand {

// Writes `bytes` in place of the file at `path` as an atomic replacement
// does: a temporary file beside it, written and flushed, renamed over it,
// and the directory flushed. False on failure.
inline bool Replace(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".by-hand.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  std::size_t written = 0;
  while (fd >= 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  bool done = fd >= 0 && written == bytes.size() && ::fsync(fd) == 0;
  if (fd >= 0) done = ::close(fd) == 0 && done;
  done = done && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!done) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string directory = path.substr(0, path.find_last_of('/'));
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  done = dirFd >= 0 && ::fsync(dirFd) == 0;
  if (dirFd >= 0) ::close(dirFd);
  return done;
}

// SHA-256 of `previous` followed by `text`, as 64 lower-case hex digits.
// The digest is fetched once and its context reused, as a writer of many
// rows does.
inline std::string ChainHash(const std::string& previous, const std::string& text) {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD_CTX* const context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context, sha256, nullptr) != 1 ||
      EVP_DigestUpdate(context, previous.data(), previous.size()) != 1 ||
      EVP_DigestUpdate(context, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(context, digest, &length) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

inline bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Appends `rows` to the database at `database` in one transaction, in the
// audit trail's journal and sync settings, each with its time, user, host
// and the hash that chains it to the row before. False on failure.
inline bool InsertRows(const std::string& database, const std::vector<std::string>& rows) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK &&
              Execute(db, "PRAGMA journal_mode = WAL") && Execute(db, "PRAGMA synchronous = FULL") &&
              Execute(db,
                      "CREATE TABLE IF NOT EXISTS records(id INTEGER PRIMARY KEY, time TEXT, "
                      "user TEXT, host TEXT, record TEXT, hash TEXT)") &&
              Execute(db, "BEGIN IMMEDIATE");
  std::string last(64, '0');
  sqlite3_stmt* statement = nullptr;
  if (done && sqlite3_prepare_v2(db, "SELECT hash FROM records ORDER BY id DESC LIMIT 1", -1,
                                 &statement, nullptr) == SQLITE_OK) {
    if (sqlite3_step(statement) == SQLITE_ROW) {
      last = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  } else {
    done = false;
  }
  sqlite3_finalize(statement);
  statement = nullptr;
  done = done && sqlite3_prepare_v2(db,
                                    "INSERT INTO records(time, user, host, record, hash) "
                                    "VALUES(strftime('%Y-%m-%dT%H:%M:%fZ'), 'operator', 'bench', "
                                    "?1, ?2)",
                                    -1, &statement, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; done && i < rows.size(); ++i) {
    last = ChainHash(last, rows[i]);
    sqlite3_reset(statement);
    done = sqlite3_bind_text(statement, 1, rows[i].data(), static_cast<int>(rows[i].size()),
                             SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_text(statement, 2, last.data(), static_cast<int>(last.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_DONE;
  }
  sqlite3_finalize(statement);
  done = done && Execute(db, "COMMIT");
  sqlite3_close(db);
  return done;
}

// The rows of the database at `database` in order, when every row's hash
// chains from the one before; false when one does not or it cannot be read.
inline bool ChainedRows(const std::string& database, std::vector<std::string>* rows) {
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  bool holds = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT record, hash FROM records ORDER BY id", -1, &select,
                                  nullptr) == SQLITE_OK;
  std::string previous(64, '0');
  rows->clear();
  while (holds && sqlite3_step(select) == SQLITE_ROW) {
    rows->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    previous = ChainHash(previous, rows->back());
    holds = previous == reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return holds;
}

}  // namespace bench::by_hand
