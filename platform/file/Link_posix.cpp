// Hard links, and directories and files given the permissions of another
// file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file/File.h"
#include "platform/file/FileSystem.h"

namespace platform::file {

bool LinkFile(const std::string& existing, const std::string& link, std::string* error) {
  struct stat st;
  if (::lstat(existing.c_str(), &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (::link(existing.c_str(), link.c_str()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  int reason = 0;
  const int dirFd = ::open(DirectoryOf(link).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || ::fsync(dirFd) != 0) reason = errno;
  if (dirFd >= 0) ::close(dirFd);
  if (reason == 0) return true;
  *error = std::strerror(reason);
  ::unlink(link.c_str());
  return false;
}

bool CreateDirectoryLike(const std::string& path, const std::string& model) {
  struct stat st;
  mode_t mode = 0755;
  if (::stat(model.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;
    mode |= (mode & 0444) >> 2;  // search where reading is allowed
  }
  if (::mkdir(path.c_str(), mode) == 0) {
    // The process's umask may have taken bits away; it never adds any.
    return true;
  }
  if (errno != EEXIST || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const mode_t narrowed = st.st_mode & 0777 & mode;
  if (narrowed != (st.st_mode & 0777) && st.st_uid == ::geteuid()) {
    ::chmod(path.c_str(), narrowed);
  }
  return true;
}

bool CopyPermissions(const std::string& model, const std::string& path) {
  struct stat st;
  return ::stat(model.c_str(), &st) == 0 && ::chmod(path.c_str(), st.st_mode & 07777) == 0;
}

}  // namespace platform::file
