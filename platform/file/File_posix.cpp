#include "platform/file/File.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/file/FileSystem.h"
#include "platform/path/Path.h"

namespace platform::file {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string SystemReason(int error) { return std::strerror(error); }

void SetError(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool ReadBytes(const std::string& path, std::string* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A regular file is read in one piece into room made for its size; the
  // loop below still reads whatever is there, should the file grow meanwhile.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < out->size()) {
      const ssize_t n = ::read(fd, out->data() + filled, out->size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        out->clear();
        return false;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    out->resize(filled);
    if (filled < static_cast<std::size_t>(st.st_size)) {
      ::close(fd);
      return true;  // the file shrank while it was read: what is there is the file
    }
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) out->clear();
  return ok;
}

ReadStatus ReadRegularFile(const std::string& path, std::size_t limit, std::string* out) {
  out->clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  // Checked before the open, so that no device is opened at all, and again
  // on what was opened, should the name have changed in between.
  if (!S_ISREG(st.st_mode)) return ReadStatus::kNotRegular;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  const auto finish = [fd, out](ReadStatus status) {
    ::close(fd);
    if (status != ReadStatus::kRead) out->clear();
    return status;
  };
  if (::fstat(fd, &st) != 0) return finish(ReadStatus::kFailed);
  if (!S_ISREG(st.st_mode)) return finish(ReadStatus::kNotRegular);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return finish(ReadStatus::kTooLarge);
  // Room for the file's size; a file that grows while it is read is read on
  // only to one byte past the limit.
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;  // one byte past the limit
  out->resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out->size()) {
      if (filled >= most) return finish(ReadStatus::kTooLarge);
      out->resize(std::min(most, std::max<std::size_t>(filled * 2, 4096)));
    }
    const ssize_t n = ::read(fd, out->data() + filled, out->size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return finish(ReadStatus::kFailed);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return finish(ReadStatus::kTooLarge);
  out->resize(filled);
  return finish(ReadStatus::kRead);
}

bool ReplaceAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  // Only a regular file is replaced, and the new one keeps its mode.
  mode_t mode = 0644;
  bool keepMode = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      SetError(error, "not a regular file");
      return false;
    }
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    SetError(error, SystemReason(errno));
    return false;
  }
  RemoveStaleTemporaries(path);
  const std::string temporary = TemporaryNameFor(path);
  if (!ReplaceStepAllowed(ReplaceStep::kCreateTemporary)) {
    SetError(error, "cannot create a temporary file");
    return false;
  }
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetError(error, SystemReason(errno));
    return false;
  }
  auto fail = [&](int reason) {
    ::close(fd);
    ::unlink(temporary.c_str());
    SetError(error, reason != 0 ? SystemReason(reason) : std::string("the write failed"));
    return false;
  };
  if (keepMode && ::fchmod(fd, mode) != 0) return fail(errno);
  if (!ReplaceStepAllowed(ReplaceStep::kWrite)) return fail(0);
  if (!WriteAll(fd, bytes)) return fail(errno);
  if (!ReplaceStepAllowed(ReplaceStep::kSyncFile)) return fail(0);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    SetError(error, SystemReason(reason));
    return false;
  }
  const bool renameAllowed = ReplaceStepAllowed(ReplaceStep::kRename);
  if (!renameAllowed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    SetError(error, renameAllowed ? SystemReason(reason) : "the rename failed");
    return false;
  }
  // The new file is in place; a failing directory sync only weakens durability
  // against power loss, and the caller is told.
  if (!ReplaceStepAllowed(ReplaceStep::kSyncDirectory)) {
    SetError(error, "the directory could not be synchronised");
    return false;
  }
  const int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    SetError(error, SystemReason(errno));
    return false;
  }
  const bool synced = ::fsync(dirFd) == 0;
  if (!synced) SetError(error, SystemReason(errno));
  ::close(dirFd);
  return synced;
}

bool CreateDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

namespace system {

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool ProcessIsGone(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

LockHandle OpenLockFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = fd < 0 ? SystemReason(errno) : "not a regular file";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

LockAttempt TryLock(LockHandle handle, std::string* error) {
  if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return LockAttempt::kHeld;
  if (errno == EWOULDBLOCK || errno == EINTR) return LockAttempt::kBusy;
  *error = SystemReason(errno);
  return LockAttempt::kFailed;
}

void CloseLockFile(LockHandle handle) { ::close(static_cast<int>(handle)); }

}  // namespace system
}  // namespace platform::file
