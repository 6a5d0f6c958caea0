/*
 * Builds a throwaway host installation under the temporary directory and points this process at it
 * through two environment variables, the host executable path and the message box handler. These
 * settings are process-wide, so the constructor keeps the former variables and handler in members
 * for the destructor to put back. In between, the install and write methods fill the tree below
 * root_.
 */
#include "bench/BenchHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "bench/component/BenchIntegration.h"
#include "platform/com/Registry.h"
#include "platform/path/Path.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// `had` tells a variable that was unset from one set to an empty string, which Restore has to
// treat differently.
void SaveAndSet(const char* name, const std::string& value, std::string* saved, bool* had) {
  const char* old = std::getenv(name);
  *had = old != nullptr;
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (old) *saved = old;
  ::setenv(name, value.c_str(), 1);
}

void Restore(const char* name, const std::string& saved, bool had) {
  if (had) {
    ::setenv(name, saved.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

std::string ModuleDirectory() { return INTEGRATIONS_BENCH_MODULE_DIR; }
std::string BinaryDirectory() { return INTEGRATIONS_BENCH_BINARY_DIR; }

BenchHost::BenchHost() {
  std::string pattern = (fs::temp_directory_path() / "integration-bench-XXXXXX").string();
  // mkdtemp fills in the X's in place and returns the same buffer, so the pattern must be writable
  // and root_ takes a copy.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  root_ = made;
  // "/bin" has to exist although no file is put there: IntegrationDirectory() goes through
  // "/bin/..", which does not resolve without it.
  for (const char* dir : {"/bin", "/Integrations", "/Registry", "/Security"}) {
    fs::create_directories(root_ + dir);
  }
  platform::path::SetHostExecutablePath(root_ + "/bin/host");
  SaveAndSet("INTEGRATIONS_COM_REGISTRY", RegistryDirectory(), &savedRegistry_, &hadRegistry_);
  SaveAndSet("ORQEXTAPP_SETTINGS", root_ + "/Security/EnhancedSecurity.ini", &savedSettings_,
             &hadSettings_);
  WriteFile("Security/EnhancedSecurity.ini", "[EnhancedSecurity]\nEnabled=0\nMode=2\n");
  // The handler captures `this`, so it must be replaced before the host is gone.
  previousHandler_ = platform::ui::SetMessageBoxHandler(
      [this](platform::ui::MessageBoxStyle, const std::string& text) {
        ++boxes_;
        lastMessage_ = text;
      });
}

BenchHost::~BenchHost() {
  platform::ui::SetMessageBoxHandler(std::move(previousHandler_));
  platform::path::SetHostExecutablePath({});
  Restore("INTEGRATIONS_COM_REGISTRY", savedRegistry_, hadRegistry_);
  Restore("ORQEXTAPP_SETTINGS", savedSettings_, hadSettings_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

bool BenchHost::RegisterBuiltModule(const std::string& moduleFileName) {
  return SUCCEEDED(platform::com::RegisterModule(ModuleDirectory() + "/" + moduleFileName));
}

std::string BenchHost::InstallBenchIntegration(int number) {
  const std::string target = root_ + "/Integrations/" + bench_integration::ModuleFileName(number);
  std::error_code ec;
  // Each number gives the one built module another file name, and overwriting lets a number be
  // installed again.
  fs::copy_file(ModuleDirectory() + "/" + bench_integration::kModuleFileName, target,
                fs::copy_options::overwrite_existing, ec);
  if (ec || FAILED(platform::com::RegisterModule(target))) return {};
  return target;
}

bool BenchHost::InstallUpdater() {
  const std::string name = platform::path::ExecutableFileName("UpdateIntegrationGUIDs");
  std::error_code ec;
  fs::copy_file(BinaryDirectory() + "/" + name, root_ + "/Integrations/" + name,
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool BenchHost::WriteFile(const std::string& relativePath, const std::string& bytes) const {
  const fs::path path = fs::path(root_) / relativePath;
  std::error_code ec;
  // An error here is not looked at: without the directory the open fails, and the stream's state
  // reports it below.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::uint64_t BenchHost::TakeMessageBoxCount() {
  const std::uint64_t count = boxes_;
  boxes_ = 0;
  return count;
}

std::uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 is a prefix test. The field is in kB, so "VmHWM: 2048 kB" gives
    // 2,097,152.
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::uint64_t kilobytes = 0;
      fields >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

}  // namespace bench
