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
#include <system_error>
#include <thread>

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

// A file replaced while it held at least this much is let go off the calling
// thread: the last close of a file of megabytes frees its blocks, which takes
// milliseconds on a journaling file system; a smaller one is closed at once.
constexpr off_t kReleaseInBackgroundBytes = 1 << 20;

// Closes `fd`, the last reference to a file that a rename just unlinked, on
// a thread of its own.
void ReleaseInBackground(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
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
  const auto refuse = [out](ReadStatus status) {
    out->clear();
    return status;
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return refuse(errno == ENOENT || errno == ENOTDIR ? ReadStatus::kMissing : ReadStatus::kFailed);
  }
  // Checked before the open, so that no device is opened at all, and again
  // on what was opened, should the name have changed in between.
  if (!S_ISREG(st.st_mode)) return refuse(ReadStatus::kNotRegular);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed);
  const auto finish = [fd, out](ReadStatus status) {
    ::close(fd);
    if (status != ReadStatus::kRead) out->clear();
    return status;
  };
  if (::fstat(fd, &st) != 0) return finish(ReadStatus::kFailed);
  if (!S_ISREG(st.st_mode)) return finish(ReadStatus::kNotRegular);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return finish(ReadStatus::kTooLarge);
  // Room for the file's size, made in what `*out` holds already (only room
  // it did not have is filled before the read overwrites it); a file that
  // grows while it is read is read on only to one byte past the limit.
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

bool CreateDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

namespace system {

bool ExamineReplaced(const std::string& path, ReplacedFile* replaced, std::string* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "not a regular file";
      return false;
    }
    replaced->keep = true;
    replaced->kept = static_cast<std::uint32_t>(st.st_mode & 07777);
    replaced->large = st.st_size >= kReleaseInBackgroundBytes;
  } else if (errno != ENOENT) {
    *error = SystemReason(errno);
    return false;
  }
  return true;
}

FileHandle CreateTemporary(const std::string& temporary, const ReplacedFile& replaced,
                           unsigned long* reason) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *reason = static_cast<unsigned long>(errno);
    return kNoFile;
  }
  if (replaced.keep && ::fchmod(fd, static_cast<mode_t>(replaced.kept)) != 0) {
    *reason = static_cast<unsigned long>(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return kNoFile;
  }
  return fd;
}

bool WriteTemporary(FileHandle file, std::string_view bytes, std::uint64_t offset,
                    unsigned long* reason) {
  const int fd = static_cast<int>(file);
  if (!WriteAll(fd, bytes)) {
    *reason = static_cast<unsigned long>(errno);
    return false;
  }
#ifdef __linux__
  // The write-back of these bytes starts now and goes on while the caller
  // works; the flush waits for what is left of it.
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(bytes.size()),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
#endif
  return true;
}

unsigned long FlushTemporary(FileHandle file) {
  return ::fsync(static_cast<int>(file)) == 0 ? 0 : static_cast<unsigned long>(errno);
}

unsigned long CloseTemporary(FileHandle file) {
  return ::close(static_cast<int>(file)) == 0 ? 0 : static_cast<unsigned long>(errno);
}

void RemoveTemporary(const std::string& temporary) { ::unlink(temporary.c_str()); }

unsigned long RenameOver(const std::string& temporary, const std::string& path,
                         const ReplacedFile& replaced) {
  // The old file, held open across the rename, is let go later (see
  // ReleaseInBackground); without it the rename frees its blocks itself.
  const int old = replaced.large ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
                                                            O_NOCTTY | O_CLOEXEC)
                                 : -1;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = errno;
    if (old >= 0) ::close(old);
    return static_cast<unsigned long>(reason);
  }
  if (old >= 0) ReleaseInBackground(old);
  return 0;
}

unsigned long SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return static_cast<unsigned long>(errno);
  const unsigned long reason = ::fsync(fd) == 0 ? 0 : static_cast<unsigned long>(errno);
  ::close(fd);
  return reason;
}

std::string ReasonText(unsigned long reason) { return SystemReason(static_cast<int>(reason)); }

DirectoryCreation CreatePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return DirectoryCreation::kCreated;
  return errno == EEXIST ? DirectoryCreation::kExists : DirectoryCreation::kFailed;
}

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool ProcessIsGone(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

LockHandle OpenLockFile(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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

bool NamesLockFile(const std::string& path, LockHandle handle) {
  struct stat named {};
  struct stat held {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(static_cast<int>(handle), &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool OthersCanOpen(LockHandle handle) {
  struct stat held {};
  return ::fstat(static_cast<int>(handle), &held) == 0 && (held.st_mode & 077) != 0;
}

LockHandle ReplaceLockFile(const std::string& path, LockHandle handle) {
  struct stat old {};
  if (::fstat(static_cast<int>(handle), &old) != 0) return -1;
  const uid_t self = ::geteuid();
  if (old.st_uid != self && self != 0) return -1;
  const std::string temporary = TemporaryNameFor(path);
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool ready = (old.st_uid == self || ::fchown(fd, old.st_uid, old.st_gid) == 0) &&
                     ::fchmod(fd, 0600) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ready) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace system
}  // namespace platform::file
