#pragma once

// The enhanced-security and audit library (its own shared object, C API).
// The switch and mode come from a settings file; audit records go to a
// hash-chained SQLite audit trail. All texts are 8-bit, zero-terminated.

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

struct OrqProcessInformation {
  std::uint32_t processHandle;
  std::uint32_t threadHandle;
  std::uint32_t processId;
  std::uint32_t threadId;
};

// Non-zero when enhanced security is on. Cheap and free of side effects.
ORQ_API std::int32_t OrqCheckEnhancedSecurityEnabled(void);

// Appends one record to the audit trail. 0 once the record is committed,
// non-zero when it could not be written (reported once on standard error).
ORQ_API std::int32_t OrqAddSystemAuditRecord(const char* record);

// Runs a numbered service with its arguments (see the service codes).
ORQ_API std::int32_t OrqExtExecDllProcEx(std::int32_t code, ...);
