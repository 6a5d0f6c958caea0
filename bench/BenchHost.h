#pragma once

// A host installation in a temporary directory for the benchmarks, laid out
// as a real one:
//   <root>/bin/host            the host executable path
//   <root>/Integrations/       the integration directory, with the updater
//   <root>/Registry/           the class registry (INTEGRATIONS_COM_REGISTRY)
//   <root>/Security/EnhancedSecurity.ini   (ORQEXTAPP_SETTINGS), security off
// The destructor restores the environment and removes the tree. Message
// boxes are counted instead of shown, so that a benchmark can refuse a run
// that went down an error path.

#include <cstdint>
#include <string>

#include "platform/ui/MessageBox.h"

namespace bench {

class BenchHost final {
 public:
  BenchHost();
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  const std::string& Root() const { return root_; }
  std::string IntegrationDirectory() const { return root_ + "/bin/../Integrations"; }
  std::string RegistryDirectory() const { return root_ + "/Registry"; }

  // Registers a module of the build in place; false on failure.
  bool RegisterBuiltModule(const std::string& moduleFileName);
  // Copies the benchmark integration into the integration directory as copy
  // `number` and registers the copy. Returns its path, empty on failure.
  std::string InstallBenchIntegration(int number);
  // Copies the catalogue updater of the build into the integration
  // directory.
  bool InstallUpdater();
  // Writes a file below the root (relative path), creating directories.
  bool WriteFile(const std::string& relativePath, const std::string& bytes) const;

  // Message boxes shown since the host was made or since the last call.
  std::uint64_t TakeMessageBoxCount();
  // The text of the last message box, for error reports.
  const std::string& LastMessage() const { return lastMessage_; }

 private:
  std::string root_;
  std::string savedRegistry_;
  bool hadRegistry_ = false;
  std::string savedSettings_;
  bool hadSettings_ = false;
  std::uint64_t boxes_ = 0;
  std::string lastMessage_;
  platform::ui::MessageBoxHandler previousHandler_;
};

// Where the build put component modules and executables.
std::string ModuleDirectory();
std::string BinaryDirectory();

// Peak resident memory of this process so far (VmHWM), in bytes; 0 when it
// cannot be read.
std::uint64_t PeakResidentBytes();

}  // namespace bench
