#pragma once

// What the crash host and the failing updater need from the system beyond
// the standard library: a limit on the size of the files a process writes
// (a full disk as one process sees it), and an end as abrupt as a kill.

namespace crash_host {

// From now on no file of this process may grow beyond `bytes`; a write past
// the limit fails instead of ending the process. False where the system has
// no such limit for one process (Windows) or refuses it.
bool LimitFileSize(long bytes);

// Ends this process at once, as another process's kill would: SIGKILL on
// POSIX, TerminateProcess with the code a kill gives (137) on Windows.
[[noreturn]] void KillSelf();

}  // namespace crash_host
