// The anchor of a command sent to a running service: a fresh process,
// linked with the same libraries as integration-host (so that the system's
// loader does the same work at its start) but calling none of them, that
// sends the command the host's client sends, with plain sockets, and prints
// what the reply carries.
//
//   integration-bench-client-by-hand SOCKET WORD...
//
// It connects to SOCKET, posts {"args":[WORD...],"deferSave":false,
// "cwd":...,"line":0} to /api/v1/commands, reads the reply until the service
// closes, writes the reply's "out" text to standard output and its "err"
// text to standard error, and exits with the reply's "exitCode". Exit code
// 1 when the service cannot be reached or the reply is not one of those.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The text of the JSON string member `name` of `body`, unescaped; false
// when there is none.
bool Member(std::string_view body, std::string_view name, std::string* text) {
  const std::string key = "\"" + std::string(name) + "\":";
  std::size_t at = body.find(key);
  if (at == std::string_view::npos) return false;
  at += key.size();
  if (at >= body.size() || body[at] != '"') return false;
  text->clear();
  for (++at; at < body.size(); ++at) {
    const char c = body[at];
    if (c == '"') return true;
    if (c != '\\') {
      *text += c;
      continue;
    }
    if (++at >= body.size()) return false;
    switch (body[at]) {
      case 'n': *text += '\n'; break;
      case 'r': *text += '\r'; break;
      case 't': *text += '\t'; break;
      case 'b': *text += '\b'; break;
      case 'f': *text += '\f'; break;
      case 'u': {
        if (at + 4 >= body.size()) return false;
        const unsigned long code = std::strtoul(std::string(body.substr(at + 1, 4)).c_str(), nullptr, 16);
        if (code >= 0x80) return false;  // the commands' texts here are ASCII
        *text += static_cast<char>(code);
        at += 4;
        break;
      }
      default: *text += body[at]; break;
    }
  }
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: integration-bench-client-by-hand SOCKET WORD...\n");
    return 2;
  }
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 1;
  std::string body = "{\"args\":[";
  for (int i = 2; i < argc; ++i) {
    if (i > 2) body += ',';
    AppendQuoted(body, argv[i]);
  }
  body += "],\"deferSave\":false,\"cwd\":";
  AppendQuoted(body, cwd);
  body += ",\"line\":0}";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string_view path = argv[1];
  if (path.size() >= sizeof address.sun_path) return 1;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "cannot connect to %s\n", argv[1]);
    return 1;
  }
  const std::string request =
      "POST /api/v1/commands HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (!WriteAll(fd, request)) return 1;
  std::string reply;
  char buffer[1 << 16];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);

  const std::size_t head = reply.find("\r\n\r\n");
  if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || head == std::string::npos) {
    std::fprintf(stderr, "the service refused the command\n");
    return 1;
  }
  const std::string_view json = std::string_view(reply).substr(head + 4);
  std::string out;
  std::string err;
  const std::size_t code = json.find("\"exitCode\":");
  if (code == std::string_view::npos || !Member(json, "out", &out) || !Member(json, "err", &err)) {
    std::fprintf(stderr, "the reply carries no command's output\n");
    return 1;
  }
  if (!WriteAll(1, out) || !WriteAll(2, err)) return 1;
  return std::atoi(std::string(json.substr(code + 11, 12)).c_str());
}
