// The host service's sockets and process services over Winsock 2 and Win32.
//
// The local endpoint: the system's AF_UNIX sockets are not available
// everywhere this backend runs (wine refuses the address family), so the
// endpoint is a loopback TCP port. Any local user can connect to a loopback
// port, so the port alone proves nothing: the service writes the port and
// two secrets of 32 random bytes, fresh for every start, into an owner-only
// file at the endpoint's path. A connection is the owner's only when its
// first line is the client's secret; the service then answers with its own,
// which the client checks before it sends anything else, so that a process
// that took over the port of a service that has ended (its file still
// there) learns nothing of what the client meant to send. Reading the file
// takes what the owner-only socket file takes on POSIX: being this user (or
// an administrator). Owner-only is a DACL of this user alone
// (platform/file/OwnerOnly_windows.h).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file/OwnerOnly_windows.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "platform/random/Random.h"
#include "platform/text/Text.h"
#include "tools/host/Http.h"
#include "tools/host/Net.h"

namespace host::net {

using platform::file::CurrentUserSid;
using OwnerOnly = platform::file::OwnerOnlySecurity;

// A file or directory of the host service is owner-only when nobody but its
// owner may read it; the machine's system account and administrators, who can
// read every file anyway, aside.
static bool IsOwnerOnly(HANDLE handle) {
  constexpr platform::file::OwnerOnlyRule kNobodyElseReads{
      GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | MAXIMUM_ALLOWED, true, false};
  return platform::file::IsOwnerOnly(handle, kNobodyElseReads);
}

namespace {

// Set in the environment of the background copy of the service only.
constexpr wchar_t kDetachedVariable[] = L"INTEGRATION_HOST_DETACHED_SERVICE";
constexpr std::size_t kSecretBytes = 32;

std::wstring Wide(const std::string& text) {
  const std::u16string wide = platform::text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::string Reason(const std::string& what) { return what + ": " + SystemMessage(::GetLastError()); }
std::string SocketReason(const std::string& what) {
  return what + ": " + SystemMessage(static_cast<DWORD>(::WSAGetLastError()));
}

SOCKET AsSocket(const Socket& socket) { return static_cast<SOCKET>(socket.Handle()); }
HANDLE AsHandle(const Socket& socket) { return reinterpret_cast<HANDLE>(socket.Handle()); }
Socket FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE || handle == nullptr
             ? Socket()
             : Socket(reinterpret_cast<Socket::Native>(handle), Socket::Kind::kHandle);
}

// Winsock is started once per process, before the first socket.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A socket that no child inherits.
Socket NewTcpSocket() {
  if (!StartWinsock()) return Socket();
  const SOCKET created = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                      WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
  if (created == INVALID_SOCKET) return Socket();
  return Socket(static_cast<Socket::Native>(created));
}

// Writes `content` whole into a new owner-only file `temporary`; false with
// the reason when it cannot.
bool WriteNewOwnerOnlyFile(const std::string& temporary, const std::string& content,
                           std::string* error) {
  OwnerOnly security;
  if (!security.Ok()) {
    *error = "cannot make an owner-only security descriptor";
    return false;
  }
  const std::wstring wide = Wide(temporary);
  ::DeleteFileW(wide.c_str());
  Socket file = FromHandle(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, security.Attributes(),
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    *error = Reason("cannot create " + temporary);
    return false;
  }
  DWORD wrote = 0;
  if (!::WriteFile(AsHandle(file), content.data(), static_cast<DWORD>(content.size()), &wrote,
                   nullptr) ||
      wrote != content.size() || !::FlushFileBuffers(AsHandle(file))) {
    *error = Reason("cannot write " + temporary);
    file.Close();
    ::DeleteFileW(wide.c_str());
    return false;
  }
  return true;
}

// What this process's local endpoint expects a connection to present, and
// what it answers when it did.
std::mutex g_secretMutex;
std::string g_clientSecret;
std::string g_serviceSecret;

// The stop requests: the console's control events and the named event.
std::atomic<int> g_stopSignal{0};
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: g_stopSignal = SIGINT; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: g_stopSignal = SIGTERM; break;
    default: return FALSE;
  }
  if (g_stopEvent != nullptr) ::SetEvent(g_stopEvent);
  return TRUE;
}

bool ReadLine(HANDLE handle, std::string* line) {
  char c;
  DWORD got = 0;
  while (line->size() < 4096) {
    if (!::ReadFile(handle, &c, 1, &got, nullptr) || got == 0) return !line->empty();
    if (c == '\n') return true;
    *line += c;
  }
  return true;
}

}  // namespace

void Socket::Close() {
  if (handle_ != -1) {
    if (kind_ == Kind::kSocket) {
      ::closesocket(static_cast<SOCKET>(handle_));
    } else {
      ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
  }
  handle_ = -1;
}

Socket ListenLocal(const std::string& path, std::string* error) {
  std::uint16_t port = 0;
  Socket listener = ListenLoopback(0, &port, error);
  if (!listener.IsValid()) return Socket();
  const std::string clientSecret = platform::random::Hex(kSecretBytes);
  const std::string serviceSecret = platform::random::Hex(kSecretBytes);
  if (clientSecret.empty() || serviceSecret.empty()) {
    *error = "the system gave no random bytes for the local endpoint";
    return Socket();
  }
  // The endpoint file appears whole: written beside it, then moved over a
  // stale one (the caller holds the service lock).
  const std::string temporary = path + ".new-" + std::to_string(ProcessId());
  if (!WriteNewOwnerOnlyFile(temporary,
                             "127.0.0.1:" + std::to_string(port) + " " + clientSecret + " " +
                                 serviceSecret + "\n",
                             error)) {
    return Socket();
  }
  if (!::MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = Reason("cannot create " + path);
    ::DeleteFileW(Wide(temporary).c_str());
    return Socket();
  }
  std::lock_guard<std::mutex> lock(g_secretMutex);
  g_clientSecret = clientSecret;
  g_serviceSecret = serviceSecret;
  return listener;
}

Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort, std::string* error) {
  Socket listener = NewTcpSocket();
  if (!listener.IsValid()) {
    *error = SocketReason("cannot create a TCP socket");
    return Socket();
  }
  // Exclusive: no other socket may bind the same port over this one.
  const BOOL yes = TRUE;
  ::setsockopt(AsSocket(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(AsSocket(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(AsSocket(listener), 64) != 0) {
    *error = SocketReason("cannot listen on 127.0.0.1:" + std::to_string(port));
    return Socket();
  }
  int length = sizeof address;
  ::getsockname(AsSocket(listener), reinterpret_cast<sockaddr*>(&address), &length);
  *boundPort = ntohs(address.sin_port);
  return listener;
}

Socket Accept(const Socket& listener, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(listener), &readable);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return Socket();
  const SOCKET accepted = ::accept(AsSocket(listener), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return Socket();
  // An accepted socket takes the listener's attributes, and the listener is
  // not inheritable; the handle flag is cleared all the same.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return Socket(static_cast<Socket::Native>(accepted));
}

namespace {

// Reads exactly `size` bytes; false when the peer ends or times out first.
bool ReadExactly(const Socket& socket, std::size_t size, std::string* text) {
  char buffer[128];
  text->clear();
  while (text->size() < size) {
    const std::size_t want = std::min(sizeof buffer, size - text->size());
    const std::ptrdiff_t got = Read(socket, buffer, want);
    if (got <= 0) return false;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Whether `line` is `secret` followed by a line feed, compared in time that
// does not depend on where they differ.
bool IsSecretLine(const std::string& line, const std::string& secret) {
  return line.size() == secret.size() + 1 && line.back() == '\n' &&
         http::SecretsEqual(std::string_view(line).substr(0, secret.size()), secret);
}

}  // namespace

bool PeerIsOwnUser(const Socket& connection) {
  std::string expected, answer;
  {
    std::lock_guard<std::mutex> lock(g_secretMutex);
    expected = g_clientSecret;
    answer = g_serviceSecret;
  }
  if (expected.empty()) return false;
  // Exactly the secret's line is read, so that the request behind it stays
  // in the socket for the HTTP reader.
  std::string presented;
  if (!ReadExactly(connection, expected.size() + 1, &presented) ||
      !IsSecretLine(presented, expected)) {
    return false;
  }
  return WriteAll(connection, answer + "\n");
}

Socket ConnectLocal(const std::string& path) {
  Socket file = FromHandle(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return Socket();
  char buffer[512];
  DWORD got = 0;
  if (!::ReadFile(AsHandle(file), buffer, sizeof buffer - 1, &got, nullptr)) return Socket();
  file.Close();
  const std::string content(buffer, got);
  unsigned port = 0;
  char clientSecret[128] = {};
  char serviceSecret[128] = {};
  if (std::sscanf(content.c_str(), "127.0.0.1:%u %127s %127s", &port, clientSecret,
                  serviceSecret) != 3 ||
      port == 0 || port > 65535) {
    return Socket();
  }
  Socket connection = ConnectLoopback(static_cast<std::uint16_t>(port));
  if (!connection.IsValid()) return Socket();
  // The handshake is bounded; the caller sets the timeouts of what follows.
  SetTimeouts(connection, 10000, 10000);
  std::string answer;
  if (!WriteAll(connection, std::string(clientSecret) + "\n") ||
      !ReadExactly(connection, std::strlen(serviceSecret) + 1, &answer) ||
      !IsSecretLine(answer, serviceSecret)) {
    return Socket();
  }
  SetTimeouts(connection, 0, 0);
  return connection;
}

Socket ConnectLoopback(std::uint16_t port) {
  Socket connection = NewTcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connection.IsValid() ||
      ::connect(AsSocket(connection), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return connection;
}

void SetTimeouts(const Socket& socket, int readMs, int writeMs) {
  const DWORD read = static_cast<DWORD>(readMs);
  const DWORD write = static_cast<DWORD>(writeMs);
  ::setsockopt(AsSocket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read),
               sizeof read);
  ::setsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&write),
               sizeof write);
}

void SetReadTimeout(const Socket& socket, int readMs) {
  const DWORD read = static_cast<DWORD>(readMs);
  ::setsockopt(AsSocket(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read),
               sizeof read);
}

void Shutdown(const Socket& socket) {
  if (socket.HandleKind() == Socket::Kind::kSocket) ::shutdown(AsSocket(socket), SD_BOTH);
}

void FinishSending(const Socket& socket, int waitMs) {
  if (socket.HandleKind() == Socket::Kind::kSocket) ::shutdown(AsSocket(socket), SD_SEND);
  SetReadTimeout(socket, waitMs);
  char discarded[4096];
  for (std::size_t total = 0; total < 64 * 1024;) {
    const std::ptrdiff_t got = Read(socket, discarded, sizeof discarded);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
}

std::ptrdiff_t Read(const Socket& socket, char* buffer, std::size_t size) {
  const int want = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
  if (socket.HandleKind() == Socket::Kind::kHandle) {
    DWORD got = 0;
    if (::ReadFile(AsHandle(socket), buffer, static_cast<DWORD>(want), &got, nullptr)) return got;
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  const int got = ::recv(AsSocket(socket), buffer, want, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

bool WriteAll(const Socket& socket, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t left = data.size() - done;
    const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
    if (socket.HandleKind() == Socket::Kind::kHandle) {
      // The ready line of a background service goes through a pipe.
      DWORD wrote = 0;
      if (!::WriteFile(AsHandle(socket), data.data() + done, static_cast<DWORD>(chunk), &wrote,
                       nullptr) ||
          wrote == 0) {
        return false;
      }
      done += wrote;
      continue;
    }
    const int wrote = ::send(AsSocket(socket), data.data() + done, chunk, 0);
    if (wrote == SOCKET_ERROR || wrote == 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

Socket LockFile(const std::string& path, std::string* holder, std::string* error) {
  OwnerOnly security;
  // Others may open the file to read the holder's process id; only the lock
  // is exclusive. It covers one byte far beyond the content, which stays
  // readable while the lock is held.
  // Without FILE_SHARE_DELETE the file cannot be deleted while it is held,
  // which would let a second service lock a new file of the same name.
  Socket lock = FromHandle(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         security.Attributes(), OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!lock.IsValid()) {
    *error = Reason("cannot open " + path);
    return Socket();
  }
  OVERLAPPED region{};
  region.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(AsHandle(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &region)) {
    char buffer[64] = {};
    DWORD got = 0;
    OVERLAPPED start{};
    const bool read = ::ReadFile(AsHandle(lock), buffer, sizeof buffer - 1, &got, &start) != 0;
    *holder = read && got > 0 ? std::string(buffer, got) : "unknown";
    while (!holder->empty() && (holder->back() == '\n' || holder->back() == '\r' ||
                                holder->back() == ' ')) {
      holder->pop_back();
    }
    return Socket();
  }
  return lock;
}

bool WriteLocked(const Socket& lock, const std::string&, const std::string& content) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(AsHandle(lock), start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(AsHandle(lock))) {
    return false;
  }
  DWORD wrote = 0;
  return ::WriteFile(AsHandle(lock), content.data(), static_cast<DWORD>(content.size()), &wrote,
                     nullptr) &&
         wrote == content.size() && ::FlushFileBuffers(AsHandle(lock));
}

bool ReplaceSecret(const std::string& path, const std::string& content, std::string* error) {
  const std::string temporary = path + ".new-" + std::to_string(ProcessId());
  if (!WriteNewOwnerOnlyFile(temporary, content + "\n", error)) return false;
  if (!::MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = Reason("cannot write " + path);
    ::DeleteFileW(Wide(temporary).c_str());
    return false;
  }
  return true;
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return {};
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  UCHAR digest[32];
  const bool done =
      BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0,
                                        reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                        static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                      static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const UCHAR c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

bool MakePrivateDirectory(const std::string& path, std::string* error) {
  OwnerOnly security;
  const std::wstring wide = Wide(path);
  if (!::CreateDirectoryW(wide.c_str(), security.Attributes()) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = Reason("cannot create " + path);
    return false;
  }
  Socket directory = FromHandle(::CreateFileW(
      wide.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool known =
      directory.IsValid() && ::GetFileInformationByHandle(AsHandle(directory), &information) &&
      ::GetSecurityInfo(AsHandle(directory), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
  const bool ours = known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    owner != nullptr && CurrentUserSid() != nullptr &&
                    ::EqualSid(owner, CurrentUserSid());
  if (descriptor != nullptr) ::LocalFree(descriptor);
  if (!ours) {
    *error = path + " must be a directory owned by this user";
    return false;
  }
  if (!IsOwnerOnly(AsHandle(directory)) &&
      (!security.Ok() ||
       ::SetSecurityInfo(AsHandle(directory), SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, security.Acl(), nullptr) != ERROR_SUCCESS)) {
    *error = "cannot make " + path + " owner-only";
    return false;
  }
  return true;
}

std::string StopEventName(long processId) {
  return "Local\\integration-host-stop-" + std::to_string(processId);
}

void BlockStopSignals() {
  // The event is the service's own: only its user's processes (the same
  // session's namespace and DACL) can set it.
  OwnerOnly security;
  g_stopEvent = ::CreateEventW(security.Attributes(), TRUE, FALSE,
                               Wide(StopEventName(ProcessId())).c_str());
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int WaitForStopSignal(const Socket& wakeup) {
  for (;;) {
    if (g_stopEvent != nullptr) {
      if (::WaitForSingleObject(g_stopEvent, 200) == WAIT_OBJECT_0) {
        const int signal = g_stopSignal.load();
        return signal != 0 ? signal : SIGTERM;
      }
    } else {
      ::Sleep(200);
      if (g_stopSignal != 0) return g_stopSignal;
    }
    DWORD available = 0;
    if (wakeup.IsValid() &&
        ::PeekNamedPipe(AsHandle(wakeup), nullptr, 0, nullptr, &available, nullptr) &&
        available > 0) {
      return 0;
    }
  }
}

bool MakeWakeup(Socket* readEnd, Socket* writeEnd) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return false;
  *readEnd = FromHandle(read);
  *writeEnd = FromHandle(write);
  return true;
}

Socket Detach(const std::string& logPath, bool* isChild, std::string* readyLine) {
  *isChild = false;
  wchar_t marker[8] = {};
  if (::GetEnvironmentVariableW(kDetachedVariable, marker, 8) > 0) {
    // The background copy: its standard input is the starter's pipe for the
    // ready line; the program reads nothing, so input becomes the null device.
    ::SetEnvironmentVariableW(kDetachedVariable, nullptr);
    HANDLE ready = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE),
                      ::GetCurrentProcess(), &ready, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (std::freopen("NUL", "r", stdin) == nullptr) std::fclose(stdin);
    ::SetStdHandle(STD_INPUT_HANDLE, ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, 0, nullptr));
    *isChild = true;
    return FromHandle(ready);
  }
  namespace process = platform::process;
  process::Handle readEnd, writeEnd;
  if (!process::CreatePipe(process::ParentEnd::kRead, &readEnd, &writeEnd)) return Socket();
  OwnerOnly security;
  process::Handle log(reinterpret_cast<process::NativeHandle>(::CreateFileW(
      Wide(logPath).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(), OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!log.IsValid() || log.Native() == reinterpret_cast<process::NativeHandle>(INVALID_HANDLE_VALUE)) {
    return Socket();
  }
  process::StartInfo info;
  info.applicationName = platform::path::HostExecutablePath();
  const wchar_t* line = ::GetCommandLineW();
  info.commandLine = platform::text::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)));
  info.showWindow = false;
  info.standardInput = &writeEnd;
  info.standardOutput = &log;
  info.standardError = &log;
  ::SetEnvironmentVariableW(kDetachedVariable, L"1");
  std::int64_t processId = 0;
  const bool started = process::StartDisowned(info, &processId);
  ::SetEnvironmentVariableW(kDetachedVariable, nullptr);
  writeEnd.Close();
  log.Close();
  if (!started) return Socket();
  std::string text;
  ReadLine(reinterpret_cast<HANDLE>(readEnd.Native()), &text);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  *readyLine = text;
  return Socket();
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string CurrentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(size, buffer.data());
  if (got == 0 || got >= size) return {};
  return platform::text::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), got));
}

bool ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryW(Wide(path).c_str()) != 0;
}

}  // namespace host::net
