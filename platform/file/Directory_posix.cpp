// File stamps, directory listings and removal.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file/File.h"

namespace platform::file {
namespace {

// Widened before multiplying, so a narrower time_t cannot overflow: 1 s and 500,000,000 ns give
// 1,500,000,000.
std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    // The empty path is tested first, as stat has not run for it and errno would be stale. A
    // refusal such as EACCES leaves both `missing` and `exists` false.
    stamp.missing = path.empty() || errno == ENOENT;
    return stamp;
  }
  stamp.exists = true;
  stamp.regular = S_ISREG(status.st_mode);
  stamp.directory = S_ISDIR(status.st_mode);
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.node = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::int64_t>(status.st_size);
  stamp.modified = Nanoseconds(status.st_mtim);
  stamp.changed = Nanoseconds(status.st_ctim);
  return stamp;
}

bool ListDirectory(const std::string& directory, std::vector<std::string>* names,
                   std::string* error) {
  names->clear();
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int failure = errno;
  ::closedir(listing);
  if (failure == 0) return true;
  // A listing that broke off is dropped, so callers never take a part for the whole.
  names->clear();
  if (error != nullptr) *error = std::strerror(failure);
  return false;
}

bool RemoveFile(const std::string& path) {
  struct stat status {};
  // A failed unlink still counts as success when stat finds nothing, so removing a file twice
  // gives true twice.
  return ::unlink(path.c_str()) == 0 || ::stat(path.c_str(), &status) != 0;
}

}  // namespace platform::file
