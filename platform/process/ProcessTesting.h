#pragma once

// Test access to the process layer.

namespace platform::process {

// Makes the processes started from now on do without process descriptors,
// as on a system that has none (false restores the normal choice), so that
// the fallback wait can be tested on any machine.
void DisableProcessDescriptorsForTesting(bool disable);

}  // namespace platform::process
