#include "tests/components/crash_host/FileSizeLimit.h"

namespace crash_host {

// A process has no limit on the size of its files here (a job object limits
// memory, not files).
bool LimitFileSize(long) { return false; }

}  // namespace crash_host
