/*
 * Backs the host service with POSIX and Linux calls for sockets, locking, files replaced by
 * rename, stop signals and the fork into the background. Socket owns the descriptors, and -1 marks
 * an empty one, which is also what a failed system call returns, so results can be wrapped first
 * and tested with IsValid. A served connection goes from one of the two listeners through Accept
 * to Read and WriteAll, and PeerIsOwnUser asks the kernel who is behind a local one. Detach forks,
 * and a forked child keeps just the calling thread, so it belongs before other threads start;
 * BlockStopSignals must come before WaitForStopSignal.
 */
#include "tools/host/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::net {

namespace {

int Fd(const Socket& socket) { return static_cast<int>(socket.Handle()); }

// Reads errno, so it has to run straight after the failed call, before another one can overwrite
// the cause.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillUnixAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The test is >= because one byte must remain for the terminating zero that memset left: with
  // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

void Socket::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Socket ListenLocal(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!FillUnixAddress(path, &address)) {
    *error = "the socket path " + path + " is longer than a Unix socket address allows";
    return Socket();
  }
  Socket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.IsValid()) {
    *error = Reason("cannot create a Unix socket");
    return Socket();
  }
  struct stat existing{};
  // lstat looks at the name itself, so a symbolic link fails the S_ISSOCK test even when it points
  // to a socket.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) {
      *error = path + " exists and is not a socket of this user: it is left as it is";
      return Socket();
    }
    // A socket file outlives its process, so its existence proves nothing; a successful connect
    // shows a live listener. The probing connection closes again at the end of this condition.
    if (ConnectLocal(path).IsValid()) {
      *error = "a process already listens on " + path;
      return Socket();
    }
  }
  ::unlink(path.c_str());
  // The socket file is created owner-only, never briefly open to others.
  const mode_t previous = ::umask(077);
  const int bound = ::bind(Fd(listener), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  // bind creates the file with 0777 less the umask, here 0700, and chmod brings it to 0600. listen
  // comes last, so clients are refused until the mode is final.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(Fd(listener), 64) != 0) {
    *error = Reason("cannot listen on " + path);
    return Socket();
  }
  return listener;
}

Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort, std::string* error) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.IsValid()) {
    *error = Reason("cannot create a TCP socket");
    return Socket();
  }
  // Lets a restarted service bind its port again while connections of the previous run are still
  // in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(Fd(listener), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Fd(listener), 64) != 0) {
    *error = Reason("cannot listen on 127.0.0.1:" + std::to_string(port));
    return Socket();
  }
  // With port 0 the system chose the number during bind, so it is read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(Fd(listener), reinterpret_cast<sockaddr*>(&address), &length);
  *boundPort = ntohs(address.sin_port);
  return listener;
}

Socket Accept(const Socket& listener, int timeoutMs) {
  pollfd waiting{Fd(listener), POLLIN, 0};
  // Timeout (0) and error (-1, including an interrupting signal) look the same to the caller: an
  // invalid socket.
  if (::poll(&waiting, 1, timeoutMs) <= 0) return Socket();
  return Socket(::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC));
}

bool PeerIsOwnUser(const Socket& connection) {
  // SO_PEERCRED yields the credentials the kernel recorded when the peer connected, so they do not
  // rest on what the peer sends.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(Fd(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

std::string StopEventName(long) { return {}; }

Socket ConnectLocal(const std::string& path) {
  sockaddr_un address;
  if (!FillUnixAddress(path, &address)) return Socket();
  Socket connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.IsValid() ||
      ::connect(Fd(connection), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return connection;
}

Socket ConnectLoopback(std::uint16_t port) {
  Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!connection.IsValid() ||
      ::connect(Fd(connection), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  return connection;
}

void SetTimeouts(const Socket& socket, int readMs, int writeMs) {
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value of
  // 0 switches the timeout off, and the call may then block without limit.
  const timeval read{readMs / 1000, (readMs % 1000) * 1000};
  const timeval write{writeMs / 1000, (writeMs % 1000) * 1000};
  ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
  ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
}

void SetReadTimeout(const Socket& socket, int readMs) {
  const timeval read{readMs / 1000, (readMs % 1000) * 1000};
  ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
}

void Shutdown(const Socket& socket) { ::shutdown(Fd(socket), SHUT_RDWR); }

void FinishSending(const Socket& socket, int waitMs) {
  ::shutdown(Fd(socket), SHUT_WR);
  SetReadTimeout(socket, waitMs);
  char discarded[4096];
  // The total is tested before a read, so the last block can pass 64 KiB by up to 4095 bytes. End
  // of stream, timeout and failure also leave the loop.
  for (std::size_t total = 0; total < 64 * 1024;) {
    const std::ptrdiff_t got = Read(socket, discarded, sizeof discarded);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
}

std::ptrdiff_t Read(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(Fd(socket), buffer, size, 0);
    // A signal that interrupts the wait is no failure, so the read starts over; an expired read
    // timeout comes back as -1.
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool WriteAll(const Socket& socket, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take just part of the data, so the loop continues at done. MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of a SIGPIPE.
    ssize_t wrote = ::send(Fd(socket), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    // The ready line of a background service goes through a pipe.
    if (wrote < 0 && errno == ENOTSOCK) wrote = ::write(Fd(socket), data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

Socket LockFile(const std::string& path, std::string* holder, std::string* error) {
  // The lock is the directory's: deleting the file cannot let a second
  // holder in, and the directory cannot be removed while its holder keeps
  // its files (the socket) in it.
  const std::size_t slash = path.find_last_of('/');
  // "run/lock" gives "run", "/lock" gives "/" and a bare "lock" gives ".".
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Socket lock(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock.IsValid()) {
    *error = Reason("cannot open " + directory);
    return Socket();
  }
  // flock belongs to the open file description, which fork shares: a lock taken before Detach
  // stays held through the child's copy after the parent exits.
  if (::flock(Fd(lock), LOCK_EX | LOCK_NB) != 0) {
    char buffer[64] = {};
    // O_NONBLOCK keeps this open from hanging if the name is a FIFO without a writer. On this path
    // *error stays untouched and *holder is set, which tells a held lock from a directory that
    // could not be opened.
    const Socket file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const ssize_t got = file.IsValid() ? ::pread(Fd(file), buffer, sizeof buffer - 1, 0) : -1;
    *holder = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "unknown";
    while (!holder->empty() && (holder->back() == '\n' || holder->back() == ' ')) holder->pop_back();
    return Socket();
  }
  return lock;
}

// Swapping the file by rename leaves the lock intact because the lock sits on the directory, which
// is why the descriptor is not needed here. Trailing line feeds are dropped since ReplaceSecret
// adds one: "123\n" is passed on as "123".
bool WriteLocked(const Socket&, const std::string& path, const std::string& content) {
  std::string error;
  std::string line = content;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return ReplaceSecret(path, line, &error);
}

bool ReplaceSecret(const std::string& path, const std::string& content, std::string* error) {
  // The temporary file sits beside the target because rename replaces a name atomically just
  // within one file system.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  // O_EXCL demands a new file: if something reappears under this name after the unlink, the open
  // fails rather than writing into it.
  Socket file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.IsValid()) {
    *error = Reason("cannot create " + temporary);
    return false;
  }
  const std::string line = content + "\n";
  // The data is flushed before the rename, so the final name is not switched to content that has
  // yet to reach the disk.
  if (::write(Fd(file), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::fsync(Fd(file)) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Reason("cannot write " + path);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (::HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
             &length) == nullptr) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and the 32-byte digest 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool MakePrivateDirectory(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Reason("cannot create " + path);
    return false;
  }
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    *error = path + " must be a directory owned by this user";
    return false;
  }
  // For an existing directory of mode 0755 the mask leaves 055, so it is tightened to 0700; 0700
  // leaves 0 and needs no change.
  if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    *error = Reason("cannot make " + path + " owner-only");
    return false;
  }
  return true;
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  // Blocked stop signals stay pending instead of ending the process, which lets sigtimedwait
  // collect them. With SIGPIPE blocked, writing to a broken pipe returns an error.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal(const Socket& wakeup) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  for (;;) {
    const timespec tick{0, 200 * 1000 * 1000};
    const int signal = ::sigtimedwait(&set, nullptr, &tick);
    if (signal > 0) return signal;
    pollfd waiting{Fd(wakeup), POLLIN, 0};
    // The pipe is polled without waiting between 200 ms signal waits, so a wakeup is noticed
    // within about that time. Closing the write end counts as well, and the byte is left unread.
    if (::poll(&waiting, 1, 0) > 0) return 0;
  }
}

bool MakeWakeup(Socket* readEnd, Socket* writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *readEnd = Socket(fds[0], Socket::Kind::kHandle);
  *writeEnd = Socket(fds[1], Socket::Kind::kHandle);
  return true;
}

// The background service's log, opened as the token is: never through a
// link, only a regular file of this user that others cannot read; -1 else.
int OpenLog(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO that has no reader fail instead of hang. The checks below use
  // fstat on the descriptor, so they describe the very file that was opened, even if the name
  // changes meanwhile.
  const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW |
                                           O_NONBLOCK, 0600);
  struct stat status{};
  if (log < 0 || ::fstat(log, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    if (log >= 0) ::close(log);
    return -1;
  }
  return log;
}

Socket Detach(const std::string& logPath, bool* isChild, std::string* readyLine) {
  *isChild = false;
  {
    // Refused before anything starts, with the reason as the ready line.
    const int log = OpenLog(logPath);
    if (log < 0) {
      *readyLine = "integration-host: " + logPath +
                   " must be a regular file of this user that only its owner can read or write "
                   "(mode 0600), not a link";
      return Socket();
    }
    ::close(log);
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Socket();
  Socket readEnd(fds[0]);
  Socket writeEnd(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) return Socket();
  if (child == 0) {
    readEnd.Close();
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log = OpenLog(logPath);
    // dup2 clears close-on-exec on the copies, so the standard streams stay open across an exec
    // while the originals are closed below.
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    if (null >= 0) ::close(null);
    if (log >= 0) ::close(log);
    *isChild = true;
    return writeEnd;
  }
  // The parent has to drop its own write end: otherwise the pipe would not report its end when the
  // child dies, and the loop below would wait forever.
  writeEnd.Close();
  std::string line;
  char c;
  while (line.size() < 4096) {
    const ssize_t got = ::read(Fd(readEnd), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  *readyLine = line;
  return Socket();
}

long ProcessId() { return static_cast<long>(::getpid()); }

std::string CurrentDirectory() {
  char buffer[4096];
  // A path that does not fit in the 4096 bytes with its terminator gives an empty string, as other
  // failures do.
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

bool ChangeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace host::net
