// The start-up anchor: a fresh process that does by hand what a host's start
// cannot avoid, in a prepared host tree: the updater run once, then every
// component of ROOT/Integrations loaded, created and asked for its type
// information and icons, and both its bitmaps loaded.
//
//   integration-bench-by-hand ROOT
//
// ROOT as for integration-bench-probe. Exit code 0 when every step
// succeeded, 1 when one failed, 2 for bad arguments.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/ComponentModules.h"
#include "integration/IIntegration.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/gdi/ModuleResources.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace {

// Runs the updater over the integration directory and drains its output, as
// a host has to. False when it cannot be run or fails.
bool RunUpdater(const std::string& directory) {
  using namespace platform::process;
  Handle readEnd, writeEnd;
  if (!CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd)) return false;
  StartInfo info;
  info.applicationName =
      platform::path::Join(directory, platform::path::ExecutableFileName("UpdateIntegrationGUIDs"));
  info.arguments = {directory};
  info.standardOutput = &writeEnd;
  info.standardError = &writeEnd;
  Process child;
  if (!StartProcess(info, &child)) return false;
  writeEnd.Close();
  std::string output;
  OutputDrain drain{&readEnd, [&output](std::string_view chunk) { output.append(chunk); }};
  if (child.Wait(false, &drain) != WaitResult::kEnded) return false;
  std::uint32_t code = 1;
  return child.ExitCode(&code) && code == 0;
}

// Loads, creates and questions the component of class `clsid` in
// `modulePath`; false when any step fails.
bool QuestionComponent(const std::string& modulePath, const CLSID& clsid) {
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(
      platform::com::FindModuleExport(modulePath, "DllGetClassObject", nullptr));
  if (entry == nullptr) return false;
  platform::com::ComPtr<IClassFactory> factory;
  if (FAILED(entry(clsid, IClassFactory::kIid, factory.OutVoid())) || !factory) {
    return false;
  }
  platform::com::ComPtr<IIntegration> component;
  if (FAILED(factory->CreateInstance(nullptr, IIntegration::kIid, component.OutVoid()))) {
    return false;
  }
  platform::com::Bstr typeInfo, icons;
  if (FAILED(component->GetIntegrationTypeInfo(typeInfo.out())) ||
      FAILED(component->GetIcons(icons.out()))) {
    return false;
  }
  if (typeInfo.ToUtf8().empty() || icons.ToUtf8().empty()) return false;
  const auto small = platform::gdi::LoadBitmapResource(modulePath, 1);
  const auto large = platform::gdi::LoadBitmapResource(modulePath, 2);
  return small.bitmap && large.bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: integration-bench-by-hand ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  platform::path::SetHostExecutablePath(root + "/bin/host");
  ::setenv("INTEGRATIONS_COM_REGISTRY", (root + "/Registry").c_str(), 1);
  const std::string directory = root + "/Integrations";
  if (!RunUpdater(directory)) return 1;
  // The class of each module, as the registry records it (under the path
  // it was registered from).
  std::map<std::string, CLSID> classes;
  for (const auto& record : platform::com::ListClasses()) classes[record.modulePath] = record.clsid;
  for (const std::string& module : bench::ComponentModules(directory)) {
    const auto found = classes.find(module);
    if (found == classes.end() || !QuestionComponent(module, found->second)) {
      std::fprintf(stderr, "cannot question %s\n", module.c_str());
      return 1;
    }
  }
  return 0;
}
