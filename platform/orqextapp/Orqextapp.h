#pragma once

// The enhanced-security and audit library (its own shared object, C API).
// All texts are 8-bit (UTF-8 here), zero-terminated.
//
// Design
// ------
// Settings. An INI file, named by the environment variable ORQEXTAPP_SETTINGS
// (unset or empty: "<host executable directory>/../Security/EnhancedSecurity.ini").
// Section [EnhancedSecurity] (names compared without regard to case):
//   Enabled=...        1, true, yes or on (any letter case): on;
//                      0, false, no or off: off
//   Mode=<integer>     reported by OrqGetEnhancedSecurityMode
//   AuditDatabase=...  optional; a relative path is taken from the settings
//                      file's directory; default "AuditTrail.db" beside it
//   AuditKeyFile=...   optional; the key of each row's MAC (relative paths as
//                      above). The file must be a regular file that only its
//                      owner (the process's user) can read or write.
// A missing file means off (the machine is not in enhanced-security mode)
// unless an audit trail lies beside its place (the default database or its
// anchor exists): deleting the file does not turn auditing off, and that
// state is reported as a problem of the settings. Turning auditing off is
// an act of its own (OrqSetEnhancedSecurity, which leaves a record): a file
// that says off while a trail lies at its database's place counts as on,
// and is reported as a problem, unless the trail's last recorded switch
// turned auditing off (the trail is read for that once per state of the
// file, not per query). A
// file that exists but cannot be read or understood (not a regular file, a
// FIFO or a directory included; larger than 1 MiB; no [EnhancedSecurity]
// section; no Enabled setting; an Enabled value other than the eight words)
// is reported on standard error, once per state of the file, and counts as
// on: a damaged switch never turns auditing off. Mode reads like an integer
// of an INI file: leading blanks, a sign and decimal digits; anything else
// is 0. The settings are cached per process. Each query costs one getenv and
// one stat (two more while the file is missing): the cache is reloaded when
// the settings path changes, when the file's device, inode, size, mtime or
// ctime differ from the cached ones, or when a missing file's trail appears;
// a file modified within the last 100 ms is read again on every query, so a
// rewrite within one timestamp tick is never missed.
//
// Audit trail. One SQLite database (WAL, synchronous FULL, 5 s busy timeout)
// with two append-only tables (triggers refuse UPDATE and DELETE):
//   audit_records(id, time, user, host, record, hash,
//                 kind, applies_from, applies_to, mac)
//   events(id, time, user, host, process_id, service, program, detail)
// time is UTC ISO 8601 with milliseconds ("2024-05-01T12:34:56.789Z"); user
// is the process's real user's login name (its numeric id when it has no
// name); host is the host name. kind is 0 for a record of
// OrqAddSystemAuditRecord and the configuration event's code otherwise;
// applies_from..applies_to are the rows a saved or failed event speaks for.
// Each row's hash is the lower-case hex SHA-256 over the domain tag
// "orqextapp-audit-1", the previous row's stored hash text (empty before the
// first row), the id in decimal, time, user, host and record, each field
// preceded by its length as 8 bytes big-endian, so no field boundary can be
// moved; a configuration event hashes under "orqextapp-event-2" and adds its
// kind and range after the record. The id and the chain are computed inside
// an IMMEDIATE transaction, so concurrent writers (threads or processes) keep
// one chain; a record counts as written once its transaction commits. The
// record text is stored byte for byte as given. Event rows are not chained.
//
// Beyond the table. After every commit, the id and hash of the last row are
// appended to the anchor "<database>.anchor" (a line "<id> <hash>", written
// under an exclusive lock, waited for at most 2 s, and fsynced before the
// call returns; a lock held longer costs the line, which is reported). With
// a key file, every row also carries mac = hex HMAC-SHA-256 over
// "orqextapp-mac-1" and its hash; a row written while the named key cannot
// be read carries "written without the key" instead. Verification
// (OrqVerifyAuditTrailReport) compares the trail with the anchor and the
// key: rows cut off the end, an emptied, dropped or deleted table or
// database, an emptied anchor, rows after the last anchored row that no MAC
// vouches for, a chain recomputed after an anchored row, dropped triggers
// and (with the key) any row rewritten without it, any row without a MAC
// after the first keyed row, and every row written without the key.
// The database, its journal files, the anchor and the failure log are
// created open to their owner alone (an earlier version's files of the same
// owner are narrowed when written).
// What it cannot show: someone who can write both the database and the
// anchor, and who does not hold the key, can still cut rows off the end of
// both together or replace both with a consistent history that ends before
// the rows they remove; without a key, they can recompute the chain and the
// anchor. A key readable by the same account defeats the MAC as well. Only an
// audit service of its own (another account or machine that receives each
// row as it is written and keeps its own copy or signed head) would show
// those; the anchor and the MAC only raise the cost for a writer without it.
//
// Failures. A row that cannot be written is reported on standard error, every
// time, with the record's text; it is counted in this process
// (OrqGetAuditFailureCount) and, when the disk allows, a line is appended to
// "<database>.failures" (its line count is reported by verification). The
// call returns kOrqFailed, the host goes on, and nothing is ever deleted,
// truncated or recreated. OrqAddSystemAuditRecord writes whether or not
// enhanced security is on: a record that a caller asks for is never dropped
// by the library.
//
// Batches. Between OrqBeginAuditBatch and OrqEndAuditBatch (per thread,
// nested pairs count once) records and configuration changes are kept in
// order and written at the end in one transaction with one commit; a record
// outside a batch is durable when its call returns. A saved or failed event
// written outside a batch (a save's outcome, which follows its file) is
// committed and anchored without waiting for the disk: a killed process
// keeps it, and it is durable with the next durable commit (a crash of the
// system before then may lose it, and verification then shows that save's
// records as not applied).
//
// Flushes. A durable commit syncs the write-ahead log once and the anchor
// once. No connection checkpoints when it closes, and the log of an existing
// database is never deleted by this library, so no connection after the
// first one syncs the log's directory: the log holds the rows durably until
// an automatic checkpoint (after a durable commit that leaves it longer than
// SQLite's 1000 pages) copies them into the database. The trail is
// therefore the database together with its "-wal" file; it is copied,
// moved or replaced only with both (or through SQLite's backup).
//
// Services of OrqExtExecDllProcEx. Only 11 runs when enhanced security is off;
// 14, 23 and 24 then do nothing (24 leaves the record zeroed, so the caller
// sees the start as failed) and return kOrqDisabled.
//   11  *on = 1 when enhanced security is on, else 0. No side effects.
//   14  keeps an event row (service 14, program = the base name) and
//       remembers the name for the following 23 rows of this process.
//   23  keeps an event row (service 23, program = the last name announced
//       by 14 in this process, detail "before process creation" for 1,
//       "after process creation" for 2, "phase N" otherwise); any phase
//       but 1 ends the start, and the start's rows are written in one
//       transaction that does not wait for the disk (they are durable with
//       the next durable commit). Rows a start left unended are written
//       when the library is unloaded.
//   24  starts the program detached (double fork and setsid; the starter is
//       reaped at once and the program is re-parented, so no zombie is
//       left) with an argument vector, never a shell. The command line is
//       split as the child process starter builds it: items are separated by
//       one blank each; an item that begins with a double quote runs to the
//       next double quote that is followed by a blank or the end, and holds
//       what lies between (blanks, tabs, line feeds, carriage returns and
//       quotes included); an item without such a closing quote is taken as
//       it stands. The first item is argv[0]; the program path is what is
//       executed (no search of PATH; when it is empty, the first item is).
//       Only descriptors 0, 1 and 2 reach the program; it gets the host's
//       environment and working directory, an empty signal mask and default
//       signal dispositions. The record gets processId = threadId = the
//       program's pid (its main thread's id on Linux) and processHandle =
//       threadHandle = 0: there are no handles to close. One event row
//       (service 24, program = the program path, detail "started as process
//       N: <command line>" or "start failed: <reason>: <command line>") is
//       written after the attempt, as 23 writes its rows.

#include <cstddef>
#include <cstdint>

#define ORQ_API extern "C" __attribute__((visibility("default")))

// Service codes of OrqExtExecDllProcEx.
enum : std::int32_t {
  kOrqServiceIsEnhancedSecurity = 11,  // (int32_t* on) -> *on = 1 when enabled
  kOrqServiceAnnounceStart = 14,       // (const char* programBaseName)
  kOrqServiceProcessCreation = 23,     // (int32_t phase) 1 before, 2 after creation
  kOrqServiceServerStart = 24,         // (const char* commandLine, const char* programPath,
                                       //  OrqProcessInformation* info)
};

// Configuration events of OrqAddConfigurationEvent.
enum : std::int32_t {
  kOrqConfigurationSaved = 1,       // the file was replaced: path, device count, SHA-256
  kOrqConfigurationSaveFailed = 2,  // the file could not be replaced
  kOrqConfigurationChange = 3,      // a device added or removed, a connection or deck
                                    // plate changed, a device dropped
  kOrqSecuritySwitched = 4,         // (a row kind only) OrqSetEnhancedSecurity's record
  kOrqComponentProcessEvent = 5,    // a component's process failed; no change of the
                                    // configuration, so no saved event speaks for it
};

// Results of the functions below that return an int32_t status.
enum : std::int32_t {
  kOrqOk = 0,
  kOrqFailed = 1,           // the audit trail could not be opened, read or written,
                            // or the program could not be started
  kOrqDisabled = 2,         // enhanced security is off; the service did nothing
  kOrqInvalidArgument = 3,  // a required pointer was null
  kOrqUnknownService = 4,   // no such service code; no argument was read
  kOrqNoAuditTrail = 5,     // reading: the database file does not exist
};

struct OrqProcessInformation {
  std::uint32_t processHandle;
  std::uint32_t threadHandle;
  std::uint32_t processId;
  std::uint32_t threadId;
};

// Non-zero when enhanced security is on. Cheap and free of side effects.
ORQ_API std::int32_t OrqCheckEnhancedSecurityEnabled(void);

// The Mode setting while enhanced security is on, 0 when it is off.
ORQ_API std::int32_t OrqGetEnhancedSecurityMode(void);

// Copies what is wrong with the settings as they stand (one sentence per
// problem, each naming the settings file, joined by "; ") into `buffer`
// (zero-terminated, cut to `size` - 1 bytes) and returns the text's full
// length; 0 and an empty text when nothing is wrong.
ORQ_API std::size_t OrqDescribeEnhancedSecurityProblems(char* buffer, std::size_t size);

// Turns enhanced security on (`enabled` non-zero) or off as an act that
// leaves a record: first a row of kind kOrqSecuritySwitched naming the
// change and `reason` is committed to the audit trail, then the settings
// file's Enabled setting is rewritten (atomically; its other lines kept; the
// file and its section made when missing). kOrqOk once both are done;
// kOrqFailed when the record cannot be written (the settings are then left
// as they are) or the file cannot be replaced (a second record says so);
// kOrqInvalidArgument for a null or empty reason.
ORQ_API std::int32_t OrqSetEnhancedSecurity(std::int32_t enabled, const char* reason);

// Appends one record to the audit trail. kOrqOk once the record is committed
// (inside a batch: once it is kept for the batch); kOrqFailed when it could
// not be written (reported and counted); kOrqInvalidArgument for a null
// record.
ORQ_API std::int32_t OrqAddSystemAuditRecord(const char* record);

// Appends one configuration event to the same chained trail. A saved or
// failed event written outside a batch speaks for the rows of the last batch
// that this thread ended (none when it ended none). Results as for
// OrqAddSystemAuditRecord; kOrqInvalidArgument also for an unknown event.
ORQ_API std::int32_t OrqAddConfigurationEvent(std::int32_t event, const char* text);

// Opens a batch on this thread (see Batches). Always kOrqOk.
ORQ_API std::int32_t OrqBeginAuditBatch(void);
// Closes the batch; the outermost end writes what it holds. kOrqOk once all
// of it is durable (also for an empty batch), kOrqFailed when it could not be
// written (each row reported and counted), kOrqInvalidArgument without an
// open batch.
ORQ_API std::int32_t OrqEndAuditBatch(void);

// Between OrqHoldAuditTrail and OrqReleaseAuditTrail (per thread, nested
// pairs count once) this thread's writes share one connection to the
// database, opened at the first of them and closed at the outermost
// release, so that a sequence of writes (a save's records, then its
// outcome) opens the database once.
// Each write still commits and extends the anchor before its call returns;
// a database that is moved, removed or replaced in between is opened anew.
// Hold always returns kOrqOk; release kOrqOk, or kOrqInvalidArgument
// without a hold.
ORQ_API std::int32_t OrqHoldAuditTrail(void);
ORQ_API std::int32_t OrqReleaseAuditTrail(void);

// Rows that this process could not write.
ORQ_API std::int64_t OrqGetAuditFailureCount(void);

// Writes the lower-case hex SHA-256 of `size` bytes at `data` and a
// terminating zero into `hex` (65 bytes). kOrqOk, kOrqInvalidArgument for a
// null pointer, kOrqFailed when the digest cannot be computed.
ORQ_API std::int32_t OrqSha256Hex(const void* data, std::size_t size, char* hex);

// Runs a numbered service with its arguments (see the service codes).
ORQ_API std::int32_t OrqExtExecDllProcEx(std::int32_t code, ...);

// ---- Reading back ----------------------------------------------------------

// Copies the path of the audit database that the current settings name into
// `buffer` (zero-terminated, cut to `size` - 1 bytes) and returns the path's
// full length; the copy is complete when the result is less than `size`.
// Returns 0 and writes an empty text when no path can be derived.
ORQ_API std::size_t OrqGetAuditDatabasePath(char* buffer, std::size_t size);

// One row as the readers hand it out. The pointers are valid only during the
// visitor call.
struct OrqAuditRecordRow {
  std::int64_t id;
  const char* time;
  const char* user;
  const char* host;
  const char* text;
  std::size_t textLength;  // bytes of `text`, without the terminating zero
  const char* hash;        // 64 lower-case hex digits
  std::int32_t kind;       // 0: an audit record; otherwise the configuration event
};

struct OrqEventRow {
  std::int64_t id;
  const char* time;
  const char* user;
  const char* host;
  std::int64_t processId;  // the process that wrote the row
  std::int32_t service;    // 14, 23 or 24
  const char* program;
  const char* detail;
};

// Visitors return 0 to go on and non-zero to stop early.
typedef std::int32_t (*OrqAuditRecordVisitor)(void* context, const OrqAuditRecordRow* row);
typedef std::int32_t (*OrqEventVisitor)(void* context, const OrqEventRow* row);

// Calls `visitor` for every audit record (the rows of
// OrqAddSystemAuditRecord; configuration events are left out), in id order, from one consistent
// snapshot. kOrqOk (also when the database holds no records yet),
// kOrqNoAuditTrail when the database file does not exist, kOrqFailed when it
// cannot be read, kOrqInvalidArgument for a null visitor.
ORQ_API std::int32_t OrqReadAuditRecords(OrqAuditRecordVisitor visitor, void* context);

// Checks the hash chain. On kOrqOk, `*firstBrokenId` is the id of the first
// row whose hash does not match its fields and its predecessor, or 0 when the
// chain is intact. Other results as for OrqReadAuditRecords (`*firstBrokenId`
// is then 0).
ORQ_API std::int32_t OrqVerifyAuditTrail(std::int64_t* firstBrokenId);

// Calls `visitor` for every row, audit records and configuration events, in
// id order. Results as for OrqReadAuditRecords.
ORQ_API std::int32_t OrqReadAuditTrail(OrqAuditRecordVisitor visitor, void* context);

// What verification found. Ids are 0 where nothing was found.
struct OrqAuditVerification {
  std::int64_t records;           // rows in the trail
  std::int64_t firstBrokenId;     // the chain, as OrqVerifyAuditTrail
  std::int32_t databaseMissing;   // 1: no database file
  std::int32_t missingTriggers;   // how many of the four append-only triggers are gone
  std::int32_t anchorPresent;     // 1: the anchor file exists
  std::int32_t anchorDamaged;     // 1: the anchor has lines that are not anchor lines
  std::int64_t anchoredRecords;   // the highest id the anchor vouches for
  std::int64_t firstAnchorMismatchId;  // an anchored row that is gone or has another hash
  std::int32_t keyChecked;        // 1: a usable key file is named and every MAC was checked
  std::int32_t keyProblem;        // 1: a key file is named but cannot be used
  std::int64_t firstBadMacId;     // a row whose MAC does not match the key
  std::int64_t rowsWithoutMac;    // rows written without a key
  std::int64_t notApplied;        // audit records and changes no saved event speaks for
  std::int64_t firstNotAppliedId;
  std::int64_t failedSaves;       // save-failed events
  std::int64_t failuresLogged;    // lines of the failure log
  // The key. Once a row carries a MAC every later row must carry a valid
  // one; the rows before the first keyed row are vouched for by its MAC,
  // which covers their chain.
  std::int64_t firstKeyedId;         // the first row that carries a MAC
  std::int64_t rowsMissingMac;       // rows after firstKeyedId without a MAC
  std::int64_t firstMissingMacId;
  std::int64_t rowsWrittenWithoutKey;  // rows marked, when written, as written
  std::int64_t firstWrittenWithoutKeyId;  // while the named key could not be read
  std::int64_t lastWrittenWithoutKeyId;
  std::int32_t noKeyedRecord;     // 1: a key is checked, there are rows, none carries a MAC
  std::int32_t macsUnchecked;     // 1: rows carry a MAC, but no key file is named
  // The anchor. Rows after the last anchored row are what a crash between a
  // commit and its anchor line leaves (one batch at most) and what a writer
  // who appends behind the library's back adds: the key's MAC vouches for
  // such rows; without it they are a finding.
  std::int32_t anchorEmpty;       // 1: the anchor holds no anchor line beside a trail with rows
  std::int64_t rowsBeyondAnchor;  // rows after the last anchored row
  std::int64_t rowsBeyondAnchorUnvouched;  // of those, rows without a valid MAC
  // 1 when verification found nothing wrong: every field above that names a
  // finding is 0.
  std::int32_t sound;
};

// Verifies the trail against its chain, its anchor and its key. kOrqOk when
// verification ran (also over a missing database that has an anchor: then
// `databaseMissing`); kOrqNoAuditTrail when neither exists; kOrqFailed when
// the database cannot be read; kOrqInvalidArgument for a null report. The
// trail is sound exactly when kOrqOk comes with `sound` set. The fields
// that are no finding: records, anchorPresent, anchoredRecords, keyChecked,
// firstKeyedId, rowsWithoutMac (the rows before the first keyed row) and
// rowsBeyondAnchor (when none is unvouched). The rows are read from one
// snapshot; the anchor is read before it and again after it, so rows that
// another process commits meanwhile are neither missed nor counted twice.
ORQ_API std::int32_t OrqVerifyAuditTrailReport(OrqAuditVerification* report);

// Calls `visitor` for every event row, in id order. Results as for
// OrqReadAuditRecords.
ORQ_API std::int32_t OrqReadEvents(OrqEventVisitor visitor, void* context);
