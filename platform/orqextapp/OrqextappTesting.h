#pragma once

// Test helpers over the reading functions of Orqextapp.h (header-only; used
// by the tests beside it).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"

namespace orqextapp_testing {

struct Record {
  std::int64_t id = 0;
  std::string time, user, host, text, hash;
};

struct Event {
  std::int64_t id = 0;
  std::string time, user, host;
  std::int64_t processId = 0;
  std::int32_t service = 0;
  std::string program, detail;
};

// Reads every audit record; `*result` receives the reader's status.
inline std::vector<Record> ReadRecords(std::int32_t* result = nullptr) {
  std::vector<Record> records;
  const std::int32_t status = OrqReadAuditRecords(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        static_cast<std::vector<Record>*>(context)->push_back(
            {row->id, row->time, row->user, row->host, std::string(row->text, row->textLength),
             row->hash});
        return 0;
      },
      &records);
  if (result) *result = status;
  return records;
}

inline std::vector<Event> ReadEvents(std::int32_t* result = nullptr) {
  std::vector<Event> events;
  const std::int32_t status = OrqReadEvents(
      [](void* context, const OrqEventRow* row) -> std::int32_t {
        static_cast<std::vector<Event>*>(context)->push_back(
            {row->id, row->time, row->user, row->host, row->processId, row->service,
             row->program, row->detail});
        return 0;
      },
      &events);
  if (result) *result = status;
  return events;
}

// The id of the first broken row (0: intact); -1 when verification failed.
inline std::int64_t FirstBrokenRow() {
  std::int64_t broken = -1;
  if (OrqVerifyAuditTrail(&broken) != kOrqOk) return -1;
  return broken;
}

inline std::string DatabasePath() {
  std::string path(OrqGetAuditDatabasePath(nullptr, 0) + 1, '\0');
  path.resize(OrqGetAuditDatabasePath(path.data(), path.size()));
  return path;
}

}  // namespace orqextapp_testing
