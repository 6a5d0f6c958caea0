// Modules of the other Windows architecture: registered by that
// architecture's tools, catalogued by its updater, discovered and driven
// through its component process, and a crash there is contained like any
// isolated module's.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "integration/ComponentCallIsolated.h"
#include "integration/IIntegration.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/gdi/Bitmap.h"
#include "platform/path/Path.h"
#include "tests/components/hostile/Hostile.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"
#include "tests/windows/platform_component/PlatformComponent.h"

namespace {

namespace fs = std::filesystem;
namespace isolation = integration::isolation;
using testing_support::MessageBoxCapture;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

// Pointer size tells the two builds apart: with 8-byte pointers the other machine is i686,
// otherwise it is x86_64. The text must match three things at once: the directory name below, the
// name ReadModuleMachine reports, and, in upper case, the end of the surrogate variable's name.
const std::string kOtherMachine = sizeof(void*) == 8 ? "i686" : "x86_64";
// The other architecture's programs and the hostile module built with them.
const std::string kOtherDirectory =
    platform::path::Join(testing_support::BinaryDirectory(), kOtherMachine);

// The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
// values other than EOF. The argument is a copy, so the caller's string keeps its case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class BridgeTest : public ::testing::Test {
 protected:
  // GetSingleton would otherwise return a manager built under an earlier test's registrations and
  // environment.
  void SetUp() override { DestroyIntegrationManagerForTesting(); }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // RegisterComponent of this build, which hands the module to its own
  // architecture's build.
  testing_support::ProgramRun Register(const std::string& module, bool unregister = false) {
    std::vector<std::string> arguments;
    // The option goes ahead of the module path. The exit code is left for the caller to check.
    if (unregister) arguments.push_back("--unregister");
    arguments.push_back(module);
    return testing_support::RunProgram(testing_support::BuiltProgramPath("RegisterComponent"),
                                       arguments);
  }

  // The hostile module runs in another process, so its orders travel through a file whose path is
  // in hostile::kOrdersVariable. Empty text means no orders.
  void Order(const std::string& orders) { host_.WriteFile("orders.txt", orders); }

  // Must stay ahead of orders_, whose initializer calls host_.PathOf: members are constructed in
  // declaration order and destroyed in reverse.
  TestHost host_;
  MessageBoxCapture boxes_;
  ScopedEnvironment limit_{isolation::kCallLimitVariable, "60"};
  ScopedEnvironment orders_{hostile::kOrdersVariable, host_.PathOf("orders.txt")};
};

TEST_F(BridgeTest, AVendorModuleOfTheOtherArchitectureIsRegisteredCataloguedAndDriven) {
  host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
  const std::string source = platform::path::Join(
      platform::path::Join(testing_support::ModuleDirectory(), "other-arch"), PLATFORM_COMPONENT_FILE);
  // The module has the same file name in both architectures, so only the machine read from the
  // file shows that the right one was picked. Checks further down would mean nothing with a module
  // of this build's own architecture.
  platform::com::ModuleMachine machine;
  ASSERT_TRUE(platform::com::ReadModuleMachine(source, &machine));
  ASSERT_EQ(machine.name, kOtherMachine);
  const std::string module = platform::path::Join(host_.IntegrationDirectory(), PLATFORM_COMPONENT_FILE);
  // Without an overwrite option copy_file throws if the target exists, so the integration
  // directory must not hold this module yet.
  fs::copy_file(source, module);

  // Registered by the other architecture's tool, in that architecture's view
  // of the registry, where this library finds it.
  const testing_support::ProgramRun registered = Register(module);
  ASSERT_EQ(registered.exitCode, 0u) << registered.out << registered.err;
  platform::com::ClassRegistration found;
  ASSERT_TRUE(platform::com::FindClassByProgId(PLATFORM_COMPONENT_PROGID, &found));
  // Only the file name is compared, which keeps the check independent of how the registered
  // directory is spelled.
  EXPECT_EQ(platform::path::FileNamePart(found.modulePath), PLATFORM_COMPONENT_FILE);
  EXPECT_EQ(isolation::IsolationOf(found.modulePath), isolation::Isolation::kArchitecture);

  // The updater, copied into the integration directory, finds its other
  // build through the setting that names the other component process.
  const std::string updater = testing_support::ProgramFile("UpdateIntegrationGUIDs");
  fs::copy_file(testing_support::BuiltProgramPath("UpdateIntegrationGUIDs"),
                platform::path::Join(host_.IntegrationDirectory(), updater));
  // A 64-bit build gets INTEGRATIONS_SURROGATE_I686, a 32-bit one INTEGRATIONS_SURROGATE_X86_64.
  const std::string variable = "INTEGRATIONS_SURROGATE_" + Upper(kOtherMachine);
  ScopedEnvironment surrogate(
      variable.c_str(),
      platform::path::Join(kOtherDirectory, testing_support::ProgramFile("integration-surrogate")));
  // COM7 has to be in this list, as the device is connected to it below.
  ScopedEnvironment ports("PORTKIT_SERIAL_PORTS", std::string("COM4,COM7"));

  // First use of the manager since SetUp, so the module, the updater and both environment
  // variables have to be in place before this line.
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  CIntegration* integration = manager->FindIntegration(PLATFORM_COMPONENT_TYPE);
  ASSERT_NE(integration, nullptr) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_TRUE(integration->IsIsolated());
  EXPECT_EQ(integration->GetBaseName(), "PlatformHeaders");
  EXPECT_EQ(integration->GetConnectionType(), "Serial");
  // Its bitmaps are resources of the module, read by its own process.
  const platform::gdi::BitmapHandle large = integration->GetBitmapHandle(CIntegration::LargeBitmap);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->Width(), 32);
  EXPECT_EQ(large->Height(), 30);

  std::string name;
  manager->AddDevice(integration, name);
  ASSERT_EQ(name, "PlatformHeaders_1");
  CIntegrationDevice* device = manager->FindIntegrationDevice(name);
  ASSERT_NE(device, nullptr);
  // The device has not been started, so the module's own refusal is expected, and both its code
  // and its text must come back across the process boundary. The cast avoids comparing a negative
  // HRESULT with an unsigned literal.
  EXPECT_EQ(static_cast<std::uint32_t>(device->RunCommand("Mix", "fast")), 0x80040201u);
  EXPECT_EQ(device->GetLastError(), "command Mix while stopped");
  device->SetConnection("COM7");
  EXPECT_EQ(device->Startup("cold", "warm"), S_OK);
  EXPECT_EQ(device->RunCommand("Mix", "fast"), S_OK);
  // 13 is the length of Mix|fast|COM7 without the quotes: 3 + 1 + 4 + 1 + 4. The text joins the
  // command, its argument and the connection set before Startup.
  EXPECT_EQ(device->GetErrorAction(), 13) << "\"Mix|fast|COM7\"";
  CStringArray functions;
  EXPECT_EQ(device->GetFunctionList(functions), S_OK);
  EXPECT_EQ(functions, (CStringArray{"Mix", "Heat"}));
  EXPECT_EQ(device->Shutdown(), S_OK);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
  // Ends the use of integration and device before their module is unregistered. TearDown calls
  // this again, so it has to accept that no manager exists.
  DestroyIntegrationManagerForTesting();

  const testing_support::ProgramRun unregistered = Register(module, /*unregister=*/true);
  EXPECT_EQ(unregistered.exitCode, 0u) << unregistered.out << unregistered.err;
  EXPECT_FALSE(platform::com::FindClassByProgId(PLATFORM_COMPONENT_PROGID, nullptr));
}

TEST_F(BridgeTest, ACrashAcrossTheBridgeFailsOneCallAndTheNextWorks) {
  const std::string module =
      platform::path::Join(kOtherDirectory, testing_support::ModuleFile("hostile_integration"));
  const testing_support::ProgramRun registered = Register(module);
  ASSERT_EQ(registered.exitCode, 0u) << registered.out << registered.err;
  host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
  // The result is dropped because both integrations below are constructed directly instead of
  // being looked up through the manager.
  CIntegrationManager::GetSingleton();
  // A module of this architecture, in the host's process.
  const std::string bystanderModule = host_.RegisterModule(PLATFORM_COMPONENT_FILE);
  bool ok = false;
  CIntegration bystander(PLATFORM_COMPONENT_PROGID, PLATFORM_COMPONENT_IID, bystanderModule, ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(bystander.IsIsolated());
  std::vector<std::string> events;
  // The handler is set for the class, not for one object, so an event from either integration
  // would land in events.
  CIntegration::SetComponentProcessEventHandler(
      [&events](const std::string& text) { events.push_back(text); });

  Order("");
  // Reset because ok is still true from the bystander, which would hide a constructor that failed
  // without writing it.
  ok = false;
  CIntegration hostile(hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid), module, ok);
  ASSERT_TRUE(ok) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_TRUE(hostile.IsIsolated());
  EXPECT_EQ(hostile.RunCommand("Hostile_1", "Go", nullptr), S_OK);

  // The order names the method in which to crash, so the same call that just succeeded now ends
  // the component process.
  Order("RunCommand crash\n");
  EXPECT_FALSE(SUCCEEDED(hostile.RunCommand("Hostile_1", "Go", nullptr)));
  // Read after the process has ended, so the text cannot come from the module itself. regex_match
  // must cover the whole message, hence the escaped parentheses.
  const std::string said = hostile.GetLastError("Hostile_1");
  EXPECT_TRUE(std::regex_match(said, std::regex("the component process of hostile_integration.dll "
                                                "ended \\(access violation\\) during RunCommand "
                                                "for 'Hostile_1'")))
      << said;
  // One crash gives exactly one event. The assertion also guards the index on the next line.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], said);

  // The orders are cleared first, or the next call would crash again. The same hostile object is
  // used, so recovery must not depend on constructing a new one.
  Order("");
  EXPECT_EQ(hostile.RunCommand("Hostile_1", "Go", nullptr), S_OK);
  // The other module never noticed.
  EXPECT_EQ(static_cast<std::uint32_t>(bystander.RunCommand("Bystander_1", "Mix", nullptr)),
            0x80040201u);
  EXPECT_EQ(bystander.GetLastError("Bystander_1"), "command Mix while stopped");
  // The lambda refers to the local events vector, so it must not stay installed after the test
  // body ends.
  CIntegration::SetComponentProcessEventHandler(nullptr);

  const testing_support::ProgramRun unregistered = Register(module, /*unregister=*/true);
  EXPECT_EQ(unregistered.exitCode, 0u) << unregistered.out << unregistered.err;
}

}  // namespace
