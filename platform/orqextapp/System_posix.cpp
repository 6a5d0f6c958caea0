/*
 * Answers who runs the process and on which machine through POSIX calls, with a fallback text in
 * place of an error.
 */
#include "platform/orqextapp/System.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace platform::orqextapp {

std::string OperatingSystemUser() {
  const uid_t uid = ::getuid();
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; the lookup then starts with 16384 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // Six doublings take 16384 bytes to the 1 MiB bound, where even ERANGE ends the loop.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    break;
  }
  if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return fmt::format("uid {}", static_cast<unsigned long>(uid));
}

std::string HostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "unknown";
  buffer.back() = '\0';
  return buffer.data();
}

std::int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace platform::orqextapp
