// Hard links, and directories and files given the permissions of another
// file.

#include <windows.h>

#include "platform/file/File.h"
#include "platform/file/WidePath_windows.h"

namespace platform::file {

bool LinkFile(const std::string& existing, const std::string& link, std::string* error) {
  const std::wstring from = WidePath(existing);
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                     FILE_ATTRIBUTE_DEVICE)) != 0) {
    *error = attributes == INVALID_FILE_ATTRIBUTES ? SystemErrorText(::GetLastError())
                                                   : std::string("not a regular file");
    return false;
  }
  // The new name is recorded by the file system's journal with the link
  // itself; a directory cannot be flushed on its own.
  if (!::CreateHardLinkW(WidePath(link).c_str(), from.c_str(), nullptr)) {
    *error = SystemErrorText(::GetLastError());
    return false;
  }
  return true;
}

bool CreateDirectoryLike(const std::string& path, const std::string&) {
  const std::wstring wide = WidePath(path);
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CopyPermissions(const std::string&, const std::string&) { return true; }

}  // namespace platform::file
