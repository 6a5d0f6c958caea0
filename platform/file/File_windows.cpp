#include <windows.h>

#include <atomic>
#include <string>

#include "platform/file/File.h"
#include "platform/file/ReplaceFault.h"
#include "platform/file/WidePath_windows.h"

namespace platform::file {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool Close() {
    if (!Valid()) return true;
    const bool closed = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(static_cast<unsigned long long>(now.QuadPart) % 1000000007u) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadBytes(const std::string& path, std::string* out) {
  out->clear();
  const std::wstring wide = WidePath(path);
  HANDLE opened = INVALID_HANDLE_VALUE;
  // Others may go on reading, writing, renaming or deleting the file: what
  // was there when it was opened is read.
  RetryWhileShared([&] {
    opened = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return opened != INVALID_HANDLE_VALUE;
  });
  Handle file(opened);
  if (!file.Valid()) return false;
  LARGE_INTEGER size{};
  // Room for the file as it is now (up to 1 GiB at once; a larger file
  // grows the text as it is read).
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart <= (1ll << 30)) {
    out->reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      out->clear();
      return false;
    }
    if (n == 0) break;
    out->append(buffer, n);
  }
  return true;
}

bool ReplaceAtomically(const std::string& path, std::string_view bytes) {
  const std::string temporary = TemporaryNameFor(path);
  const std::wstring wideTemporary = WidePath(temporary);
  if (!ReplaceStepAllowed(ReplaceStep::kCreateTemporary)) return false;
  Handle file(::CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  auto fail = [&] {
    file.Close();
    ::DeleteFileW(wideTemporary.c_str());
    return false;
  };
  if (!ReplaceStepAllowed(ReplaceStep::kWrite) || !WriteAll(file.get(), bytes)) return fail();
  if (!ReplaceStepAllowed(ReplaceStep::kSyncFile) || !::FlushFileBuffers(file.get())) return fail();
  if (!file.Close()) return fail();
  // The rename is written through to the disk before MoveFileEx returns, so
  // there is no directory to flush afterwards.
  const std::wstring widePath = WidePath(path);
  if (!ReplaceStepAllowed(ReplaceStep::kRename) ||
      !RetryWhileShared([&] {
        return ::MoveFileExW(wideTemporary.c_str(), widePath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }, true)) {
    ::DeleteFileW(wideTemporary.c_str());
    return false;
  }
  return ReplaceStepAllowed(ReplaceStep::kSyncDirectory);
}

bool CreateDirectories(const std::string& path) {
  const std::wstring wide = WidePath(path);
  auto isDirectory = [](const std::wstring& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (wide.empty()) return false;
  // Each parent in turn, from the first one below a drive or share root.
  for (std::size_t at = wide.find_first_of(L"\\/", 1); at != std::wstring::npos;
       at = wide.find_first_of(L"\\/", at + 1)) {
    const std::wstring parent = wide.substr(0, at);
    if (parent.empty() || parent.back() == L':' || parent.back() == L'\\' || parent.back() == L'/') {
      continue;
    }
    if (!isDirectory(parent)) ::CreateDirectoryW(parent.c_str(), nullptr);
  }
  if (!isDirectory(wide)) ::CreateDirectoryW(wide.c_str(), nullptr);
  return isDirectory(wide);
}

}  // namespace platform::file
