#pragma once

// The audit trail database: append-only, hash-chained audit records and
// configuration events, the event rows of the start services (see
// Orqextapp.h for the schema and the chain), the anchor beside it and the log
// of records that could not be written. Every function opens its own
// connection, so it sees the file as it is now and holds nothing open
// between calls, unless the caller holds one (HeldTrail). Thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/Settings.h"

struct sqlite3;

namespace platform::orqextapp {

// Row kinds: what OrqAddSystemAuditRecord received, and the configuration
// events of OrqAddConfigurationEvent.
enum : std::int32_t {
  kRowAuditRecord = 0,
  kRowSaved = kOrqConfigurationSaved,
  kRowSaveFailed = kOrqConfigurationSaveFailed,
  kRowChange = kOrqConfigurationChange,
  kRowSecuritySwitched = kOrqSecuritySwitched,  // needs no saved event
  kRowComponentProcess = kOrqComponentProcessEvent,  // needs no saved event
};

// One row to append. `appliesFrom`..`appliesTo` (ids, inclusive; 0..0 for
// none) are the rows that a saved or failed event speaks for.
struct PendingRow {
  std::int32_t kind = kRowAuditRecord;
  std::string text;
  std::int64_t appliesFrom = 0;
  std::int64_t appliesTo = 0;
};

// The hash of one audit row: lower-case hex SHA-256 over the length-prefixed
// fields. `previousHash` is the previous row's stored hash text, empty for the
// first row. Audit records hash as they always have; the other kinds add
// their kind and range under a domain of their own.
std::string ChainHash(std::string_view previousHash, std::int64_t id, std::string_view time,
                      std::string_view user, std::string_view host, std::string_view record,
                      std::int32_t kind = kRowAuditRecord, std::int64_t appliesFrom = 0,
                      std::int64_t appliesTo = 0);

// A connection to the database kept between appends of one thread (see
// OrqHoldAuditTrail): opened at the first append that is given it, used
// while the database path names the same file, closed (and the database
// checkpointed) by Release or the destructor. Not for several threads.
class HeldTrail final {
 public:
  HeldTrail();
  ~HeldTrail();
  HeldTrail(const HeldTrail&) = delete;
  HeldTrail& operator=(const HeldTrail&) = delete;

  void Release();
  // The connection for `path`, opened when there is none for it; null with
  // `*error` set when it cannot be opened.
  sqlite3* Connection(const std::string& path, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends `rows` in one transaction, in order, with one commit, then extends
// the anchor. kOrqOk once they are durable, with `*firstId` and `*lastId`
// (may be null) the ids they got. kOrqFailed when they could not be written:
// each row is then reported on standard error, counted and kept in the
// failure log. With `held`, the connection it keeps is used (and opened when
// needed) instead of one of the call's own. Without `durable`, neither the
// commit nor the anchor line waits for the disk: they are written (a killed
// process keeps them) and become durable with the next durable append; a
// crash of the system before that may lose them.
std::int32_t AppendRows(const Settings& settings, const std::vector<PendingRow>& rows,
                        std::int64_t* firstId = nullptr, std::int64_t* lastId = nullptr,
                        HeldTrail* held = nullptr, bool durable = true);

// One event row of the start services, with the time it happened.
struct EventRow {
  std::int32_t service = 0;
  std::string program;
  std::string detail;
  std::string time;
};
// The current UTC time as the rows record it.
std::string EventTimeNow();

// Appends event rows in one transaction, without waiting for the disk: an
// event is durable once a later durable commit (a record, a save) or a
// checkpoint follows, so a read-only run that starts a program writes no
// flush. kOrqOk or kOrqFailed (reported as above).
std::int32_t AppendEvents(const std::string& databasePath, const std::vector<EventRow>& events);

// `text` with its control characters as escapes ("\\n", "\\r", "\\x1b"), so
// that it reads as one line.
std::string OneLine(std::string_view text);

// Rows that could not be written in this process.
std::int64_t FailureCount();

// Lower-case hex SHA-256 of `bytes`; empty when it cannot be computed.
std::string Sha256Hex(std::string_view bytes);

// What the trail's records of OrqSetEnhancedSecurity say of the switch: the
// direction of the last switch that took effect (a switch whose settings file
// could not be replaced is not one), none when the trail holds no such
// record (or no database), unreadable when the database cannot be read.
enum class RecordedSwitch { kNone, kOn, kOff, kUnreadable };
RecordedSwitch LastRecordedSwitch(const std::string& databasePath);

// The record text of a switch that took effect, and its prefix that names
// the direction ("Enhanced security turned on", "... off").
std::string SwitchRecordText(bool on, std::string_view settingsPath, std::string_view reason);

// The readers of Orqextapp.h.
std::int32_t ReadAuditRecords(const std::string& databasePath, OrqAuditRecordVisitor visitor,
                              void* context, bool allKinds = false);
std::int32_t VerifyAuditTrail(const std::string& databasePath, std::int64_t* firstBrokenId);
std::int32_t VerifyAuditTrail(const Settings& settings, OrqAuditVerification* report);
std::int32_t ReadEvents(const std::string& databasePath, OrqEventVisitor visitor, void* context);

}  // namespace platform::orqextapp
