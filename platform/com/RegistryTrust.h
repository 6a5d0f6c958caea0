#pragma once

// Internal to the platform runtime: whether a registry directory or record
// may be trusted to say which code is loaded. Like an SSH server's strict
// modes: it must be what it claims to be (a directory, a regular file), owned
// by the process's user or the administrator, and writable by nobody else
// (group write only for the process's own primary group).

#include <string>

namespace platform::com::registry_trust {

// Empty when `path` may be trusted; otherwise why not ("can be written by
// others", "is not a regular file", ...).
std::string DistrustOf(const std::string& path, bool directory);

// Writes one line about a refused registry directory or record to standard
// error.
void Report(const std::string& path, const std::string& why);

}  // namespace platform::com::registry_trust
