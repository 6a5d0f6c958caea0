#include <windows.h>

#include <algorithm>
#include <cstdint>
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

bool ExamineReplaced(const std::string& path, ReplacedFile* replaced, std::string* error) {
  Handle existing(::CreateFileW(WidePath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!existing.Valid()) {
    if (IsMissingError(::GetLastError())) return true;
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsRegular(existing.get()) || !::GetFileInformationByHandle(existing.get(), &info)) {
    *error = "not a regular file";
    return false;
  }
  replaced->kept = info.dwFileAttributes &
                   (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY);
  replaced->keep = replaced->kept != 0;
  return true;
}

FileHandle CreateTemporary(const std::string& temporary, const ReplacedFile&,
                           unsigned long* reason) {
  const HANDLE file = ::CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = ::GetLastError();
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

bool WriteTemporary(FileHandle file, std::string_view bytes, std::uint64_t,
                    unsigned long* reason) {
  if (WriteAll(reinterpret_cast<HANDLE>(file), bytes)) return true;
  *reason = ::GetLastError();
  return false;
}

unsigned long FlushTemporary(FileHandle file) {
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError();
}

unsigned long CloseTemporary(FileHandle file) {
  return ::CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError();
}

void RemoveTemporary(const std::string& temporary) {
  ::DeleteFileW(WidePath(temporary).c_str());
}

unsigned long RenameOver(const std::string& temporary, const std::string& path,
                         const ReplacedFile& replaced) {
  const std::wstring wideTemporary = WidePath(temporary);
  // A read-only file is not replaced: the rename over it is refused, as the
  // attribute says.
  if (replaced.keep &&
      !::SetFileAttributesW(wideTemporary.c_str(),
                            replaced.kept & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    return ::GetLastError();
  }
  const std::wstring widePath = WidePath(path);
  if (RetryWhileShared([&] {
        return ::MoveFileExW(wideTemporary.c_str(), widePath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }, true)) {
    return 0;
  }
  return ::GetLastError();
}

// The rename is written through to the disk before MoveFileEx returns, so
// there is no directory to flush afterwards.
unsigned long SyncDirectory(const std::string&) { return 0; }

std::string ReasonText(unsigned long reason) {
  return SystemErrorText(static_cast<DWORD>(reason));
}

DirectoryCreation CreatePrivateDirectory(const std::string& path) {
  OwnerOnlySecurity security;
  if (::CreateDirectoryW(WidePath(path).c_str(), security.Attributes())) {
    return DirectoryCreation::kCreated;
  }
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryCreation::kExists
                                                  : DirectoryCreation::kFailed;
}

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
