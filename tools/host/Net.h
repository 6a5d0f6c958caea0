#pragma once

// The host service's sockets: the local endpoint in the host tree (only the
// service's own user can use it) and a loopback TCP port, blocking sockets
// with bounded waits, and the few process services the service needs (an
// exclusive lock file, stop requests, detaching). No descriptor or handle is
// inherited by a child.
//
// The local endpoint is a Unix domain socket on POSIX (Net_posix.cpp). On
// Windows (Net_windows.cpp) it is a loopback TCP port named, with a secret
// fresh for every start, in an owner-only file at the endpoint's path; a
// connection counts as the owner's only once it has presented that secret.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::net {

// An owned descriptor (on Windows a socket, or a file or pipe handle), closed
// once.
class Socket final {
 public:
  using Native = std::intptr_t;
  // What a handle is, where the system closes and reads each kind its own way.
  enum class Kind { kSocket, kHandle };

  Socket() = default;
  explicit Socket(Native handle, Kind kind = Kind::kSocket)
      : handle_(handle), kind_(kind) {}
  Socket(Socket&& other) noexcept : handle_(other.handle_), kind_(other.kind_) {
    other.handle_ = -1;
  }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      kind_ = other.kind_;
      other.handle_ = -1;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  bool IsValid() const { return handle_ != -1; }
  Native Handle() const { return handle_; }
  Kind HandleKind() const { return kind_; }
  void Close();

 private:
  Native handle_ = -1;
  Kind kind_ = Kind::kSocket;
};

// Listens on the local endpoint `path`; on POSIX a Unix domain socket of
// mode 0600. A stale endpoint there is replaced (the caller holds the tree's
// service lock), but not one on which a process listens, nor anything that
// is not this user's socket. On failure returns an invalid socket and sets
// `*error`.
Socket ListenLocal(const std::string& path, std::string* error);

// Listens on 127.0.0.1:`port` (0 picks a free port) and never on another
// address. `*boundPort` receives the port.
Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort, std::string* error);

// Waits up to `timeoutMs` for a connection; invalid on timeout or failure.
Socket Accept(const Socket& listener, int timeoutMs);

// Whether the peer of a connection accepted on the local endpoint runs as
// this process's user: on POSIX the peer's user id; on Windows whether it
// presented the endpoint's secret (read within the connection's timeouts).
bool PeerIsOwnUser(const Socket& connection);

// Connects to the local endpoint `path`; invalid when nothing listens there
// (on Windows also when its file cannot be read).
Socket ConnectLocal(const std::string& path);
Socket ConnectLoopback(std::uint16_t port);

// Sets how long one read or write may block before it fails.
void SetTimeouts(const Socket& socket, int readMs, int writeMs);
void SetReadTimeout(const Socket& socket, int readMs);
// Ends both directions of a connection: a read blocked on it in another
// thread returns at once. The descriptor stays open until its owner closes it.
void Shutdown(const Socket& socket);
// Ends the sending direction and reads what the peer still sends, for at
// most `waitMs` and 64 KiB: closing a connection with unread bytes resets it,
// which can make the peer lose the reply it was sent.
void FinishSending(const Socket& socket, int waitMs);

// Reads what is there (at most `size`), 0 at the end, -1 on failure or timeout.
std::ptrdiff_t Read(const Socket& socket, char* buffer, std::size_t size);
// Writes all of `data`; false on failure (the peer gone, a timeout).
bool WriteAll(const Socket& socket, const std::string& data);

// An exclusive lock on a file held while the returned descriptor lives. When
// another process holds it, returns invalid and sets `*holder` to what that
// process wrote into the file (its process id). The lock cannot be taken
// from under its holder by deleting the file: on POSIX it is held on the
// directory that holds the file (which its holder keeps from being
// replaced with a fresh lock), on Windows the open file cannot be deleted.
Socket LockFile(const std::string& path, std::string* holder, std::string* error);
// Replaces the content of the locked file `path`.
bool WriteLocked(const Socket& lock, const std::string& path, const std::string& content);

// Writes `content` and a line feed to a new owner-only file and puts it in
// the place of `path` (what was there, a file or a link, is replaced, never
// followed or written through).
bool ReplaceSecret(const std::string& path, const std::string& content, std::string* error);
// HMAC-SHA-256 of `data` under `key`, as lower-case hex; empty when the
// system's digest failed.
std::string HmacSha256Hex(std::string_view key, std::string_view data);

// Creates a directory only its owner may enter (no error when it exists and
// is such a directory owned by this user).
bool MakePrivateDirectory(const std::string& path, std::string* error);

// Blocks SIGTERM, SIGINT and SIGPIPE in this thread (call before starting
// threads, which inherit the mask), then `WaitForStopSignal` returns the
// number of the first stop signal, or 0 when `wakeup` was written to.
// On Windows the stop requests are the console's control events (Ctrl+C is
// reported as SIGINT, Ctrl+Break, closing the console, logoff and shutdown
// as SIGTERM) and the event StopEventName() names (as SIGTERM).
void BlockStopSignals();
int WaitForStopSignal(const Socket& wakeup);
// A pair of connected descriptors: [0] to wait on, [1] to write a byte to.
bool MakeWakeup(Socket* readEnd, Socket* writeEnd);

// The name of the named event that stops the service of process `processId`
// on Windows ("Local\\integration-host-stop-PID"); empty on POSIX.
std::string StopEventName(long processId);

// Forks into the background (on Windows: starts this program again, given
// away, with the same command line): the parent waits until the child writes its
// ready line to the returned socket and returns that line, or empty when
// the child ended first. In the child returns with `*isChild` true and the
// socket to write the ready line to; standard input becomes the null device
// and both outputs go to `logPath`.
Socket Detach(const std::string& logPath, bool* isChild, std::string* readyLine);

long ProcessId();
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

}  // namespace host::net
