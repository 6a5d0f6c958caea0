#pragma once

// The enhanced-security and audit library (its own shared object, C API).
// All texts are 8-bit (UTF-8 here), zero-terminated.
//
// Design
// ------
// Settings. An INI file, named by the environment variable ORQEXTAPP_SETTINGS
// (unset or empty: "<host executable directory>/../Security/EnhancedSecurity.ini").
// Section [EnhancedSecurity] (names compared without regard to case):
//   Enabled=0|1        any non-zero integer turns enhanced security on
//   Mode=<integer>     reported by OrqGetEnhancedSecurityMode
//   AuditDatabase=...  optional; a relative path is taken from the settings
//                      file's directory; default "AuditTrail.db" beside it
// A missing or unreadable file means off. Values read like integers of an
// INI file: leading blanks, a sign and decimal digits; anything else is 0.
// The settings are cached per process. Each query costs one getenv and one
// stat: the cache is reloaded when the settings path changes or when the
// file's device, inode, size, mtime or ctime differ from the cached ones, and
// a file modified within the last 100 ms is read again on every query, so a
// rewrite within one timestamp tick is never missed.
//
// Audit trail. One SQLite database (WAL, synchronous FULL, 5 s busy timeout)
// with two append-only tables (triggers refuse UPDATE and DELETE):
//   audit_records(id, time, user, host, record, hash)
//   events(id, time, user, host, process_id, service, program, detail)
// time is UTC ISO 8601 with milliseconds ("2024-05-01T12:34:56.789Z"); user
// is the process's real user's login name (its numeric id when it has no
// name); host is the host name. Each audit record's hash is the lower-case
// hex SHA-256 over the domain tag "orqextapp-audit-1", the previous row's
// stored hash text (empty before the first row), the id in decimal, time,
// user, host and record, each field preceded by its length as 8 bytes
// big-endian, so no field boundary can be moved. The id and the chain are computed inside
// an IMMEDIATE transaction, so concurrent writers (threads or processes) keep
// one chain; a record counts as written once its transaction commits. The
// record text is stored byte for byte as given. Event rows are not chained.
// The chain shows any change, insertion or deletion of a row before the last
// one; it cannot show that rows were cut off the end, nor a chain recomputed
// by someone who rewrites every later row (it carries no secret).
// A database that cannot be opened or written is reported on standard error
// once per process and path; the call returns kOrqFailed, the host goes on,
// and nothing is ever deleted, truncated or recreated.
// OrqAddSystemAuditRecord writes whether or not enhanced security is on: a
// record that a caller asks for is never dropped by the library.
//
// Services of OrqExtExecDllProcEx. Only 11 runs when enhanced security is off;
// 14, 23 and 24 then do nothing (24 leaves the record zeroed, so the caller
// sees the start as failed) and return kOrqDisabled.
//   11  *on = 1 when enhanced security is on, else 0. No side effects.
//   14  writes an event row (service 14, program = the base name) and
//       remembers the name for the following 23 rows of this process.
//   23  writes an event row (service 23, program = the last name announced
//       by 14 in this process, detail "before process creation" for 1,
//       "after process creation" for 2, "phase N" otherwise).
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
//       written after the attempt.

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

// Appends one record to the audit trail. kOrqOk once the record is committed;
// kOrqFailed when it could not be written (reported once on standard error);
// kOrqInvalidArgument for a null record.
ORQ_API std::int32_t OrqAddSystemAuditRecord(const char* record);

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

// Calls `visitor` for every audit record, in id order, from one consistent
// snapshot. kOrqOk (also when the database holds no records yet),
// kOrqNoAuditTrail when the database file does not exist, kOrqFailed when it
// cannot be read, kOrqInvalidArgument for a null visitor.
ORQ_API std::int32_t OrqReadAuditRecords(OrqAuditRecordVisitor visitor, void* context);

// Checks the hash chain. On kOrqOk, `*firstBrokenId` is the id of the first
// row whose hash does not match its fields and its predecessor, or 0 when the
// chain is intact. Other results as for OrqReadAuditRecords (`*firstBrokenId`
// is then 0).
ORQ_API std::int32_t OrqVerifyAuditTrail(std::int64_t* firstBrokenId);

// Calls `visitor` for every event row, in id order. Results as for
// OrqReadAuditRecords.
ORQ_API std::int32_t OrqReadEvents(OrqEventVisitor visitor, void* context);
