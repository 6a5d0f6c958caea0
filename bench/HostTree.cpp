/*
 * Builds a disposable directory tree that child processes can run in, then has the probe register
 * the component modules in it. root_ and failed_ carry the state between calls: a finished tree is
 * reused whatever options come later, and a failed attempt is not retried. Root-based paths and
 * Environment() are meaningful only after Prepare has returned true.
 */
#include "bench/HostTree.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/ChildProcess.h"
#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace bench {

namespace fs = std::filesystem;

bool HostTree::Prepare(benchmark::State& state, const HostTreeOptions& options) {
  if (failed_) {
    state.SkipWithError("the host tree could not be prepared");
    return false;
  }
  if (!root_.empty()) return true;
  // Set before any work and cleared only at the end, so every early return leaves it set and a
  // half-built root_ is not taken for a finished tree.
  failed_ = true;
  std::string pattern = (fs::temp_directory_path() / "integration-bench-tree-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot make a host tree");
    return false;
  }
  root_ = pattern;
  // Registered as soon as the directory exists, so a tree that fails later is removed too; this
  // object must live until then.
  AtTearDown([this] { Remove(); });
  std::error_code ec;
  for (const char* dir : {"/bin", "/Integrations", "/Registry", "/Security"}) {
    fs::create_directories(root_ + dir, ec);
  }
  std::vector<std::string> modules{ModuleDirectory() + "/text_scanner.so"};
  // Stops at the first error, since a later successful copy would clear ec. With 10 integrations,
  // modules ends with 11 paths.
  for (int n = 0; n < options.integrations && !ec; ++n) {
    modules.push_back(root_ + "/Integrations/" + bench_integration::ModuleFileName(n));
    fs::copy_file(ModuleDirectory() + "/" + bench_integration::kModuleFileName, modules.back(), ec);
  }
  const std::string updater = platform::path::ExecutableFileName("UpdateIntegrationGUIDs");
  if (!ec) fs::copy_file(BinaryDirectory() + "/" + updater, root_ + "/Integrations/" + updater, ec);
  if (!ec && options.hostProgram) {
    const std::string host = platform::path::ExecutableFileName("integration-host");
    fs::copy_file(BinaryDirectory() + "/" + host, root_ + "/bin/" + host, ec);
  }
  const std::string settings = options.enhancedSecurity ? "[EnhancedSecurity]\nEnabled=1\nMode=2\n"
                                                     : "[EnhancedSecurity]\nEnabled=0\nMode=2\n";
  if (ec || !platform::file::ReplaceAtomically(root_ + "/Security/EnhancedSecurity.ini", settings) ||
      (!options.configuration.empty() &&
       !platform::file::ReplaceAtomically(ConfigurationPath(), options.configuration))) {
    state.SkipWithError("cannot prepare a host tree");
    return false;
  }
  std::vector<std::string> arguments{"register", root_};
  arguments.insert(arguments.end(), modules.begin(), modules.end());
  // No environment is passed: the probe derives its registry from root_.
  const ChildRun registration = RunChild(ProbePath(), arguments);
  if (!registration.ran) {
    static std::string error;
    error = "cannot register the tree's components: " + registration.log;
    state.SkipWithError(error.c_str());
    return false;
  }
  failed_ = false;
  return true;
}

// Clearing root_ makes a second call harmless.
void HostTree::Remove() {
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
  root_.clear();
}

std::map<std::string, std::string> HostTree::Environment() const {
  return {{"INTEGRATIONS_COM_REGISTRY", root_ + "/Registry"},
          {"ORQEXTAPP_SETTINGS", root_ + "/Security/EnhancedSecurity.ini"}};
}

std::string HostTree::ProbePath() const { return BinaryDirectory() + "/integration-bench-probe"; }

}  // namespace bench
