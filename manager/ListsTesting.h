#pragma once

// Test support for the host lists and the toolbar image list: a manager in a
// temporary host tree whose integrations are scriptable components, built
// through the proxy's public constructor and registered as discovery
// registers them, and whose devices are added through AddDevice or stored
// under any instance name. Header-only; for tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/gdi/Bitmap.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/BitmapBytes.h"
#include "tests/fixtures/ManagerAccess.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace lists_testing {

// A device with a chosen identity, as the configuration load makes them
// (the load accepts any instance name, underscore or not).
class NamedDevice final : public CIntegrationDevice {
 public:
  NamedDevice(const CIntegration& integration, const std::string& instanceName) {
    SetName(integration.GetName());
    SetInstanceName(instanceName);
    SetIntegrationType(integration.GetType());
  }
};

// A 24-bit bottom-up bitmap file whose pixel at column x, row y (row 0 at
// the top) is colour(x, y).
template <typename Colour>
std::string BitmapFile(int width, int height, Colour colour) {
  return testing_support::AsString(testing_support::TrueColourBitmapFile(width, height, colour));
}

inline std::string SolidBitmapFile(int width, int height, platform::gdi::Rgb colour) {
  return BitmapFile(width, height, [colour](int, int) { return colour; });
}

struct IntegrationSpec {
  std::string type;
  std::string baseName;
  std::string shortName;
  std::string longName;
  // Holds the assembly change interface and answers this to
  // HasSingleDeckLocation.
  bool assemblyChange = false;
  bool singleDeckLocation = true;
  // The large bitmap file beside the component; none when empty.
  std::string largeBitmap = {};
};

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    host_.RegisterModule(scriptable::kModuleFileName);
    manager_ = CIntegrationManager::GetSingleton();
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // Installs a scripted component of that identity (component file
  // "<base name>.so" (".dll" on Windows), small bitmap file beside it, large one when given),
  // constructs its proxy and registers it.
  CIntegration* Install(const IntegrationSpec& wanted) {
    const std::string directory = host_.IntegrationDirectory();
    testing_support::CreateDirectories(directory);
    testing_support::CopyFile(scriptable::ModulePath(),
                              directory + "/" + testing_support::ModuleFile(wanted.baseName),
                              testing_support::CopyMode::kKeepExisting);
    host_.WriteFile("Integrations/" + wanted.baseName + "_small.bmp",
                    SolidBitmapFile(16, 16, platform::gdi::Rgb{0, 0, 0}));
    if (!wanted.largeBitmap.empty()) {
      host_.WriteFile("Integrations/" + wanted.baseName + "_large.bmp", wanted.largeBitmap);
    }
    const std::string progId = "Test." + wanted.baseName;
    scriptable::ScriptedClass& component =
        classes_.emplace_back(scriptable::ScriptedClass::Register(progId));
    component
        .Reply("GetIntegrationTypeInfo",
               "<Type>" + wanted.type + "</Type><BaseName>" + wanted.baseName +
                   "</BaseName><ShortDisplayName>" + wanted.shortName +
                   "</ShortDisplayName><LongDisplayName>" + wanted.longName +
                   "</LongDisplayName><ConnectionType>TCP</ConnectionType>")
        .Reply("GetIcons", "<Small>0</Small><Large>0</Large>")
        .Reply("HasSingleDeckLocation", std::string("<HasSingleDeckLocation>") +
                                            (wanted.singleDeckLocation ? "true" : "false") +
                                            "</HasSingleDeckLocation>");
    bool success = false;
    auto integration =
        std::make_unique<CIntegration>(progId, platform::com::FormatGuid(IIntegration::kIid),
                                       testing_support::ModuleFile(wanted.baseName), success);
    EXPECT_TRUE(success) << wanted.type;
    if (wanted.assemblyChange) {
      EXPECT_TRUE(integration->CreateAssemblyChangeDeviceInterface(
          progId, platform::com::FormatGuid(IAssemblyChange::kIid)));
    }
    CIntegration* registered = integration.release();
    CIntegrationManagerTestAccess::Register(registered);
    return registered;
  }

  // The script of the component installed for `baseName`.
  scriptable::ScriptedClass& Component(const std::string& baseName) {
    for (scriptable::ScriptedClass& component : classes_) {
      if (component.ProgId() == "Test." + baseName) return component;
    }
    ADD_FAILURE() << "no component for " << baseName;
    return classes_.at(0);
  }

  std::string AddDevice(CIntegration* integration) {
    std::string instanceName;
    manager_->AddDevice(integration, instanceName);
    return instanceName;
  }

  CIntegrationDevice* StoreDevice(CIntegration* integration, const std::string& instanceName) {
    auto* device = new NamedDevice(*integration, instanceName);
    CIntegrationManagerTestAccess::Store(device);
    return device;
  }

  std::vector<std::string> InstanceNames(const std::list<CIntegrationDevice*>& devices) {
    std::vector<std::string> names;
    for (const CIntegrationDevice* device : devices) names.push_back(device->GetInstanceName());
    return names;
  }

  testing_support::TestHost host_;
  testing_support::MessageBoxCapture boxes_;
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
  std::deque<scriptable::ScriptedClass> classes_;
  CIntegrationManager* manager_ = nullptr;
};

}  // namespace lists_testing
