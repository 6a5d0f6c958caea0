#pragma once

// Internal to the path service: the host executable's path as the operating
// system tells it, defined by the backend's twin.

#include <string>

namespace platform::path {

// The full path of the process's executable; empty when it cannot be
// obtained.
std::string ReadExecutablePath();

}  // namespace platform::path
