// The anchors of the component process benchmarks, without any code of the
// library: a bare ping-pong peer and a program that only loads a module.
//
//   integration-bench-peer pingpong REQUEST_BYTES REPLY_BYTES
//       reads REQUEST_BYTES from its standard input, writes REPLY_BYTES to its
//       standard output, again until the input ends
//   integration-bench-peer load MODULE
//       loads MODULE and exits 0 (1 when it cannot be loaded)

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadAll(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, buffer, size);
    if (put <= 0) return false;
    buffer += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "pingpong") == 0) {
    std::vector<char> request(std::strtoul(argv[2], nullptr, 10));
    const std::vector<char> reply(std::strtoul(argv[3], nullptr, 10), 'r');
    while (ReadAll(STDIN_FILENO, request.data(), request.size())) {
      if (!WriteAll(STDOUT_FILENO, reply.data(), reply.size())) return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
    return ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) != nullptr ? 0 : 1;
  }
  return 2;
}
