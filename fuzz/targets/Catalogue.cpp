// Discovery on any component catalogue: the input is IntegrationGUIDS.xml
// of a host tree whose registry serves the scripted integrations (a serial
// hotel, a retriever with assembly change, a duplicate type, a duplicate
// base name, a failing type query and a component that throws). Each input
// builds a fresh manager, which discovers and then loads an empty
// configuration.
//
// Whatever the catalogue: discovery returns; every registered proxy has a
// type and a base name, is found under its type and by its base name, and
// no two share either; only discovery's and the proxy's own messages are
// shown.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "fuzz/FuzzIntegrations.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"

namespace {

using fuzz_support::Check;

// Every message discovery or a proxy's construction may show begins so.
constexpr std::string_view kMessageBeginnings[] = {
    "Error discovering integration list: ",
    "Failure creating MSXML2::IXMLDOMDocumentPtr to read file, ",
    "Failure reading file, ",
    "Missing ",
    "COM error processing file, ",
    "CLSIDFromProgId(",
    "IIDFromString(",
    "CoCreateInstance failed for CLSID: ",
    "In CIntegration::GetTypeInfo, GetLastError returned error ",
    "the device is not connected",
    "Integration DLL error: ",
    "Integration dll error, ",
};

bool IsKnownMessage(const std::string& text) {
  for (const std::string_view beginning : kMessageBeginnings) {
    if (text.compare(0, beginning.size(), beginning) == 0) return true;
  }
  // A failing type query shows the component's error text as it stands;
  // the thrower's text is empty.
  return text.empty();
}

void Prepare(fuzz_support::FuzzHost& host) {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  fuzz_support::InstallScriptedIntegrations(host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzHost& host = fuzz_support::FuzzHost::Get();
  Prepare(host);
  host.WriteFile("Integrations/IntegrationGUIDS.xml",
                 std::string_view(reinterpret_cast<const char*>(data), size));
  host.ClearBoxes();

  DestroyIntegrationManagerForTesting();
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  std::list<CIntegration*> integrations;
  manager->GetIntegrationList(integrations);
  std::set<std::string> types;
  std::set<std::string> baseNames;
  for (CIntegration* integration : integrations) {
    Check(integration != nullptr, "a null proxy in the list");
    const std::string type = integration->GetType();
    const std::string baseName = integration->GetBaseName();
    Check(!type.empty() && !baseName.empty(), "a proxy without type or base name");
    Check(manager->FindIntegration(type) == integration, "a proxy not found under its type");
    Check(manager->FindIntegrationByBaseName(baseName) == integration,
          "a proxy not found by its base name");
    Check(types.insert(type).second, "two proxies of one type");
    Check(baseNames.insert(baseName).second, "two proxies with one base name");
  }
  if (std::getenv("FUZZ_VERBOSE") != nullptr) {
    for (CIntegration* integration : integrations) {
      std::fprintf(stderr, "[registered] %s\n", integration->GetType().c_str());
    }
  }
  for (const std::string& text : host.Boxes()) {
    Check(IsKnownMessage(text), "an unexpected message: " + text);
  }
  DestroyIntegrationManagerForTesting();

  static unsigned runs = 0;
  if (++runs % 256 == 0) host.ClearCallRecords();
  return 0;
}
