#include "platform/com/RegistryTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::com::registry_trust {

std::string DistrustOf(const std::string& path, bool directory) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::string("cannot be examined (") + std::strerror(errno) + ")";
  }
  if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
    return directory ? "is not a directory" : "is not a regular file";
  }
  if (status.st_uid != 0 && status.st_uid != ::getuid()) {
    return "is owned by another user";
  }
  // Group write is allowed for the process's own primary group, which on
  // systems with a group per user holds that user alone.
  const bool groupOthers = (status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getgid();
  if ((status.st_mode & S_IWOTH) != 0 || groupOthers) return "can be written by others";
  return {};
}

void Report(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "integrations: the class registry entry \"%s\" is refused: it %s\n",
               path.c_str(), why.c_str());
  std::fflush(stderr);
}

}  // namespace platform::com::registry_trust
