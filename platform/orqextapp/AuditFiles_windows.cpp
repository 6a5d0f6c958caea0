// The audit trail's files on Windows: appends under a lock of a byte past
// any content (so readers are never locked out), and the key file's check on
// its security descriptor.

#include <windows.h>

#include <aclapi.h>
#include <fmt/format.h>

#include <memory>

#include "platform/file/OwnerOnly_windows.h"
#include "platform/file/WidePath_windows.h"
#include "platform/orqextapp/AuditFiles.h"

namespace platform::orqextapp {
namespace {

using file::SystemErrorText;
using file::WidePath;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string SystemError(std::string_view step) {
  return fmt::format("{}: {}", step, SystemErrorText(::GetLastError()));
}

// Opens (creating, open to its owner alone, when missing and `create` is
// set) with `access`; only a regular file on a disk is opened.
Handle OpenTrailFile(const std::string& path, DWORD access, bool create, std::string* error,
                     bool followLinks = false) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  const std::wstring wide = WidePath(path);
  file::OwnerOnlySecurity security;
  file::RetryWhileShared([&] {
    opened = ::CreateFileW(wide.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           security.Attributes(), create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                           nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  if (opened == INVALID_HANDLE_VALUE) {
    *error = SystemError("open");
    return Handle(nullptr);
  }
  Handle file(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(opened) != FILE_TYPE_DISK || !::GetFileInformationByHandle(opened, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    *error = "not a regular file";
    return Handle(nullptr);
  }
  return file;
}

Handle OpenForAppending(const std::string& path, std::string* error) {
  return OpenTrailFile(path, GENERIC_READ | FILE_APPEND_DATA, true, error);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD part = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(file, bytes.data(), part, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The lock is of the last byte of the largest offset, where no content ever
// is: writers exclude each other while readers go on reading.
OVERLAPPED LockRange() {
  OVERLAPPED range{};
  range.Offset = 0xFFFFFFFEu;
  range.OffsetHigh = 0x7FFFFFFFu;
  return range;
}

constexpr ACCESS_MASK kSensitiveAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                        WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_READ |
                                        GENERIC_WRITE | GENERIC_ALL;

}  // namespace

bool AppendAnchor(const std::string& path, std::int64_t id, std::string_view hash,
                  std::string* error, bool durable) {
  Handle file = OpenForAppending(path, error);
  if (!file) return false;
  // The wait for another writer is bounded (see kAppendLockWaitMilliseconds).
  for (int waited = 0;; waited += 10) {
    OVERLAPPED range = LockRange();
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &range)) {
      break;
    }
    const DWORD reason = ::GetLastError();
    if (reason != ERROR_LOCK_VIOLATION && reason != ERROR_IO_PENDING) {
      *error = SystemError("lock");
      return false;
    }
    if (waited >= kAppendLockWaitMilliseconds) {
      *error = fmt::format("lock: held by another process for more than {} ms",
                           kAppendLockWaitMilliseconds);
      return false;
    }
    ::Sleep(10);
  }
  struct Unlock {
    HANDLE file;
    ~Unlock() {
      OVERLAPPED range = LockRange();
      ::UnlockFileEx(file, 0, 1, 0, &range);
    }
  } unlock{file.get()};
  // A line that a crash cut short is closed first, so that it stays a line
  // of its own.
  std::string line = fmt::format("{} {}\n", id, hash);
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    const std::uint64_t last = static_cast<std::uint64_t>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD read = 0;
    if (::ReadFile(file.get(), &byte, 1, &read, &at) && read == 1 && byte != '\n') {
      line.insert(0, "\n");
    }
  }
  if (!WriteAll(file.get(), line)) {
    *error = SystemError("write");
    return false;
  }
  if (durable && !::FlushFileBuffers(file.get())) {
    *error = SystemError("sync");
    return false;
  }
  return true;
}

bool SyncDirectoryOf(const std::string&, std::string*) { return true; }

bool AppendFailureLog(const std::string& path, std::string_view line) {
  std::string error;
  Handle file = OpenForAppending(path, &error);
  if (!file) return false;
  std::string whole(line);
  whole += '\n';
  return WriteAll(file.get(), whole) && ::FlushFileBuffers(file.get());
}

// Files an earlier version created keep their security: on Windows it is
// the directory's, which an administrator chose. The database may be a link,
// as SQLite follows one.
bool PrepareTrailFile(const std::string& path, bool create, std::string* error) {
  if (!create && ::GetFileAttributesW(WidePath(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
      ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    return true;
  }
  return static_cast<bool>(OpenTrailFile(path, FILE_READ_ATTRIBUTES, create, error, true));
}

// Owned by this process's user, with a DACL that lets nobody but the owner
// read the key or change the file (its data, its DACL, its owner, or delete
// it): every entry granting any of that names the owner or the system
// itself (LocalSystem, which reads every file anyway; wine always grants it).
// Administrators, Everyone, users and groups are refused. A null DACL grants
// everyone all.
bool OnlyOwnerCanAccess(const std::string& path) {
  return file::IsOwnerOnly(WidePath(path), {kSensitiveAccess, false, true});
}

}  // namespace platform::orqextapp
