#pragma once

// File services: existence, text-mode reading and writing, and atomic
// replacement. Text mode means that CR LF and LF both end a line when reading
// and that every line feed reaches the disk as CR LF when writing, so files
// are byte-compatible with those written on the Windows build.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace platform::file {

// True when `path` names an existing file or directory.
PLATFORM_API bool Exists(const std::string& path);

// Reads the whole file. False (and `*out` empty) when it cannot be opened or
// read.
PLATFORM_API bool ReadBytes(const std::string& path, std::string* out);

// What a bounded read found.
enum class ReadStatus { kRead, kMissing, kNotRegular, kTooLarge, kFailed };

// Reads the regular file at `path` (a symbolic link is followed) whole when
// it holds at most `limit` bytes. Never blocks: anything but a regular file
// (a FIFO, a device, a directory, a socket) is refused before it is read, and
// the open itself does not wait for a FIFO's writer. `*out` holds the bytes
// for kRead and is empty otherwise.
PLATFORM_API ReadStatus ReadRegularFile(const std::string& path, std::size_t limit,
                                        std::string* out);

// A short text for a status that is not kRead: "no such file", "not a
// regular file", "larger than the limit", or the system's reason.
PLATFORM_API std::string Describe(ReadStatus status);

// Reads the file as lines, without their line ends (LF, or CR LF). A last
// line without a line end counts; an empty file gives no lines. False when it
// cannot be opened.
PLATFORM_API bool ReadTextLines(const std::string& path, std::vector<std::string>* lines);

// `text` with every LF replaced by CR LF, as text-mode writing puts it.
PLATFORM_API std::string ToTextMode(std::string_view text);

// The steps of an atomic replacement, named for fault injection.
enum class ReplaceStep { kCreateTemporary, kWrite, kSyncFile, kRename, kSyncDirectory };

// Replaces the file at `path` with `bytes`: writes a temporary file in the
// same directory, flushes and fsyncs it, renames it over `path` and fsyncs
// the directory. On any failure the old file is untouched, the temporary file
// is removed, the result is false and `*error` (when given) says why. The
// directory must exist.
//
// Only a regular file is replaced: a path that names anything else (a
// device, a FIFO, a directory, a symbolic link) is refused. The new file
// keeps the mode of the file it replaces. Temporary files that earlier
// replacements of the same path left behind, in processes that no longer
// run (killed during a save), are removed first.
PLATFORM_API bool ReplaceAtomically(const std::string& path, std::string_view bytes,
                                    std::string* error = nullptr);

// ReplaceAtomically in steps, so that the caller can go on working while
// the new bytes travel to the disk. The constructor creates the temporary
// file (kCreateTemporary); each Write appends bytes to it (kWrite) and
// starts their write-back; StartSync, after the last Write, has a thread of
// its own wait for them to be on disk; Commit waits until they are all on
// disk and puts the file in place (kSyncFile, kRename, kSyncDirectory).
// Commit runs once; a replacement that failed, or that is destroyed
// uncommitted, removes its temporary file and leaves the old file untouched.
// On POSIX the blocks of a large file replaced are released after Commit
// returns, off the calling thread.
class PLATFORM_API PendingReplacement final {
 public:
  explicit PendingReplacement(const std::string& path);
  ~PendingReplacement();
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;

  // Appends `bytes` to the new file. False, with the reason in Error(), when
  // the replacement failed before or fails now.
  bool Write(std::string_view bytes);
  // Starts flushing what was written to the disk on another thread, so
  // that Commit finds it done or nearly. A Write after it waits for that
  // flush, and Commit then flushes again.
  void StartSync();
  // True while the temporary file holds every byte written; otherwise
  // Error() says why.
  bool Prepared() const { return handle_ != kNoHandle; }
  // True when the new file is in place and on disk. False, with the reason in
  // Error(), when it was not prepared, was committed already, or a step
  // failed (a failed directory sync leaves the new file in place).
  bool Commit();
  const std::string& Error() const { return error_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  // Discards the temporary file and keeps the system's reason (0: the write
  // failed) in error_.
  void Fail(unsigned long reason);
  void Discard();

  std::string path_;
  std::string temporary_;
  std::intptr_t handle_ = kNoHandle;  // the temporary file, open for writing
  std::uint64_t written_ = 0;          // bytes in it
  std::future<unsigned long> sync_;    // StartSync's flush: 0, or the system's reason
  bool keep_ = false;                  // an old file's mode or attributes are kept
  std::uint32_t kept_ = 0;
  bool releaseOld_ = false;            // the old file is large: let go in the background
  std::string error_;
};

// ReplaceAtomically with the text in text mode (ToTextMode).
PLATFORM_API bool ReplaceTextAtomically(const std::string& path, std::string_view text);

// Fault injection for tests: the hook is asked before each step and makes the
// step fail when it returns false. A null hook restores normal operation.
using ReplaceFaultHook = std::function<bool(ReplaceStep)>;
PLATFORM_API void SetReplaceFaultHookForTesting(ReplaceFaultHook hook);

// Creates a directory and its parents. True when it exists afterwards.
PLATFORM_API bool CreateDirectories(const std::string& path);

// Gives the regular file at `existing` the further name `link` (a hard
// link: the same bytes and mode, nothing copied) and makes the new name
// durable (its directory synchronised). False, with the system's reason in
// `*error`, when `link` exists already, `existing` is not a regular file, or
// the file system has no hard links or puts `link` on another device: a
// caller then copies.
PLATFORM_API bool LinkFile(const std::string& existing, const std::string& link,
                           std::string* error);

// Creates the directory `path` (its parent must exist) as private as the
// file at `model`: on POSIX with the model's permission bits, and search
// permission where they allow reading (0600 gives 0700, 0644 gives 0755); a
// directory that exists already and allows more is narrowed to that where
// its owner may. On Windows the directory takes the security its parent
// hands down, as the model does. True when the directory exists afterwards.
PLATFORM_API bool CreateDirectoryLike(const std::string& path, const std::string& model);

// Gives the file at `path` the permission bits of the file at `model` (on
// Windows, which keeps no such bits, nothing). True when they are set.
PLATFORM_API bool CopyPermissions(const std::string& model, const std::string& path);

// What tells whether a file changed without reading it. Times are
// nanoseconds since 1970-01-01 UTC, the epoch of std::chrono::system_clock.
struct FileStamp {
  bool exists = false;   // the path names a file, a directory or anything else
  bool missing = false;  // the path names nothing (as opposed to: it cannot be examined)
  bool regular = false;
  bool directory = false;
  std::uint64_t device = 0;
  std::uint64_t node = 0;  // the file's identity on its device
  std::int64_t size = 0;
  std::int64_t modified = 0;  // content last written
  std::int64_t changed = 0;   // content or attributes last changed

  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names now (symbolic links followed). A stamp of
// something that does not exist or cannot be examined has `exists` false and
// every other field but `missing` zero.
PLATFORM_API FileStamp StampOf(const std::string& path);

// The names of the entries in `directory` (without "." and ".."), in no
// particular order. False, `*names` empty and the system's reason in
// `*error` when given, when it cannot be read.
PLATFORM_API bool ListDirectory(const std::string& directory, std::vector<std::string>* names,
                                std::string* error = nullptr);

// Removes the file at `path`. True when it was removed or nothing can be
// found there.
PLATFORM_API bool RemoveFile(const std::string& path);

// Creates a new, empty directory below the system's temporary directory,
// named `prefix` and a random part, that only this user may enter (on POSIX
// mode 0700, on Windows a DACL of this user alone). True with its path in
// `*path`; false when none can be made.
PLATFORM_API bool CreateTemporaryDirectory(const std::string& prefix, std::string* path);

// Removes `path` and everything below it; a link is removed, never
// followed. True when nothing is left there.
PLATFORM_API bool RemoveTree(const std::string& path);

// An exclusive advisory lock on the file at `path` (created when missing),
// held while the object lives. Locks of one process on one path nest: a lock
// taken while the process holds one on that path is held at once. Between
// processes a lock waits up to `timeoutMilliseconds` for the holder to let go;
// Held() tells whether it was obtained, and Error() why not.
class PLATFORM_API FileLock final {
 public:
  FileLock(const std::string& path, int timeoutMilliseconds);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  bool held_ = false;
  std::string error_;
};

}  // namespace platform::file
