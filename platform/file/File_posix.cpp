#include "platform/file/File.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/path/Path.h"

namespace platform::file {
namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
ReplaceFaultHook& Hook() {
  static ReplaceFaultHook hook;
  return hook;
}

bool StepAllowed(ReplaceStep step) {
  ReplaceFaultHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  return !hook || hook(step);
}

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

constexpr char kTemporaryMark[] = ".tmp-";

std::string TemporaryNameFor(const std::string& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  return path + kTemporaryMark + std::to_string(::getpid()) + "-" +
         std::to_string(generator() % 1000000007u);
}

std::string SystemReason(int error) { return std::strerror(error); }

void SetError(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
}

std::string DirectoryOf(const std::string& path) {
  std::string directory = path::CutAfterLastSeparator(path);
  return directory.empty() || directory == path ? std::string(".") : directory;
}

// Removes the temporary files "<name>.tmp-<pid>-<n>" beside `path` whose
// process no longer runs: what replacements killed before their rename left.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string name = path.substr(path::CutAfterLastSeparator(path).size());
  const std::string prefix = name + kTemporaryMark;
  std::vector<std::string> entries;
  ListDirectory(directory, &entries);
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) continue;
    long pid = 0;
    bool digits = true;
    for (std::size_t i = prefix.size(); i < dash; ++i) {
      if (entry[i] < '0' || entry[i] > '9' || pid > 99999999) {
        digits = false;
        break;
      }
      pid = pid * 10 + (entry[i] - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RemoveFile(path::Join(directory, entry));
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

std::string Describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::kRead: return "read";
    case ReadStatus::kMissing: return "no such file";
    case ReadStatus::kNotRegular: return "not a regular file";
    case ReadStatus::kTooLarge: return "larger than the limit";
    case ReadStatus::kFailed: break;
  }
  return "cannot be read";
}

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  std::string bytes;
  if (!ReadBytes(path, &bytes)) return false;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::size_t lineEnd = end;
    if (!last && lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
    lines->emplace_back(bytes, start, lineEnd - start);
    start = last ? bytes.size() : end + 1;
  }
  return true;
}

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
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
  if (!StepAllowed(ReplaceStep::kCreateTemporary)) {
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
  if (!StepAllowed(ReplaceStep::kWrite)) return fail(0);
  if (!WriteAll(fd, bytes)) return fail(errno);
  if (!StepAllowed(ReplaceStep::kSyncFile)) return fail(0);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    SetError(error, SystemReason(reason));
    return false;
  }
  const bool renameAllowed = StepAllowed(ReplaceStep::kRename);
  if (!renameAllowed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    SetError(error, renameAllowed ? SystemReason(reason) : "the rename failed");
    return false;
  }
  // The new file is in place; a failing directory sync only weakens durability
  // against power loss, and the caller is told.
  if (!StepAllowed(ReplaceStep::kSyncDirectory)) {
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

bool ReplaceTextAtomically(const std::string& path, std::string_view text) {
  return ReplaceAtomically(path, ToTextMode(text));
}

void SetReplaceFaultHookForTesting(ReplaceFaultHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

bool CreateDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

namespace {

// The locks this process holds, by path: the descriptor that holds the lock
// and how many FileLock objects share it.
struct HeldLock {
  int fd = -1;
  int count = 0;
};
// Neither is ever destroyed: a lock may be let go by a static object's
// destructor (a host that holds it until it exits) after this file's
// statics would be gone.
std::mutex& LocksMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, HeldLock>& Locks() {
  static auto* locks = new std::map<std::string, HeldLock>();
  return *locks;
}

}  // namespace

FileLock::FileLock(const std::string& path, int timeoutMilliseconds) : path_(path) {
  std::lock_guard<std::mutex> guard(LocksMutex());
  HeldLock& held = Locks()[path_];
  if (held.count > 0) {
    ++held.count;
    held_ = true;
    return;
  }
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = fd < 0 ? SystemReason(errno) : "not a regular file";
    if (fd >= 0) ::close(fd);
    Locks().erase(path_);
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      error_ = errno == EWOULDBLOCK ? "held by another process" : SystemReason(errno);
      ::close(fd);
      Locks().erase(path_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  held.fd = fd;
  held.count = 1;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> guard(LocksMutex());
  const auto it = Locks().find(path_);
  if (it == Locks().end() || --it->second.count > 0) return;
  ::close(it->second.fd);  // closing the descriptor lets the lock go
  Locks().erase(it);
}

}  // namespace platform::file
