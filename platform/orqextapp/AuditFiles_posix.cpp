/*
 * Appends lines to the audit trail's anchor and failure log, and keeps the trail's files regular
 * and narrowed to their owner. Both appends and the preparation step open through one helper,
 * which checks the opened descriptor rather than the path. An anchor append then locks, closes a
 * torn last line, writes and optionally syncs, in that order. Calls share no state here, and
 * failures return as false, mostly with text built from errno.
 */
#include "platform/orqextapp/AuditFiles.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::orqextapp {
namespace {

// Reads errno, so call it before close or any other call that may overwrite it.
std::string SystemError(std::string_view step) {
  return fmt::format("{}: {}", step, std::strerror(errno));
}

// Closing also gives up the flock lock, which is why AppendAnchor has no unlock step.
class Descriptor final {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr mode_t kOwnerOnly = 0600;

// Opens (creating when missing and `create` is set, open to its owner
// alone) without blocking on a FIFO; only a regular file is opened. An
// existing file of this process's user that grants others anything is
// narrowed to its owner.
int OpenTrailFile(const std::string& path, int flags, bool create, std::string* error) {
  const int fd = ::open(path.c_str(),
                        flags | (create ? O_CREAT : 0) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                        kOwnerOnly);
  if (fd < 0) {
    *error = SystemError("open");
    return -1;
  }
  struct stat status {};
  // Checking the descriptor, not the path, ensures that the file examined is the one used, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    ::close(fd);
    return -1;
  }
  // For 0644, the mask 077 leaves 044, so the mode becomes 0600. Another user's file is left as it
  // is and still opened.
  if ((status.st_mode & 077) != 0 && status.st_uid == ::geteuid() &&
      ::fchmod(fd, status.st_mode & 0700) != 0) {
    *error = SystemError("narrow to its owner");
    ::close(fd);
    return -1;
  }
  return fd;
}

int OpenForAppending(const std::string& path, std::string* error) {
  // Reading is needed too, as AppendAnchor looks at the last byte; O_APPEND puts each write at the
  // current end.
  return OpenTrailFile(path, O_RDWR | O_APPEND, true, error);
}

// Takes the file's exclusive lock, waiting at most kAppendLockWaitMilliseconds.
bool LockForAppending(int fd, std::string* error) {
  // Counts sleeps, not clock time: a limit of 2000 allows 201 tries with 200 sleeps between them.
  for (int waited = 0;; waited += 10) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = SystemError("lock");
      return false;
    }
    if (waited >= kAppendLockWaitMilliseconds) {
      *error = fmt::format("lock: held by another process for more than {} ms",
                           kAppendLockWaitMilliseconds);
      return false;
    }
    ::usleep(10 * 1000);
  }
}

// Continues after a short write; on failure, part of the bytes may already be in the file.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool AppendAnchor(const std::string& path, std::int64_t id, std::string_view hash,
                  std::string* error, bool durable) {
  Descriptor fd(OpenForAppending(path, error));
  if (!fd.valid()) return false;
  // Writers of other processes append whole lines, one at a time.
  if (!LockForAppending(fd.get(), error)) return false;
  // A line that a crash cut short is closed first, so that it stays a line
  // of its own.
  std::string line = fmt::format("{} {}\n", id, hash);
  struct stat status {};
  // Starting as a newline means an empty file or a failed read adds no separator. A file ending in
  // "7 ab" gets one before "8 cd".
  char last = '\n';
  if (::fstat(fd.get(), &status) == 0 && status.st_size > 0 &&
      ::pread(fd.get(), &last, 1, status.st_size - 1) == 1 && last != '\n') {
    line.insert(0, "\n");
  }
  if (!WriteAll(fd.get(), line)) {
    *error = SystemError("write");
    return false;
  }
  if (durable && ::fdatasync(fd.get()) != 0) {
    *error = SystemError("sync");
    return false;
  }
  return true;
}

bool SyncDirectoryOf(const std::string& path, std::string* error) {
  const std::size_t slash = path.rfind('/');
  // "a.db" gives ".", "/a.db" gives "/", and "/x/a.db" gives "/x".
  const std::string directory =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    *error = SystemError("sync the directory " + directory);
    return false;
  }
  return true;
}

bool AppendFailureLog(const std::string& path, std::string_view line) {
  std::string error;
  Descriptor fd(OpenForAppending(path, &error));
  if (!fd.valid()) return false;
  std::string whole(line);
  whole += '\n';
  return WriteAll(fd.get(), whole) && ::fdatasync(fd.get()) == 0;
}

bool PrepareTrailFile(const std::string& path, bool create, std::string* error) {
  struct stat status {};
  // A missing file is a success here, as there is nothing to narrow; other stat errors go on to
  // the open, which reports them.
  if (!create && ::stat(path.c_str(), &status) != 0 && errno == ENOENT) return true;
  const int fd = OpenTrailFile(path, O_RDONLY, create, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool OnlyOwnerCanAccess(const std::string& path) {
  struct stat owner {};
  return ::stat(path.c_str(), &owner) == 0 && owner.st_uid == ::getuid() &&
         (owner.st_mode & 077) == 0;
}

}  // namespace platform::orqextapp
