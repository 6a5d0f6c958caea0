// The configuration load on any Integrations.xml, in a host tree whose
// catalogue registers two scripted integrations: "Plate Hotel" (serial
// ports) and "Labware Retriever" (a connection list and assembly change).
// Each input replaces the file and is read by Cancel (destroy the devices,
// load again); the devices read are saved and the saved file is loaded once
// more. Load may raise platform::com::ComError by design; that ends the
// input.
//
// What must hold: every device registered has a type, an instance name and
// a connection, is found under its instance name and belongs to a registered
// integration of its type; only the load's own messages are shown; the
// saved file has the layout's frame; and the round trip: the devices that
// the load of the saved file yields are exactly the devices that were saved,
// field by field, without a message.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzHost.h"
#include "fuzz/FuzzIntegrations.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "tests/fixtures/DeviceFields.h"

namespace {

using fuzz_support::Check;

// The manager is built afresh after this many inputs, which also frees the
// devices that duplicate instance names displaced (they stay alive until
// then, as the host may hold them).
constexpr int kInputsPerManager = 1000;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool IsLoadMessage(const std::string& text) {
  return EndsWith(text, ".") && (text.find(" for device ") != std::string::npos ||
                                 StartsWith(text, "For the integration named '"));
}


void CheckDevices(CIntegrationManager& manager) {
  std::list<CIntegrationDevice*> devices;
  manager.GetDeviceList(devices);
  for (CIntegrationDevice* device : devices) {
    Check(device != nullptr, "a null device in the list");
    const std::string type = device->GetIntegrationType();
    const std::string instanceName = device->GetInstanceName();
    Check(!type.empty() && !instanceName.empty() && !device->GetConnection().empty(),
          "a device without type, instance name or connection");
    Check(manager.FindIntegrationDevice(instanceName) == device,
          "a device not found under its instance name");
    const CIntegration* integration = manager.FindIntegration(type);
    Check(integration != nullptr, "a device of no registered integration");
    Check(device->GetName() == integration->GetName(), "a device not named after its integration");
  }
}

// Reads the configuration; false when the load raised.
bool LoadAgain(CIntegrationManager& manager) {
  try {
    manager.Cancel();
    return true;
  } catch (const platform::com::ComError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzHost& host = fuzz_support::FuzzHost::Get();
  static int inputs = 0;
  if (inputs == 0) {
    // Each input is saved once; versions of the fuzzer's inputs are no part
    // of what is checked here.
    ::setenv("INTEGRATIONS_CONFIGURATION_HISTORY", "0", 1);
    fuzz_support::InstallScriptedIntegrations(host);
    host.WriteFile("Integrations/IntegrationGUIDS.xml", fuzz_support::UsableCatalogue());
  }
  if (inputs++ % kInputsPerManager == 0) {
    // The manager is built from an empty configuration: a file the scanner
    // cannot read makes the load raise, and out of the manager's
    // construction that reaches GetSingleton's caller.
    host.WriteFile("Integrations/Integrations.xml", "");
    DestroyIntegrationManagerForTesting();
    CIntegrationManager::GetSingleton();
    Check(CIntegrationManager::GetSingleton()->FindIntegration("Plate Hotel") != nullptr &&
              CIntegrationManager::GetSingleton()->FindIntegration("Labware Retriever") != nullptr,
          "the scripted integrations were not discovered");
  }
  CIntegrationManager& manager = *CIntegrationManager::GetSingleton();

  host.WriteFile("Integrations/Integrations.xml",
                 std::string_view(reinterpret_cast<const char*>(data), size));
  host.ClearBoxes();
  if (!LoadAgain(manager)) return 0;
  CheckDevices(manager);
  for (const std::string& text : host.Boxes()) {
    Check(IsLoadMessage(text), "an unexpected message: " + text);
  }

  const std::vector<std::string> before = testing_support::DeviceFields(manager);
  Check(manager.Save(), "the save did not replace the file");
  std::string saved;
  Check(platform::file::ReadBytes(host.IntegrationDirectory() + "/Integrations.xml", &saved),
        "the saved file cannot be read");
  Check(StartsWith(saved, "<Devices>\r\n") && EndsWith(saved, "</Devices>"),
        "the saved file lacks the layout's frame");
  host.ClearBoxes();
  Check(LoadAgain(manager), "the saved file made the load raise");
  CheckDevices(manager);
  Check(host.Boxes().empty(), "the saved file's load showed a message: " +
                                  (host.Boxes().empty() ? std::string() : host.Boxes().front()));
  Check(testing_support::DeviceFields(manager) == before,
        "the saved file loads other devices than were saved");

  if (inputs % 256 == 0) host.ClearCallRecords();
  return 0;
}
