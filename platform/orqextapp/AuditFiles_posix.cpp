#include "platform/orqextapp/AuditFiles.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/file/File.h"

namespace platform::orqextapp {
namespace {

namespace file = platform::file;

constexpr std::size_t kMaximumKeyBytes = 4096;
// An anchor gains about 80 bytes per commit; past this it is not read whole.
constexpr std::uint64_t kMaximumAnchorBytes = std::uint64_t{1} << 30;

std::string SystemError(std::string_view step) {
  return fmt::format("{}: {}", step, std::strerror(errno));
}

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

// Opens for appending without blocking on a FIFO; only a regular file is
// written to.
int OpenForAppending(const std::string& path, std::string* error) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
             0644);
  if (fd < 0) {
    *error = SystemError("open");
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True for the beginning of an anchor line that a crash cut short: digits,
// perhaps a blank and fewer hex digits than a hash has.
bool IsTornLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  const std::string_view id = line.substr(0, blank);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (blank == std::string_view::npos) return true;
  const std::string_view hash = line.substr(blank + 1);
  return hash.size() < 64 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsLowerHex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool AppendAnchor(const std::string& path, std::int64_t id, std::string_view hash,
                  std::string* error) {
  Descriptor fd(OpenForAppending(path, error));
  if (!fd.valid()) return false;
  // Writers of other processes append whole lines, one at a time.
  if (::flock(fd.get(), LOCK_EX) != 0) {
    *error = SystemError("lock");
    return false;
  }
  // A line that a crash cut short is closed first, so that it stays a line
  // of its own.
  std::string line = fmt::format("{} {}\n", id, hash);
  struct stat status {};
  char last = '\n';
  if (::fstat(fd.get(), &status) == 0 && status.st_size > 0 &&
      ::pread(fd.get(), &last, 1, status.st_size - 1) == 1 && last != '\n') {
    line.insert(0, "\n");
  }
  if (!WriteAll(fd.get(), line)) {
    *error = SystemError("write");
    return false;
  }
  if (::fdatasync(fd.get()) != 0) {
    *error = SystemError("sync");
    return false;
  }
  return true;
}

Anchor ReadAnchor(const std::string& path) {
  Anchor anchor;
  std::string bytes;
  const file::ReadStatus status = file::ReadRegularFile(path, kMaximumAnchorBytes, &bytes);
  if (status != file::ReadStatus::kRead) {
    anchor.present = status != file::ReadStatus::kMissing;
    anchor.unreadable = anchor.present;
    return anchor;
  }
  anchor.present = true;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its line feed is a write that a crash cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    std::int64_t id = 0;
    const bool parsed =
        blank != std::string_view::npos &&
        std::from_chars(line.data(), line.data() + blank, id).ptr == line.data() + blank &&
        id > 0 && IsLowerHex(line.substr(blank + 1));
    if (!parsed) {
      if (!IsTornLine(line)) anchor.damaged = true;
      continue;
    }
    auto [it, added] = anchor.heads.emplace(id, std::string(line.substr(blank + 1)));
    if (!added && it->second != line.substr(blank + 1)) anchor.damaged = true;
  }
  return anchor;
}

bool AppendFailureLog(const std::string& path, std::string_view line) {
  std::string error;
  Descriptor fd(OpenForAppending(path, &error));
  if (!fd.valid()) return false;
  std::string whole(line);
  whole += '\n';
  return WriteAll(fd.get(), whole) && ::fdatasync(fd.get()) == 0;
}

std::int64_t CountFailureLog(const std::string& path) {
  std::string bytes;
  if (file::ReadRegularFile(path, kMaximumAnchorBytes, &bytes) != file::ReadStatus::kRead) return 0;
  std::int64_t lines = 0;
  for (const char c : bytes) lines += c == '\n';
  return lines;
}

bool ReadKeyFile(const std::string& path, std::string* key, std::string* problem) {
  key->clear();
  const file::ReadStatus status = file::ReadRegularFile(path, kMaximumKeyBytes, key);
  if (status != file::ReadStatus::kRead) {
    *problem = status == file::ReadStatus::kMissing ? "does not exist"
               : status == file::ReadStatus::kTooLarge
                   ? fmt::format("is larger than {} bytes", kMaximumKeyBytes)
                   : "cannot be read (" + file::Describe(status) + ")";
    return false;
  }
  struct stat owner {};
  if (::stat(path.c_str(), &owner) != 0 || owner.st_uid != ::getuid() ||
      (owner.st_mode & 077) != 0) {
    *problem = "can be read or written by others than its owner";
    key->clear();
    return false;
  }
  if (key->empty()) {
    *problem = "is empty";
    return false;
  }
  return true;
}

}  // namespace platform::orqextapp
