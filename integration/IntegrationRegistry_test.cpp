// Proxies and devices with a registry of the test's own, without the
// manager: where a proxy finds its component file and catalogue, which
// other integrations it is checked against, and how a device finds its
// proxy.

#include "integration/IntegrationRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/IntegrationDevice.h"
#include "integration/Integration.h"
#include "platform/com/Com.h"
#include "platform/path/Path.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using scriptable::ScriptedClass;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;
using Texts = std::vector<std::string>;

const std::string kIntegrationIid = platform::com::FormatGuid(IIntegration::kIid);

// The integrations a test registers, in a directory of its choice.
class TestRegistry final : public IIntegrationRegistry {
 public:
  explicit TestRegistry(std::string directory) : directory_(std::move(directory)) {}

  // Files the proxy under the type it reports now, so it must already be constructed; a second
  // proxy of the same type replaces the first. Only the pointer is kept, and the test keeps
  // ownership.
  void Add(CIntegration* integration) { integrations_[integration->GetType()] = integration; }

  CIntegration* FindIntegration(const std::string& type) override {
    // Counts lookups by type, found or not, so that a test can tell that a proxy consulted this
    // registry.
    ++asked_;
    const auto found = integrations_.find(type);
    return found != integrations_.end() ? found->second : nullptr;
  }
  CIntegration* FindIntegrationByBaseName(const std::string& baseName) override {
    // The map is ordered by type, so of two proxies with the same base name the one whose type
    // sorts first is returned, as the interface asks.
    for (const auto& [type, integration] : integrations_) {
      if (integration->GetBaseName() == baseName) return integration;
    }
    return nullptr;
  }
  std::string IntegrationDirectory() override { return directory_; }
  // Differs from the standard catalogue name, so an alert that shows it must have taken it from
  // this registry.
  std::string CatalogueFileName() override { return directory_ + "/Catalogue.xml"; }

  int asked_ = 0;

 private:
  std::string directory_;
  std::map<std::string, CIntegration*> integrations_;
};

// A device whose type a test sets, as the manager does.
class TypedDevice final : public CIntegrationDevice {
 public:
  explicit TypedDevice(const std::string& type) { SetIntegrationType(type); }
};

class IntegrationRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    host_.RegisterModule(scriptable::kModuleFileName);
    testing_support::CreateDirectories(directory_);
    // Puts a component file named Hotel.so in the registry's directory before any proxy is
    // constructed, since Construct() passes just the bare file name.
    testing_support::CopyFile(testing_support::BuiltModulePath("bitmap_resources"),
                              directory_ + platform::path::kSeparator + "Hotel.so");
  }
  ScriptedClass Hotel(const std::string& progId, const std::string& info) {
    ScriptedClass hotel = ScriptedClass::Register(progId);
    hotel.Reply("GetIntegrationTypeInfo", info)
        .Reply("GetIcons", "<Small>101</Small><Large>102</Large>");
    return hotel;
  }
  // The proxy is returned even when `*success` is false, which lets a test read the path of a
  // refused one.
  std::unique_ptr<CIntegration> Construct(const std::string& progId, bool* success) {
    return std::make_unique<CIntegration>(progId, kIntegrationIid, "Hotel.so", *success,
                                          &registry_);
  }
  // Empties the capture after reading it, so each call returns just the boxes shown since the
  // previous one.
  Texts Alerts() {
    Texts texts;
    for (const testing_support::CapturedBox& box : boxes_.Boxes()) texts.push_back(box.text);
    boxes_.Clear();
    return texts;
  }

  // The order of these members matters: `host_` must exist before the two paths are taken from it,
  // and `directory_` before `registry_` copies it.
  TestHost host_;
  MessageBoxCapture boxes_;
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
  std::string directory_ = host_.PathOf("Modules");
  TestRegistry registry_{directory_};
};

TEST_F(IntegrationRegistryTest, AProxyFindsItsFileCatalogueAndRivalsThroughItsRegistry) {
  ScriptedClass first = Hotel("Test.First",
                              "<Type>Plate Hotel</Type><BaseName>Hotel</BaseName>"
                              "<ConnectionType>TCP</ConnectionType>");
  bool success = false;
  std::unique_ptr<CIntegration> hotel = Construct(first.ProgId(), &success);
  ASSERT_TRUE(success) << ::testing::PrintToString(Alerts());
  EXPECT_EQ(hotel->GetPath(), directory_ + platform::path::kSeparator + "Hotel.so");
  // The registry is still empty here, so the count shows that construction itself looks for a
  // rival type.
  EXPECT_GT(registry_.asked_, 0);
  // Construction does not enter a proxy in the registry; without this step the second one would
  // meet no duplicate.
  registry_.Add(hotel.get());

  // Shares just the type with the first: the base names "Hotel" and "Other" differ, so the refusal
  // below rests on the type alone.
  ScriptedClass second = Hotel("Test.Second",
                               "<Type>Plate Hotel</Type><BaseName>Other</BaseName>"
                               "<ConnectionType>TCP</ConnectionType>");
  std::unique_ptr<CIntegration> rival = Construct(second.ProgId(), &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(Alerts(), Texts{"Integration DLL error: GetIntegrationTypeInfo() returned duplicate "
                            "<Type> tags from integration dlls:\n" +
                            hotel->GetPath() + " and\n" + rival->GetPath()});

  // No scripted class was registered under this ProgId, so the class lookup fails with 800401f3
  // (CO_E_CLASSSTRING), and the alert names the catalogue of the test's registry.
  std::unique_ptr<CIntegration> unregistered = Construct("Test.Unregistered", &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(Alerts(),
            Texts{"CLSIDFromProgId(Test.Unregistered) failed; error in file, " + directory_ +
                  "/Catalogue.xml, or dll for ProgId Test.Unregistered is "
                  "not registered (hr=800401f3)."});

  // A device asks its registry for its proxy, and copies keep the registry.
  TypedDevice device("Plate Hotel");
  device.SetIntegrationRegistry(&registry_);
  EXPECT_EQ(device.Startup("", ""), S_OK);
  // The last method recorded by the first scripted class shows that the device reached its proxy
  // by looking up "Plate Hotel".
  EXPECT_EQ(first.Methods().back(), "Startup");
  // The copy is given no registry of its own, so its Shutdown can reach the same component only
  // through the pointer taken over from `device`.
  CIntegrationDevice copy(static_cast<CIntegrationDevice*>(&device));
  EXPECT_EQ(copy.Shutdown(), S_OK);
  EXPECT_EQ(first.Methods().back(), "Shutdown");
  // Nothing was added under this type, so the lookup returns null and Startup answers E_POINTER.
  TypedDevice other("Tip Box Loader");
  other.SetIntegrationRegistry(&registry_);
  EXPECT_EQ(other.Startup("", ""), E_POINTER) << "no proxy of that type";
}

}  // namespace
