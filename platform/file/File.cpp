// The file service's portable part: fault injection, line reading, text
// mode, the atomic replacement's protocol, the names and clean-up of
// replacement temporaries, and the nesting of advisory locks. The system
// calls are in the backend's twin (FileSystem.h).

#include "platform/file/File.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file/FileSystem.h"
#include "platform/path/Path.h"
#include "platform/random/Random.h"

namespace platform::file {
namespace {

// Function-local statics are built on first use, so other static objects may call in during
// start-up.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
ReplaceFaultHook& Hook() {
  static ReplaceFaultHook hook;
  return hook;
}

constexpr char kTemporaryMark[] = ".tmp-";

}  // namespace

std::string DirectoryOf(const std::string& path) {
  std::string directory = path::CutAfterLastSeparator(path);
  // Falls back to "." so that a bare file name gives the current directory rather than an empty
  // path.
  return directory.empty() || directory == path ? std::string(".") : directory;
}

bool ReplaceStepAllowed(ReplaceStep step) {
  ReplaceFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    // Copied so that the hook runs without the mutex held and may install another hook. With no
    // hook every step is allowed.
    hook = Hook();
  }
  return !hook || hook(step);
}

std::string TemporaryNameFor(const std::string& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex m;
  // The generator is shared and not thread-safe by itself. For "a.ini" in process 1234 the name
  // looks like "a.ini.tmp-1234-567"; RemoveStaleTemporaries reads the process id back from it, so
  // both must change together.
  std::lock_guard<std::mutex> lock(m);
  return path + kTemporaryMark + std::to_string(system::CurrentProcessId()) + "-" +
         std::to_string(generator() % 1000000007u);
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string name = path.substr(path::CutAfterLastSeparator(path).size());
  const std::string prefix = name + kTemporaryMark;
  std::vector<std::string> entries;
  // The result can be ignored: a failed listing leaves `entries` empty and nothing is removed.
  ListDirectory(directory, &entries);
  const std::uint64_t self = system::CurrentProcessId();
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    // The process id lies between the prefix and the next dash: in "a.ini.tmp-1234-567" the prefix
    // is 10 characters, the dash is at 14, and 10 to 13 hold 1234.
    const std::size_t dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) continue;
    std::uint64_t pid = 0;
    bool digits = true;
    for (std::size_t i = prefix.size(); i < dash; ++i) {
      // The size test runs before the multiplication, so at most ten digits get through and `pid`
      // cannot overflow.
      if (entry[i] < '0' || entry[i] > '9' || pid > 999999999) {
        digits = false;
        break;
      }
      pid = pid * 10 + static_cast<std::uint64_t>(entry[i] - '0');
    }
    // Files of this process may belong to a replacement still under way, and those of a running
    // process likewise, so both stay.
    if (!digits || pid == 0 || pid == self || !system::ProcessIsGone(pid)) continue;
    RemoveFile(path::Join(directory, entry));
  }
}

std::string Describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::kRead: return "read";
    case ReadStatus::kMissing: return "no such file";
    case ReadStatus::kNotRegular: return "not a regular file";
    case ReadStatus::kTooLarge: return "larger than the limit";
    case ReadStatus::kFailed: break;
  }
  return "cannot be read";
}

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  std::string bytes;
  if (!ReadBytes(path, &bytes)) return false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::size_t lineEnd = end;
    // Only a CR directly before an LF is dropped: "a\r\nb\r" gives "a" and "b\r". The test against
    // `start` keeps an empty first line from reading before the buffer.
    if (!last && lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
    lines->emplace_back(bytes, start, lineEnd - start);
    start = last ? bytes.size() : end + 1;
  }
  return true;
}

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // A CR already in the text is not recognized: "a\r\n" becomes "a\r\r\n", so callers pass bare
    // LFs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

PendingReplacement::PendingReplacement(const std::string& path) : path_(path) {
  // Only a regular file is replaced, and the new one keeps its mode or
  // attributes.
  system::ReplacedFile replaced;
  if (!system::ExamineReplaced(path, &replaced, &error_)) return;
  keep_ = replaced.keep;
  kept_ = replaced.kept;
  releaseOld_ = replaced.large;
  RemoveStaleTemporaries(path);
  if (!ReplaceStepAllowed(ReplaceStep::kCreateTemporary)) {
    error_ = "cannot create a temporary file";
    return;
  }
  temporary_ = TemporaryNameFor(path);
  unsigned long reason = 0;
  handle_ = system::CreateTemporary(temporary_, replaced, &reason);
  if (handle_ == kNoHandle) error_ = system::ReasonText(reason);
}

bool PendingReplacement::Write(std::string_view bytes) {
  if (handle_ == kNoHandle) return false;
  if (sync_.valid()) sync_.get();
  if (!ReplaceStepAllowed(ReplaceStep::kWrite)) {
    Fail(0);
    return false;
  }
  unsigned long reason = 0;
  if (!system::WriteTemporary(handle_, bytes, written_, &reason)) {
    Fail(reason);
    return false;
  }
  written_ += bytes.size();
  return true;
}

void PendingReplacement::StartSync() {
  if (handle_ == kNoHandle || sync_.valid()) return;
  const system::FileHandle file = handle_;
  try {
    sync_ = std::async(std::launch::async, [file] { return system::FlushTemporary(file); });
  } catch (const std::system_error&) {
    // No thread to be had: Commit flushes on the calling thread.
  }
}

PendingReplacement::~PendingReplacement() { Discard(); }

void PendingReplacement::Fail(unsigned long reason) {
  Discard();
  error_ = reason != 0 ? system::ReasonText(reason) : std::string("the write failed");
}

void PendingReplacement::Discard() {
  // A flush under way still uses the file.
  if (sync_.valid()) sync_.wait();
  if (handle_ == kNoHandle) return;
  system::CloseTemporary(handle_);
  handle_ = kNoHandle;
  system::RemoveTemporary(temporary_);
}

bool PendingReplacement::Commit() {
  if (handle_ == kNoHandle) {
    if (error_.empty()) error_ = "the replacement was committed already";
    return false;
  }
  const system::FileHandle file = handle_;
  const bool started = sync_.valid();
  unsigned long reason = started ? sync_.get() : 0;
  if (!ReplaceStepAllowed(ReplaceStep::kSyncFile)) {
    Fail(0);
    return false;
  }
  if (!started) reason = system::FlushTemporary(file);
  if (reason != 0) {
    Fail(reason);
    return false;
  }
  handle_ = kNoHandle;
  const auto failBeforeRename = [this](std::string error) {
    system::RemoveTemporary(temporary_);
    error_ = std::move(error);
    return false;
  };
  reason = system::CloseTemporary(file);
  if (reason != 0) return failBeforeRename(system::ReasonText(reason));
  if (!ReplaceStepAllowed(ReplaceStep::kRename)) return failBeforeRename("the rename failed");
  reason = system::RenameOver(temporary_, path_, {keep_, kept_, releaseOld_});
  if (reason != 0) return failBeforeRename(system::ReasonText(reason));
  // The new file is in place; a failing directory sync only weakens durability
  // against power loss, and the caller is told.
  if (!ReplaceStepAllowed(ReplaceStep::kSyncDirectory)) {
    error_ = "the directory could not be synchronised";
    return false;
  }
  reason = system::SyncDirectory(DirectoryOf(path_));
  if (reason != 0) {
    error_ = system::ReasonText(reason);
    return false;
  }
  return true;
}

bool CreateTemporaryDirectory(const std::string& prefix, std::string* path) {
  std::error_code ec;
  const std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty()) return false;
  // A name someone else holds already is passed over for another.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string random = random::Hex(8);
    if (random.empty()) return false;
    const std::string candidate = path::Join(base, prefix + random);
    switch (system::CreatePrivateDirectory(candidate)) {
      case system::DirectoryCreation::kCreated: *path = candidate; return true;
      case system::DirectoryCreation::kExists: continue;
      case system::DirectoryCreation::kFailed: return false;
    }
  }
  return false;
}

bool RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool ReplaceAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  PendingReplacement replacement(path);
  // If the constructor failed, Write returns false and Commit is skipped; Error() then holds the
  // first reason.
  if (replacement.Write(bytes) && replacement.Commit()) return true;
  if (error != nullptr) *error = replacement.Error();
  return false;
}

bool ReplaceTextAtomically(const std::string& path, std::string_view text) {
  return ReplaceAtomically(path, ToTextMode(text));
}

void SetReplaceFaultHookForTesting(ReplaceFaultHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

namespace {

// The locks this process holds, by path: the file that holds the lock and
// how many FileLock objects share it.
struct HeldLock {
  system::LockHandle handle = -1;
  int count = 0;
};
// Neither is ever destroyed: a lock may be let go by a static object's
// destructor (a host that holds it until it exits) after this file's
// statics would be gone.
std::mutex& LocksMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, HeldLock>& Locks() {
  static auto* locks = new std::map<std::string, HeldLock>();
  return *locks;
}

}  // namespace

namespace {

// Waits until `handle`'s lock is held or the deadline passes.
system::LockAttempt WaitForLock(system::LockHandle handle,
                                std::chrono::steady_clock::time_point deadline,
                                std::string* error) {
  for (;;) {
    const system::LockAttempt attempt = system::TryLock(handle, error);
    if (attempt != system::LockAttempt::kBusy || std::chrono::steady_clock::now() >= deadline) {
      return attempt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// The lock is held on the file the path names once it is held: a file that
// was replaced meanwhile is let go and the new one locked. A lock file that
// others could open (one an earlier version created) would let any local
// user hold the lock: it is replaced by one that only its owner can open,
// by the process that holds it, or by one that waited for it in vain.
FileLock::FileLock(const std::string& path, int timeoutMilliseconds) : path_(path) {
  std::lock_guard<std::mutex> guard(LocksMutex());
  HeldLock& held = Locks()[path_];
  if (held.count > 0) {
    ++held.count;
    held_ = true;
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  system::LockHandle handle = -1;
  for (;;) {
    handle = system::OpenLockFile(path_, &error_);
    if (handle == -1) {
      Locks().erase(path_);
      return;
    }
    system::LockAttempt attempt = WaitForLock(handle, deadline, &error_);
    if (attempt == system::LockAttempt::kBusy && system::OthersCanOpen(handle)) {
      const system::LockHandle replacement = system::ReplaceLockFile(path_, handle);
      if (replacement != -1) {
        system::CloseLockFile(handle);
        handle = replacement;
        attempt = system::LockAttempt::kHeld;
      }
    }
    if (attempt != system::LockAttempt::kHeld) {
      if (attempt == system::LockAttempt::kBusy) error_ = "held by another process";
      system::CloseLockFile(handle);
      Locks().erase(path_);
      return;
    }
    if (system::NamesLockFile(path_, handle)) break;
    system::CloseLockFile(handle);
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "replaced while it was being locked";
      Locks().erase(path_);
      return;
    }
  }
  if (system::OthersCanOpen(handle)) {
    const system::LockHandle replacement = system::ReplaceLockFile(path_, handle);
    if (replacement != -1) {
      system::CloseLockFile(handle);
      handle = replacement;
    }
  }
  error_.clear();
  held.handle = handle;
  held.count = 1;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> guard(LocksMutex());
  const auto it = Locks().find(path_);
  // Only the last of the nested locks closes the file: with two holders the first destructor takes
  // the count from 2 to 1 and leaves the lock in place.
  if (it == Locks().end() || --it->second.count > 0) return;
  system::CloseLockFile(it->second.handle);
  Locks().erase(it);
}

}  // namespace platform::file
