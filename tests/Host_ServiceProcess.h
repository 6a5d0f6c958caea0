#pragma once

// What the host service's tests do to the service process and its files the
// way each system does it (Host_ServiceProcess_posix.cpp,
// Host_ServiceProcess_windows.cpp).

#include <cstdint>
#include <optional>
#include <string>

namespace host_service_testing {

// Whether the process `pid` (as the service reports it) still runs.
bool ProcessRuns(const std::string& pid);

// Asks the service to stop as an operator does: SIGTERM on POSIX, the
// service's stop event on Windows. False when the request could not be made.
bool RequestStop(const std::string& pid);

// Whether the file `path` belongs to this user and only its owner may read
// or write it (mode 0600; on Windows a DACL that names the owner alone).
bool IsOwnerOnly(const std::string& path);

// Holds the SQLite database `path` locked against every other connection for
// `seconds`, then releases it. True when the lock was held.
bool HoldDatabaseLocked(const std::string& path, int seconds, std::string* failure);

// The loopback port behind the local endpoint `path` where the endpoint is
// one (Windows: the port its file names); nullopt where it is a Unix socket,
// whose peers the system itself tells apart.
std::optional<std::uint16_t> LocalEndpointPort(const std::string& path);

}  // namespace host_service_testing
