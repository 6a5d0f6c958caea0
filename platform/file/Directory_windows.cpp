// File stamps, directory listings and removal.

#include <windows.h>

#include "platform/file/File.h"
#include "platform/file/WidePath_windows.h"

namespace platform::file {
namespace {

// FILETIME counts 100 ns since 1601-01-01 UTC.
std::int64_t Nanoseconds(std::int64_t filetime) {
  // In FILETIME's own 100 ns units. A time 10,000,000 units past this constant is one second after
  // 1970 began and gives 1,000,000,000.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  return (filetime - kFrom1601To1970) * 100;
}

std::int64_t Nanoseconds(const FILETIME& t) {
  // The high half is widened before the shift, and the low half is unsigned, so its top bit does
  // not spread into the upper 32 bits.
  return Nanoseconds((static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  if (path.empty()) {
    stamp.missing = true;
    return stamp;
  }
  // Opened for its attributes only (no read access, every sharing mode), so
  // the stamp can be had while others hold the file; directories need the
  // backup-semantics flag.
  HANDLE file = ::CreateFileW(WidePath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Other errors, such as denied access, leave `missing` false: something may be there that
    // cannot be examined.
    stamp.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return stamp;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  // The change time comes only from this second query; without it the stamp falls back to the last
  // write time below.
  const bool haveBasic =
      known && ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
  ::CloseHandle(file);
  if (!known) return stamp;
  stamp.exists = true;
  stamp.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  stamp.regular = !stamp.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  stamp.device = info.dwVolumeSerialNumber;
  // The file index comes in two 32-bit halves; it identifies a file only together with the volume
  // serial number.
  stamp.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = Nanoseconds(info.ftLastWriteTime);
  stamp.changed = haveBasic ? Nanoseconds(basic.ChangeTime.QuadPart) : stamp.modified;
  return stamp;
}

bool ListDirectory(const std::string& directory, std::vector<std::string>* names,
                   std::string* error) {
  names->clear();
  std::wstring pattern = WidePath(directory);
  if (pattern.empty()) {
    if (error != nullptr) *error = SystemErrorText(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // FindFirstFile takes a pattern, not a directory: both "C:\data" and "C:\data\" become
  // "C:\data\*".
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW(pattern.c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." and "..".
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) return true;
    if (error != nullptr) *error = SystemErrorText(failure);
    return false;
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names->push_back(NarrowPath(entry.cFileName));
  } while (::FindNextFileW(listing, &entry));
  // FindNextFile returns false at the end and on an error alike. The reason is read before
  // FindClose can overwrite it, and anything but ERROR_NO_MORE_FILES discards the partial list.
  const DWORD failure = ::GetLastError();
  ::FindClose(listing);
  if (failure == ERROR_NO_MORE_FILES) return true;
  names->clear();
  if (error != nullptr) *error = SystemErrorText(failure);
  return false;
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (RetryWhileShared([&] { return ::DeleteFileW(wide.c_str()) != 0; })) return true;
  // Deleting may have failed because nothing was there, which counts as success. A directory at
  // this path still has attributes, so it gives false.
  return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform::file
