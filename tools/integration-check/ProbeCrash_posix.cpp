#include "tools/integration-check/Probe.h"

namespace integration_check {

// A crash raises a signal whose default action ends the process.
void EndProcessOnCrash() {}

}  // namespace integration_check
