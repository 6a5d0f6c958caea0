#pragma once

// Internal to the file service: what the portable part (File.cpp) asks of
// the backend's system calls for the atomic replacement, the temporaries and
// the locks, and the fault injection hook asked before each step.

#include <cstdint>
#include <string>
#include <string_view>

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

// The system's side of the replacements, the temporaries and the locks.
namespace system {

// What a replacement keeps of the file it replaces.
struct ReplacedFile {
  bool keep = false;          // `kept` is given to the new file
  std::uint32_t kept = 0;     // POSIX: permission bits; Windows: attributes
  bool large = false;         // let go off the calling thread after the rename
};

// The file a replacement writes, open for writing; kNoFile when none.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// What `path` holds now: true with `*replaced` filled for a regular file or
// nothing at all; false with the reason in `*error` for anything else or a
// failure to tell.
bool ExamineReplaced(const std::string& path, ReplacedFile* replaced, std::string* error);
// Creates `temporary`, which must not exist, open for writing, with what
// `replaced` keeps where the system sets it at creation. kNoFile, nothing
// left behind and the system's reason in `*reason` when it cannot.
FileHandle CreateTemporary(const std::string& temporary, const ReplacedFile& replaced,
                           unsigned long* reason);
// Appends all of `bytes` (the file holds `offset` bytes before them) and
// starts their write-back where the system can. False with the system's
// reason (0 when it gave none) when not all were written.
bool WriteTemporary(FileHandle file, std::string_view bytes, std::uint64_t offset,
                    unsigned long* reason);
// Waits until what was written is on disk: 0, or the system's reason.
unsigned long FlushTemporary(FileHandle file);
// Closes the file: 0, or the system's reason (the file is closed either way).
unsigned long CloseTemporary(FileHandle file);
// Removes the file at `temporary`, closed before.
void RemoveTemporary(const std::string& temporary);
// Puts `temporary` in place of `path` in one step, giving it what `replaced`
// keeps that creation could not: 0, or the system's reason.
unsigned long RenameOver(const std::string& temporary, const std::string& path,
                         const ReplacedFile& replaced);
// Makes the directory's entries durable: 0, or the system's reason.
unsigned long SyncDirectory(const std::string& directory);
// The system's text for `reason`.
std::string ReasonText(unsigned long reason);

enum class DirectoryCreation { kCreated, kExists, kFailed };
// Creates the directory `path` (its parent exists) open to this user alone.
DirectoryCreation CreatePrivateDirectory(const std::string& path);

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
