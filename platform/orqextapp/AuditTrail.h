#pragma once

// The audit trail database: append-only, hash-chained audit records and the
// event rows of the start services (see Orqextapp.h for the schema and the
// chain). Every function opens its own connection, so it sees the file as it
// is now and holds nothing open between calls. Thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/orqextapp/Orqextapp.h"

namespace platform::orqextapp {

// The hash of one audit row: lower-case hex SHA-256 over the length-prefixed
// fields. `previousHash` is the previous row's stored hash text, empty for the
// first row.
std::string ChainHash(std::string_view previousHash, std::int64_t id, std::string_view time,
                      std::string_view user, std::string_view host, std::string_view record);

// Appends one audit record and commits it. kOrqOk or kOrqFailed (reported
// once per process and path on standard error).
std::int32_t AppendAuditRecord(const std::string& databasePath, std::string_view record);

// Appends one event row. kOrqOk or kOrqFailed (reported as above).
std::int32_t AppendEvent(const std::string& databasePath, std::int32_t service,
                         std::string_view program, std::string_view detail);

// The readers of Orqextapp.h, for the database at `databasePath`.
std::int32_t ReadAuditRecords(const std::string& databasePath, OrqAuditRecordVisitor visitor,
                              void* context);
std::int32_t VerifyAuditTrail(const std::string& databasePath, std::int64_t* firstBrokenId);
std::int32_t ReadEvents(const std::string& databasePath, OrqEventVisitor visitor, void* context);

}  // namespace platform::orqextapp
