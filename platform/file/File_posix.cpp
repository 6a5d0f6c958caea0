#include "platform/file/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>

#include "platform/file/ReplaceFault.h"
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

std::string TemporaryNameFor(const std::string& path) {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(generator() % 1000000007u);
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

bool ReplaceAtomically(const std::string& path, std::string_view bytes) {
  const std::string temporary = TemporaryNameFor(path);
  if (!ReplaceStepAllowed(ReplaceStep::kCreateTemporary)) return false;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto fail = [&]() {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  if (!ReplaceStepAllowed(ReplaceStep::kWrite) || !WriteAll(fd, bytes)) return fail();
  if (!ReplaceStepAllowed(ReplaceStep::kSyncFile) || ::fsync(fd) != 0) return fail();
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (!ReplaceStepAllowed(ReplaceStep::kRename) || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The new file is in place; a failing directory sync only weakens durability
  // against power loss, and the caller is told.
  if (!ReplaceStepAllowed(ReplaceStep::kSyncDirectory)) return false;
  std::string directory = path::CutAfterLastSeparator(path);
  if (directory == path) directory = ".";
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const bool synced = ::fsync(dirFd) == 0;
  ::close(dirFd);
  return synced;
}

bool CreateDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

}  // namespace platform::file
