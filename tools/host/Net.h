#pragma once

// The host service's sockets: a Unix domain socket in the host tree and a
// loopback TCP port, blocking descriptors with bounded waits, and the few
// process services the service needs (an exclusive lock file, signals,
// detaching). Every descriptor is close-on-exec.

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::net {

// An owned descriptor, closed once.
class Socket final {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool IsValid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
};

// Listens on the Unix domain socket `path` (a stale socket file there is
// replaced: the caller holds the tree's service lock), mode 0600. On failure
// returns an invalid socket and sets `*error`.
Socket ListenUnix(const std::string& path, std::string* error);

// Listens on 127.0.0.1:`port` (0 picks a free port) and never on another
// address. `*boundPort` receives the port.
Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort, std::string* error);

// Waits up to `timeoutMs` for a connection; invalid on timeout or failure.
Socket Accept(const Socket& listener, int timeoutMs);

// The user id of the peer of a Unix domain socket connection, or -1.
long PeerUserId(const Socket& connection);
long OwnUserId();

// Connects to the Unix domain socket `path`; invalid when nothing listens.
Socket ConnectUnix(const std::string& path);
Socket ConnectLoopback(std::uint16_t port);

// Sets how long one read or write may block before it fails.
void SetTimeouts(const Socket& socket, int readMs, int writeMs);

// Reads what is there (at most `size`), 0 at the end, -1 on failure or timeout.
std::ptrdiff_t Read(const Socket& socket, char* buffer, std::size_t size);
// Writes all of `data`; false on failure (the peer gone, a timeout).
bool WriteAll(const Socket& socket, const std::string& data);

// An exclusive lock on a file held while the returned descriptor lives. When
// another process holds it, returns invalid and sets `*holder` to what that
// process wrote into the file (its process id).
Socket LockFile(const std::string& path, std::string* holder, std::string* error);
// Replaces the locked file's content.
bool WriteLocked(const Socket& lock, const std::string& content);

// Creates `path` as an owner-only file holding `content`, or, when it exists,
// reads it; refuses a file that others may read or that another user owns.
bool ReadOrCreateSecret(const std::string& path, const std::string& content, std::string* value,
                        std::string* error);
// `bytes` random bytes from the kernel, as hex.
std::string RandomHex(std::size_t bytes);

// Creates a directory only its owner may enter (no error when it exists and
// is such a directory owned by this user).
bool MakePrivateDirectory(const std::string& path, std::string* error);

// Blocks SIGTERM, SIGINT and SIGPIPE in this thread (call before starting
// threads, which inherit the mask), then `WaitForStopSignal` returns the
// number of the first stop signal, or 0 when `wakeup` was written to.
void BlockStopSignals();
int WaitForStopSignal(const Socket& wakeup);
// A pair of connected descriptors: [0] to wait on, [1] to write a byte to.
bool MakeWakeup(Socket* readEnd, Socket* writeEnd);

// Forks into the background: the parent waits until the child writes its
// ready line to the returned socket and returns that line, or empty when
// the child ended first. In the child returns with `*isChild` true and the
// socket to write the ready line to; standard input becomes the null device
// and both outputs go to `logPath`.
Socket Detach(const std::string& logPath, bool* isChild, std::string* readyLine);

long ProcessId();
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

}  // namespace host::net
