#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <system_error>
#include <string>

#include "platform/file/File.h"
#include "platform/file/FileSystem.h"
#include "platform/file/OwnerOnly_windows.h"
#include "platform/file/WidePath_windows.h"

namespace platform::file {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

// A regular file: on a disk, neither a directory nor a reparse point (a
// symbolic link or a junction is not replaced or locked through).
bool IsRegular(HANDLE file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                   FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

}  // namespace

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadBytes(const std::string& path, std::string* out) {
  out->clear();
  const std::wstring wide = WidePath(path);
  HANDLE opened = INVALID_HANDLE_VALUE;
  // Others may go on reading, writing, renaming or deleting the file: what
  // was there when it was opened is read.
  RetryWhileShared([&] {
    opened = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  Handle file(opened);
  if (!file.Valid()) return false;
  LARGE_INTEGER size{};
  // Room for the file as it is now (up to 1 GiB at once; a larger file
  // grows the text as it is read).
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart <= (1ll << 30)) {
    out->reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      out->clear();
      return false;
    }
    if (n == 0) break;
    out->append(buffer, n);
  }
  return true;
}

ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string* out) {
  out->clear();
  const std::wstring wide = WidePath(path);
  // The device namespace ("\\.\pipe\...", "\\.\COM1") holds no regular
  // files: nothing there is opened at all.
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return ReadStatus::kNotRegular;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && IsMissingError(::GetLastError())) {
    return ReadStatus::kMissing;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return ReadStatus::kNotRegular;
  }
  // First opened without any access, which does no input or output on a
  // device or a pipe, to learn what it is; only a file on a disk is then
  // opened for reading, and checked again, should the name have changed.
  {
    Handle probe(::CreateFileW(wide.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!probe.Valid()) {
      return IsMissingError(::GetLastError()) ? ReadStatus::kMissing : ReadStatus::kFailed;
    }
    if (::GetFileType(probe.get()) != FILE_TYPE_DISK) return ReadStatus::kNotRegular;
  }
  HANDLE opened = INVALID_HANDLE_VALUE;
  RetryWhileShared([&] {
    opened = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  Handle file(opened);
  if (!file.Valid()) {
    return IsMissingError(::GetLastError()) ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  if (!IsRegular(file.get())) return ReadStatus::kNotRegular;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return ReadStatus::kFailed;
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) return ReadStatus::kTooLarge;
  // A file that grows while it is read is read on only to one byte past the
  // limit.
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
  out->resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out->size()) {
      if (filled >= most) {
        out->clear();
        return ReadStatus::kTooLarge;
      }
      out->resize(std::min(most, std::max<std::size_t>(filled * 2, 4096)));
    }
    const std::size_t room = out->size() - filled;
    const DWORD chunk = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD n = 0;
    if (!::ReadFile(file.get(), out->data() + filled, chunk, &n, nullptr)) {
      out->clear();
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    filled += n;
  }
  if (filled > limit) {
    out->clear();
    return ReadStatus::kTooLarge;
  }
  out->resize(filled);
  return ReadStatus::kRead;
}

PendingReplacement::PendingReplacement(const std::string& path) : path_(path) {
  const std::wstring widePath = WidePath(path);
  // Only a regular file is replaced, and the new one keeps its attributes.
  {
    Handle existing(::CreateFileW(widePath.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (existing.Valid()) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!IsRegular(existing.get()) || !::GetFileInformationByHandle(existing.get(), &info)) {
        error_ = "not a regular file";
        return;
      }
      kept_ = info.dwFileAttributes &
              (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY);
      keep_ = kept_ != 0;
    } else if (!IsMissingError(::GetLastError())) {
      error_ = SystemErrorText(::GetLastError());
      return;
    }
  }
  RemoveStaleTemporaries(path);
  if (!ReplaceStepAllowed(ReplaceStep::kCreateTemporary)) {
    error_ = "cannot create a temporary file";
    return;
  }
  temporary_ = TemporaryNameFor(path);
  const HANDLE file = ::CreateFileW(WidePath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = SystemErrorText(::GetLastError());
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

bool PendingReplacement::Write(std::string_view bytes) {
  if (handle_ == kNoHandle) return false;
  if (sync_.valid()) sync_.get();
  if (!ReplaceStepAllowed(ReplaceStep::kWrite)) {
    Fail(0);
    return false;
  }
  if (!WriteAll(reinterpret_cast<HANDLE>(handle_), bytes)) {
    Fail(::GetLastError());
    return false;
  }
  written_ += bytes.size();
  return true;
}

void PendingReplacement::StartSync() {
  if (handle_ == kNoHandle || sync_.valid()) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  try {
    sync_ = std::async(std::launch::async, [file]() -> unsigned long {
      return ::FlushFileBuffers(file) ? 0 : ::GetLastError();
    });
  } catch (const std::system_error&) {
    // No thread to be had: Commit flushes on the calling thread.
  }
}

PendingReplacement::~PendingReplacement() { Discard(); }

void PendingReplacement::Fail(unsigned long reason) {
  Discard();
  error_ = reason != 0 ? SystemErrorText(static_cast<DWORD>(reason))
                       : std::string("the write failed");
}

void PendingReplacement::Discard() {
  // A flush under way still uses the file.
  if (sync_.valid()) sync_.wait();
  if (handle_ == kNoHandle) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
  ::DeleteFileW(WidePath(temporary_).c_str());
}

bool PendingReplacement::Commit() {
  if (handle_ == kNoHandle) {
    if (error_.empty()) error_ = "the replacement was committed already";
    return false;
  }
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  const std::wstring wideTemporary = WidePath(temporary_);
  const bool started = sync_.valid();
  unsigned long syncError = started ? sync_.get() : 0;
  if (!ReplaceStepAllowed(ReplaceStep::kSyncFile)) {
    Fail(0);
    return false;
  }
  if (!started && !::FlushFileBuffers(file)) syncError = ::GetLastError();
  if (syncError != 0) {
    Fail(syncError);
    return false;
  }
  handle_ = kNoHandle;
  const auto failAfterClose = [&](DWORD reason) {
    ::DeleteFileW(wideTemporary.c_str());
    error_ = SystemErrorText(reason);
    return false;
  };
  if (!::CloseHandle(file)) return failAfterClose(::GetLastError());
  // A read-only file is not replaced: the rename over it is refused, as the
  // attribute says.
  if (keep_ && !::SetFileAttributesW(wideTemporary.c_str(),
                                     kept_ & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    return failAfterClose(::GetLastError());
  }
  // The rename is written through to the disk before MoveFileEx returns, so
  // there is no directory to flush afterwards.
  const std::wstring widePath = WidePath(path_);
  const bool renameAllowed = ReplaceStepAllowed(ReplaceStep::kRename);
  if (!renameAllowed || !RetryWhileShared([&] {
        return ::MoveFileExW(wideTemporary.c_str(), widePath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }, true)) {
    const DWORD reason = ::GetLastError();
    ::DeleteFileW(wideTemporary.c_str());
    error_ = renameAllowed ? SystemErrorText(reason) : std::string("the rename failed");
    return false;
  }
  if (!ReplaceStepAllowed(ReplaceStep::kSyncDirectory)) {
    error_ = "the directory could not be synchronised";
    return false;
  }
  return true;
}

bool CreateDirectories(const std::string& path) {
  const std::wstring wide = WidePath(path);
  auto isDirectory = [](const std::wstring& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (wide.empty()) return false;
  // Each parent in turn, from the first one below a drive or share root.
  for (std::size_t at = wide.find_first_of(L"\\/", 1); at != std::wstring::npos;
       at = wide.find_first_of(L"\\/", at + 1)) {
    const std::wstring parent = wide.substr(0, at);
    if (parent.empty() || parent.back() == L':' || parent.back() == L'\\' || parent.back() == L'/') {
      continue;
    }
    if (!isDirectory(parent)) ::CreateDirectoryW(parent.c_str(), nullptr);
  }
  if (!isDirectory(wide)) ::CreateDirectoryW(wide.c_str(), nullptr);
  return isDirectory(wide);
}

namespace system {

std::uint64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

bool ProcessIsGone(std::uint64_t pid) {
  if (pid > 0xFFFFFFFFu) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  // A process that ended while someone still holds a handle to it has
  // ended all the same.
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

LockHandle OpenLockFile(const std::string& path, std::string* error) {
  HANDLE file = INVALID_HANDLE_VALUE;
  const std::wstring wide = WidePath(path);
  OwnerOnlySecurity security;
  RetryWhileShared([&] {
    file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security.Attributes(),
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(::GetLastError());
    return -1;
  }
  if (!IsRegular(file)) {
    ::CloseHandle(file);
    *error = "not a regular file";
    return -1;
  }
  return reinterpret_cast<LockHandle>(file);
}

LockAttempt TryLock(LockHandle handle, std::string* error) {
  OVERLAPPED whole{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
    return LockAttempt::kHeld;
  }
  const DWORD reason = ::GetLastError();
  if (reason == ERROR_LOCK_VIOLATION || reason == ERROR_IO_PENDING) return LockAttempt::kBusy;
  *error = SystemErrorText(reason);
  return LockAttempt::kFailed;
}

// Closing the last handle lets the lock go.
void CloseLockFile(LockHandle handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

bool NamesLockFile(const std::string& path, LockHandle handle) {
  const std::wstring wide = WidePath(path);
  HANDLE named = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = ::GetFileInformationByHandle(named, &a) &&
                    ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

// A lock file is made owner-only when it is created; one that an earlier
// version left with the directory's inherited security is kept, as its
// access cannot be told apart from an administrator's choice.
bool OthersCanOpen(LockHandle) { return false; }

LockHandle ReplaceLockFile(const std::string&, LockHandle) { return -1; }

}  // namespace system
}  // namespace platform::file
