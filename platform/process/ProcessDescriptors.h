#pragma once

// Internal to the process layer: the descriptor calls that only some systems
// offer. Each says when it cannot do its work, and the caller then falls back
// to plain POSIX.

#include <sys/types.h>

namespace platform::process {

// A descriptor that becomes readable once the process `pid` (a child of the
// caller) has ended, close-on-exec. -1 with errno set when there is none;
// ENOSYS where the system offers no process descriptors.
int OpenProcessDescriptor(pid_t pid);

// Closes every descriptor from `first` up in one call. False when the system
// cannot; the caller then closes them one by one. Async-signal-safe.
bool CloseDescriptorsFrom(int first);

}  // namespace platform::process
