#pragma once

// Who and where an audit row is written: what the operating system tells
// about the running process.

#include <cstdint>
#include <string>

namespace platform::orqextapp {

// The login name of the process's user, or "uid <n>" when the user database
// has no entry for it.
std::string OperatingSystemUser();

// The machine's host name, or "unknown" when it cannot be read.
std::string HostName();

std::int64_t CurrentProcessId();

}  // namespace platform::orqextapp
