#pragma once

// The audit trail's files beside its database: the anchor, the failure log
// and the key file (see Orqextapp.h). Thread-safe; every function opens and
// closes what it uses.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform::orqextapp {

// The trail's files (the database and its journal files, the anchor, the
// failure log, which holds lost records in clear) are open to their owner
// alone. Creates `path` so when it is missing and `create` is set; narrows
// an existing file of this process's user that grants others more. False
// and `*error` when it is not a regular file or cannot be created or
// narrowed.
bool PrepareTrailFile(const std::string& path, bool create, std::string* error);

// How long an append waits for another writer's lock on the anchor or the
// failure log. The wait sits between a commit and the configuration file's
// replacement, so it is bounded: a holder that keeps the lock (another
// user's descriptor of a file an earlier version left open to others) costs
// the anchor line, which verification then reports, not the save.
constexpr int kAppendLockWaitMilliseconds = 2000;

// Appends "<id> <hash>" as one line under an exclusive lock and, when
// `durable`, makes it durable (otherwise it is durable with the next durable
// append, or whenever the system writes it back). False (and `*error` set)
// when it could not.
bool AppendAnchor(const std::string& path, std::int64_t id, std::string_view hash,
                  std::string* error, bool durable = true);

// Makes the entries of the directory that holds `path` durable (a file
// created there is then found after a crash of the system). Windows keeps
// directory entries in its file system's own journal: nothing to do there.
bool SyncDirectoryOf(const std::string& path, std::string* error);

struct Anchor {
  bool present = false;
  bool damaged = false;  // a line other than an anchor line (a torn last line excepted)
  bool unreadable = false;
  std::map<std::int64_t, std::string> heads;  // id -> hash, every line
};
Anchor ReadAnchor(const std::string& path);

// Appends one line to the failure log, durably when the disk allows. False
// when it could not.
bool AppendFailureLog(const std::string& path, std::string_view line);
// The failure log's line count; 0 when it does not exist.
std::int64_t CountFailureLog(const std::string& path);

// Reads the key of the key file. False (and `*problem` set) when the file is
// not a regular file owned by this process's user that only its owner can
// read or write, is empty, larger than 4 KiB, or cannot be read.
bool ReadKeyFile(const std::string& path, std::string* key, std::string* problem);

// The backend's check of the key file: owned by this process's user, and
// nobody else may read or write it.
bool OnlyOwnerCanAccess(const std::string& path);

}  // namespace platform::orqextapp
