// The manager's core: the singleton, device naming, removal, lookups,
// Delete and the static paths.

#include <gtest/gtest.h>

#include <algorithm>

#include "manager/ListsTesting.h"
#include "platform/path/Path.h"

namespace {

using lists_testing::IntegrationSpec;

class ManagerCore : public lists_testing::ManagerFixture {
 protected:
  CIntegration* Hotel() {
    return Install(IntegrationSpec{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"});
  }
};

TEST_F(ManagerCore, GetSingletonReturnsOneManager) {
  EXPECT_EQ(CIntegrationManager::GetSingleton(), manager_);
  EXPECT_EQ(CIntegrationManager::GetSingleton(), CIntegrationManager::GetSingleton());
}

TEST_F(ManagerCore, AddDeviceNamesAfterTheHighestIndexOfItsIntegration) {
  CIntegration* hotel = Hotel();
  CIntegration* other = Install(IntegrationSpec{"Other", "Other", "Other", "Other"});

  const std::string first = AddDevice(hotel);
  EXPECT_EQ(first, "Hotel_1");
  CIntegrationDevice* device = manager_->FindIntegrationDevice(first);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetName(), "Plate Hotel");
  EXPECT_EQ(device->GetIntegrationType(), "Plate Hotel");
  EXPECT_EQ(device->GetShortDisplayName(), "Hotel");
  EXPECT_EQ(device->GetLongDisplayName(), "Plate Hotel");

  // _1 and _3 present: the next is _4, numbered in both display names.
  StoreDevice(hotel, "Hotel_3");
  // Neither a name without an underscore, letters after it, nor devices of
  // another integration with a larger suffix raise the index.
  StoreDevice(hotel, "Hotel");
  StoreDevice(hotel, "Hotel_x9");
  StoreDevice(other, "Hotel_77");
  const std::string fourth = AddDevice(hotel);
  EXPECT_EQ(fourth, "Hotel_4");
  EXPECT_EQ(manager_->FindIntegrationDevice(fourth)->GetShortDisplayName(), "Hotel 4");
  EXPECT_EQ(manager_->FindIntegrationDevice(fourth)->GetLongDisplayName(), "Plate Hotel 4");
}

// The highest number is remembered between adds; every other change of the
// device map must move it exactly as a walk of every device would.
TEST_F(ManagerCore, AddDeviceFollowsRemovalsAndReplacements) {
  CIntegration* hotel = Hotel();
  CIntegration* other = Install(IntegrationSpec{"Other", "Other", "Other", "Other"});
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(AddDevice(hotel), "Hotel_" + std::to_string(n));

  manager_->RemoveDevice("Hotel_5");
  EXPECT_EQ(AddDevice(hotel), "Hotel_5");
  manager_->RemoveDevice("Hotel_3");
  EXPECT_EQ(AddDevice(hotel), "Hotel_6");
  manager_->RemoveDevice("Hotel_6");
  manager_->RemoveDevice("Hotel_5");
  EXPECT_EQ(AddDevice(hotel), "Hotel_5");

  // A device of another integration stored over a hotel's key takes its
  // number away from the hotels; a hotel stored under a new key adds its
  // number.
  StoreDevice(other, "Hotel_5");
  EXPECT_EQ(AddDevice(hotel), "Hotel_5") << "Hotel_4 is the hotels' highest";
  EXPECT_EQ(AddDevice(other), "Other_1") << "the other device under Hotel_5 was replaced";
  StoreDevice(hotel, "Hotel_40");
  EXPECT_EQ(AddDevice(hotel), "Hotel_41");
  StoreDevice(other, "Hotel_41");
  EXPECT_EQ(AddDevice(hotel), "Hotel_41") << "Hotel_40 is the hotels' highest";

  for (const char* name : {"Hotel_41", "Hotel_40"}) manager_->RemoveDevice(name);
  EXPECT_EQ(AddDevice(hotel), "Hotel_6");

  manager_->Delete();
  hotel = Hotel();
  EXPECT_EQ(AddDevice(hotel), "Hotel_1");
}

TEST_F(ManagerCore, SuffixesAreReadLikeADecimalField) {
  CIntegration* hotel = Hotel();
  struct Case {
    const char* existing;
    const char* next;
  };
  for (const Case& c : {Case{"Hotel_ 7", "Hotel_8"}, Case{"Hotel_+5abc", "Hotel_6"},
                        Case{"Hotel_-3", "Hotel_1"}, Case{"A_B_12", "Hotel_13"},
                        Case{"Hotel_", "Hotel_1"},
                        Case{"Hotel_99999999999999999999", "Hotel_-2147483648"}}) {
    manager_->Delete();
    hotel = Hotel();
    StoreDevice(hotel, c.existing);
    EXPECT_EQ(AddDevice(hotel), c.next) << c.existing;
  }
}

TEST_F(ManagerCore, AnUnregisteredIntegrationGivesAnEmptyBaseName) {
  bool success = false;
  CIntegration* hotel = Hotel();
  // A proxy that the manager does not hold under its name.
  scriptable::ScriptedClass stray = scriptable::ScriptedClass::Register("Test.Stray");
  stray.Reply("GetIntegrationTypeInfo",
              "<Type>Stray</Type><BaseName>Stray</BaseName><ConnectionType>TCP</ConnectionType>");
  CIntegration loose("Test.Stray", platform::com::FormatGuid(IIntegration::kIid),
                     testing_support::ModuleFile("Hotel"), success);
  ASSERT_TRUE(success);
  std::string name;
  manager_->AddDevice(&loose, name);
  EXPECT_EQ(name, "_1");
  EXPECT_NE(manager_->FindIntegrationDevice("_1"), nullptr);
  (void)hotel;
}

TEST_F(ManagerCore, RemovedDevicesStayAliveUntilDelete) {
  CIntegration* hotel = Hotel();
  const std::string name = AddDevice(hotel);
  CIntegrationDevice* device = manager_->FindIntegrationDevice(name);
  manager_->RemoveDevice(name);
  EXPECT_EQ(manager_->FindIntegrationDevice(name), nullptr);
  // The host may still hold the pointer: the object is intact.
  EXPECT_EQ(device->GetInstanceName(), name);
  manager_->RemoveDevice("no such device");

  manager_->Delete();
  EXPECT_EQ(manager_->FindIntegration("Plate Hotel"), nullptr);
  EXPECT_EQ(manager_->FindIntegrationByBaseName("Hotel"), nullptr);
  std::list<CIntegration*> integrations{nullptr};
  manager_->GetIntegrationList(integrations);
  EXPECT_TRUE(integrations.empty());
  std::list<CIntegrationDevice*> devices{nullptr};
  manager_->GetDeviceList(devices);
  EXPECT_TRUE(devices.empty());
  // Still the same, usable manager.
  EXPECT_EQ(CIntegrationManager::GetSingleton(), manager_);
  EXPECT_EQ(AddDevice(Hotel()), "Hotel_1");
}

TEST_F(ManagerCore, LookupsAreExactAndCaseSensitive) {
  CIntegration* hotel = Hotel();
  const std::string name = AddDevice(hotel);
  EXPECT_EQ(manager_->FindIntegration("Plate Hotel"), hotel);
  EXPECT_EQ(manager_->FindIntegration("plate hotel"), nullptr);
  EXPECT_EQ(manager_->FindIntegration("Plate Hotel "), nullptr);
  EXPECT_EQ(manager_->FindIntegrationByBaseName("Hotel"), hotel);
  EXPECT_EQ(manager_->FindIntegrationByBaseName("HOTEL"), nullptr);
  EXPECT_NE(manager_->FindIntegrationDevice(name), nullptr);
  EXPECT_EQ(manager_->FindIntegrationDevice("hotel_1"), nullptr);
}

TEST(ManagerPaths, DeriveFromTheHostExecutable) {
  // The paths with the platform's separator.
  const auto native = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::path::kSeparator);
    return path;
  };
  platform::path::SetHostExecutablePath(native("/opt/lab/bin/host"));
  EXPECT_EQ(CIntegrationManager::GetIntegrationDirectory(), native("/opt/lab/bin/../Integrations"));
  EXPECT_EQ(CIntegrationManager::GetIntegrationGuidFileName(),
            native("/opt/lab/bin/../Integrations/IntegrationGUIDS.xml"));
  platform::path::SetHostExecutablePath("host");
  EXPECT_EQ(CIntegrationManager::GetIntegrationDirectory(), native("host../Integrations"));
  platform::path::SetHostExecutablePath({});
}

}  // namespace
