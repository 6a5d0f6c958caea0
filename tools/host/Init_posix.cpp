#include "tools/host/InitSystem.h"

#include <optional>
#include <string>

#include "platform/environment/Environment.h"
#include "platform/path/Path.h"

namespace host::init {

// Shared objects find their libraries through their run paths.
const bool kUpdaterNeedsRuntimeBeside = false;

const bool kInstallsBashCompletion = true;

std::string UserCompletionDirectory() {
  const auto named = [](const char* variable) {
    const std::optional<std::string> value = platform::environment::Find(variable);
    return value && !value->empty() && value->front() == '/' ? *value : std::string();
  };
  if (const std::string own = named("BASH_COMPLETION_USER_DIR"); !own.empty()) {
    return platform::path::Join(own, "completions");
  }
  std::string data = named("XDG_DATA_HOME");
  if (data.empty()) {
    const std::string home = named("HOME");
    if (home.empty()) return {};
    data = platform::path::Join(home, ".local/share");
  }
  return platform::path::Join(data, "bash-completion/completions");
}

std::string CompletionScriptInSources() {
#ifdef INTEGRATION_HOST_COMPLETION_SOURCE
  return INTEGRATION_HOST_COMPLETION_SOURCE;
#else
  return {};
#endif
}

}  // namespace host::init
