// Placeholder until the audit trail lands: enhanced security off.
#include "platform/orqextapp/Orqextapp.h"

std::int32_t OrqCheckEnhancedSecurityEnabled(void) { return 0; }
std::int32_t OrqAddSystemAuditRecord(const char*) { return 1; }
std::int32_t OrqExtExecDllProcEx(std::int32_t, ...) { return 1; }
