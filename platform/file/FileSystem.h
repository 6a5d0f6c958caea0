#pragma once

// Internal to the file service: what the portable part (File.cpp) asks of
// the backend's system calls, and the fault injection hook that the
// backend's atomic replacement asks before each step.

#include <cstdint>
#include <string>

#include "platform/file/File.h"

namespace platform::file {

// False when the installed hook makes `step` fail.
bool ReplaceStepAllowed(ReplaceStep step);

// The directory that holds `path`: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// "<path>.tmp-<this process's id>-<random>": a name for the temporary file
// of a replacement of `path`.
std::string TemporaryNameFor(const std::string& path);

// Removes the temporary files "<name>.tmp-<pid>-..." beside `path` whose
// process no longer runs: what replacements killed before their rename left.
void RemoveStaleTemporaries(const std::string& path);

// The system's side of the temporaries and the locks.
namespace system {

std::uint64_t CurrentProcessId();
// True only when the system says no process of that id runs.
bool ProcessIsGone(std::uint64_t pid);

// A file opened (created when missing, open to its owner alone) to hold an
// advisory lock on; -1 and `*error` when it cannot be, or is not a regular
// file.
using LockHandle = std::intptr_t;
LockHandle OpenLockFile(const std::string& path, std::string* error);
enum class LockAttempt { kHeld, kBusy, kFailed };
// One attempt without waiting. kFailed sets `*error`.
LockAttempt TryLock(LockHandle handle, std::string* error);
// Closes the file, which lets a held lock go.
void CloseLockFile(LockHandle handle);
// True when `path` names the file of `handle` (not one put in its place).
bool NamesLockFile(const std::string& path, LockHandle handle);
// True when others than the file's owner may open it (and so hold its lock).
bool OthersCanOpen(LockHandle handle);
// Puts a new lock file in place of the one of `handle` at `path`: of the same
// owner, open to nobody else, already locked by this process. Its handle, or
// -1 when this process may not (the file is another user's) or cannot.
LockHandle ReplaceLockFile(const std::string& path, LockHandle handle);

}  // namespace system
}  // namespace platform::file
