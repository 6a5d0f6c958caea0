#pragma once

// What `integration-host init` asks of the system (Init_posix.cpp,
// Init_windows.cpp).

#include <string>

namespace host::init {

// Whether the catalogue updater loads the platform runtime from its own
// directory (Windows DLLs), so that the runtime is placed beside it.
extern const bool kUpdaterNeedsRuntimeBeside;

// Whether this system's shell completes the host's commands with the bash
// completion script.
extern const bool kInstallsBashCompletion;

// Where bash-completion looks for this user's completions:
// $BASH_COMPLETION_USER_DIR/completions, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/bash-completion/completions; empty
// without a home directory.
std::string UserCompletionDirectory();

// The completion script in the sources this program was built from, for a
// program run from its build directory; empty when there is none.
std::string CompletionScriptInSources();

}  // namespace host::init
