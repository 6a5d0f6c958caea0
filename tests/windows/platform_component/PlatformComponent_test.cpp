// The platform-header component, built apart from the library with the
// system's headers only, installed in a host tree, registered by its own
// DllRegisterServer, catalogued by the real updater, discovered by the
// manager and driven through every method of its integration interface.
// One test: the process builds its manager once, for this host tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "manager/IntegrationManager.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"
#include "platform/path/Path.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"
#include "tests/windows/platform_component/PlatformComponent.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MessageBoxCapture;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

class PlatformComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.RegisterModule("text_scanner.dll");
    const std::string updater =
        "UpdateIntegrationGUIDs" + std::string(platform::path::kExecutableSuffix);
    fs::copy_file(testing_support::BinaryDirectory() + "/" + updater,
                  host_.IntegrationDirectory() + "/" + updater);
    host_.InstallModule(PLATFORM_COMPONENT_FILE);
  }
  CIntegrationManager* Manager() { return CIntegrationManager::GetSingleton(); }

  TestHost host_;
  // The updater runs from the integration directory; the build's own DLLs
  // (the platform runtime) are found on the search path.
  ScopedEnvironment path_{"PATH", testing_support::BinaryDirectory() + ";" +
                                      testing_support::GetEnvironment("PATH").value_or("")};
  MessageBoxCapture boxes_;
  ScopedEnvironment ports_{"PORTKIT_SERIAL_PORTS", "COM4,COM7"};
};

TEST_F(PlatformComponentTest, IsDiscoveredAndDrivenThroughEveryMethod) {
  CIntegration* integration = Manager()->FindIntegration(PLATFORM_COMPONENT_TYPE);
  ASSERT_NE(integration, nullptr) << "boxes: " << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
  EXPECT_EQ(integration->GetBaseName(), "PlatformHeaders");
  EXPECT_EQ(integration->GetShortDisplayName(), "Platform");
  EXPECT_EQ(integration->GetLongDisplayName(), "Platform headers device");
  EXPECT_EQ(integration->GetConnectionType(), "Serial");
  CStringArray connections;
  integration->GetConnectionList(connections);
  EXPECT_EQ(connections, (CStringArray{"COM4", "COM7"}));
  EXPECT_TRUE(integration->HasSystemSetupDialog());
  EXPECT_FALSE(integration->HasSingleDeckLocation());
  EXPECT_FALSE(integration->SupportsAssemblyChange());
  EXPECT_TRUE(integration->SupportsPreErrorAction());
  EXPECT_TRUE(integration->SupportsPostErrorAction());
  EXPECT_TRUE(integration->SupportsGetErrorResponseOptions());

  // Its bitmaps are RT_BITMAP resources of its own module.
  const platform::gdi::BitmapHandle small =
      integration->GetBitmapHandle(CIntegration::SmallBitmap);
  const platform::gdi::BitmapHandle large =
      integration->GetBitmapHandle(CIntegration::LargeBitmap);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(small->Width(), 16);
  EXPECT_EQ(small->PixelAt(3, 3), (platform::gdi::Rgb{0xC0, 0x80, 0x20}));
  EXPECT_EQ(large->Width(), 32);
  EXPECT_EQ(large->Height(), 30);
  EXPECT_EQ(large->PixelAt(0, 0), platform::gdi::kMagenta);
  EXPECT_EQ(large->PixelAt(31, 29), (platform::gdi::Rgb{0x90, 0x60, 0x30}));

  std::string name;
  Manager()->AddDevice(integration, name);
  EXPECT_EQ(name, "PlatformHeaders_1");
  CIntegrationDevice* device = Manager()->FindIntegrationDevice(name);
  ASSERT_NE(device, nullptr);
  platform::gdi::ImageList toolbar;
  Manager()->GetToolbarImageList(toolbar);
  ASSERT_EQ(toolbar.Count(), 1);
  EXPECT_TRUE(toolbar.IsTransparent(0, 5, 0));
  EXPECT_EQ(toolbar.PixelAt(0, 5, 1), (platform::gdi::Rgb{0x90, 0x60, 0x30}));

  // Stopped: a command fails with the component's code and its own text.
  EXPECT_EQ(static_cast<std::uint32_t>(device->RunCommand("Mix", "fast")), 0x80040201u);
  EXPECT_EQ(device->GetLastError(), "command Mix while stopped");
  EXPECT_EQ(integration->GetErrorResponseOptions(name), 2);
  EXPECT_LT(device->Shutdown(), 0);
  EXPECT_EQ(device->GetLastError(), "not running");

  device->SetConnection("COM7");
  EXPECT_EQ(device->Startup("cold", "\xE4ra"), S_OK);
  EXPECT_EQ(device->GetErrorAction(), 16) << "\"Startup cold \xE4ra\"";
  EXPECT_EQ(device->RunCommand("Mix", "fast"), S_OK);
  EXPECT_EQ(device->GetErrorAction(), 13) << "\"Mix|fast|COM7\"";
  EXPECT_EQ(device->RunCommand("Heat", nullptr), S_OK);
  EXPECT_EQ(integration->GetErrorResponseOptions(name), 5);

  CStringArray functions;
  EXPECT_EQ(device->GetFunctionList(functions), S_OK);
  EXPECT_EQ(functions, (CStringArray{"Mix", "Heat"}));
  EXPECT_EQ(device->SetControlData("Mix", "speed=300"), S_OK);
  std::string data;
  EXPECT_EQ(device->GetControlData("Mix", data), S_OK);
  EXPECT_EQ(data, "speed=300");
  EXPECT_TRUE(device->IsControlDataValid("speed=300"));
  EXPECT_FALSE(device->IsControlDataValid("slow"));
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});

  // Refused control data: the alert is the component's own text.
  EXPECT_LT(device->SetControlData("Heat", "reject"), 0);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"control data refused for Heat"});
  // Nothing was stored: the empty answer keeps what the caller had.
  std::string heat = "unchanged";
  EXPECT_EQ(device->GetControlData("Heat", heat), S_OK);
  EXPECT_EQ(heat, "unchanged");

  std::string controlName;
  bool clipChildren = false;
  EXPECT_EQ(integration->GetActiveXControl(name, controlName, clipChildren), S_OK);
  EXPECT_EQ(controlName, "PlatformHeaders.Panel");
  EXPECT_TRUE(clipChildren);

  std::string setup = "<Speed>3</Speed>";
  EXPECT_EQ(device->EditSystemSetup(setup), S_OK);
  EXPECT_EQ(setup, "<SystemData><Edited>PlatformHeaders_1</Edited><Speed>3</Speed></SystemData>");

  EXPECT_EQ(device->Shutdown(), S_OK);
  EXPECT_LT(device->RunCommand("Mix", ""), 0);
  EXPECT_EQ(boxes_.Texts().size(), 1u);
}

}  // namespace
