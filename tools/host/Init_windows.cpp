#include "tools/host/InitSystem.h"

#include <string>

namespace host::init {

// A program loads the DLLs it links from its own directory first.
const bool kUpdaterNeedsRuntimeBeside = true;

// Windows shells have no bash completion.
const bool kInstallsBashCompletion = false;

std::string UserCompletionDirectory() { return {}; }

std::string CompletionScriptInSources() { return {}; }

}  // namespace host::init
