#pragma once

// The crash host's stand-in for a full disk: a limit on the size of every
// file that the process writes from then on.

namespace crash_host {

// From now on no file of this process may grow beyond `bytes`; a write past
// the limit fails instead of ending the process. False where the system has
// no such limit for one process (Windows) or refuses it.
bool LimitFileSize(long bytes);

}  // namespace crash_host
