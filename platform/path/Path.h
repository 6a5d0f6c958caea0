#pragma once

// Paths and the host executable's location. The separator is the platform's
// ("\\" on Windows, "/" elsewhere); executables carry the platform's suffix
// (".exe" on Windows, none elsewhere).

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform::path {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr char kSeparator = '/';
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The full path of the executable that started the process (not of a library
// within it), from /proc/self/exe (GetModuleFileName on Windows, where a path
// of 260 characters or more cannot be obtained), or the path that
// SetHostExecutablePath set. Empty when it cannot be obtained.
PLATFORM_API std::string HostExecutablePath();

// Replaces the host executable path for this process: a host option for a
// host whose tree (the directory above its executable's, which holds
// Integrations/) is elsewhere than its program, such as integration-host
// --root, and the way tests place a host in a temporary directory. Call it
// before the first use of the library. An empty path restores the real one.
PLATFORM_API void SetHostExecutablePath(std::string path);

// The path cut just after its last separator, or the whole path when it holds
// none. "/a/b/host" gives "/a/b/".
PLATFORM_API std::string CutAfterLastSeparator(std::string_view path);

// `directory`, one separator and `name`; no separator is doubled.
PLATFORM_API std::string Join(std::string_view directory, std::string_view name);

// The program file name for a tool: its base name and the platform suffix.
PLATFORM_API std::string ExecutableFileName(std::string_view baseName);

// The last part of `path`: what follows its last separator ("/a/b.so" gives
// "b.so"), or the whole path when it holds none.
PLATFORM_API std::string FileNamePart(std::string_view path);

// `path` made absolute, with "." and ".." resolved and symbolic links
// followed as far as the path exists (the rest appended as written), so that
// two names of one file compare equal. `path` itself when it cannot be
// resolved.
PLATFORM_API std::string CanonicalPath(const std::string& path);

}  // namespace platform::path
