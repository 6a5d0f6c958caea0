// The host lists: integrations by type, devices by long display name with
// their display names recomputed, the devices of one integration, and the
// assembly change devices that replace the devices of capable integrations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "devices/AssemblyChangeDevice.h"
#include "devices/IntegrationDevice.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ListsTesting.h"

namespace {

using lists_testing::IntegrationSpec;
using Texts = std::vector<std::string>;

const IntegrationSpec kHotel{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"};
const IntegrationSpec kReader{"Barcode Reader", "Reader", "Reader", "Barcode Reader"};

class ListsTest : public lists_testing::ManagerFixture {};

// The fields of a device that have public getters (all but the previous
// setup info).
struct Fields {
  std::string name, instanceName, shortName, longName, deckPlate, connection, type, setup;
  friend bool operator==(const Fields&, const Fields&) = default;
};

Fields FieldsOf(CIntegrationDevice* device) {
  return {device->GetName(),        device->GetInstanceName(),   device->GetShortDisplayName(),
          device->GetLongDisplayName(), device->GetDeckPlate(),  device->GetConnection(),
          device->GetIntegrationType(), device->GetSetupInfo()};
}

TEST_F(ListsTest, IntegrationsAreListedByTypeWithoutRegardToCase) {
  std::list<CIntegration*> integrations{nullptr};
  manager_->GetIntegrationList(integrations);
  EXPECT_TRUE(integrations.empty());

  // Byte order would put Zeta first.
  for (const char* type : {"beta", "Zeta", "Alpha", "gamma"}) {
    Install({type, std::string("Base") + type, type, type});
  }
  manager_->GetIntegrationList(integrations);
  Texts types;
  for (CIntegration* integration : integrations) {
    types.push_back(integration->GetType());
    EXPECT_EQ(integration, manager_->FindIntegration(integration->GetType()));
  }
  EXPECT_EQ(types, (Texts{"Alpha", "beta", "gamma", "Zeta"}));
}

TEST_F(ListsTest, DeviceListRenamesEveryDeviceAndSortsByLongDisplayName) {
  CIntegration* hotel = Install(kHotel);
  CIntegration* reader = Install(kReader);
  const std::string first = AddDevice(hotel);
  const std::string second = AddDevice(hotel);
  const std::string lone = AddDevice(reader);
  ASSERT_EQ((Texts{first, second, lone}), (Texts{"Hotel_1", "Hotel_2", "Reader_1"}));
  // Names set by the host are replaced.
  for (const std::string& name : {first, second, lone}) {
    manager_->FindIntegrationDevice(name)->SetShortDisplayName("stale");
    manager_->FindIntegrationDevice(name)->SetLongDisplayName("stale");
  }

  std::list<CIntegrationDevice*> devices{nullptr};
  manager_->GetDeviceList(devices);
  ASSERT_EQ(InstanceNames(devices), (Texts{"Reader_1", "Hotel_1", "Hotel_2"}));
  Texts longNames, shortNames;
  for (CIntegrationDevice* device : devices) {
    EXPECT_EQ(device, manager_->FindIntegrationDevice(device->GetInstanceName()));
    longNames.push_back(device->GetLongDisplayName());
    shortNames.push_back(device->GetShortDisplayName());
  }
  // A device that is the only one of its integration shows no number.
  EXPECT_EQ(longNames, (Texts{"Barcode Reader", "Plate Hotel", "Plate Hotel 2"}));
  EXPECT_EQ(shortNames, (Texts{"Reader", "Hotel", "Hotel 2"}));
}

TEST_F(ListsTest, DisplayNameNumberIsTheInstanceNameAfterItsLastUnderscore) {
  CIntegration* hotel = Install(kHotel);
  struct Case {
    Texts stored;    // instance names, all of the hotel integration
    Texts listed;    // instance names in list order
    Texts suffixes;  // what follows the integration's names, in list order
  };
  for (const Case& c : {
           Case{{"Hotel_3"}, {"Hotel_3"}, {""}},
           Case{{"Hotel_2", "Hotel_1"}, {"Hotel_1", "Hotel_2"}, {"", " 2"}},
           Case{{"Other", "Hotel"}, {"Hotel", "Other"}, {" Hotel", " Other"}},
           // " 01" is not " 1"; only the part after the last underscore counts.
           Case{{"Hotel_01", "Hotel_x_2"}, {"Hotel_01", "Hotel_x_2"}, {" 01", " 2"}},
           // Exact byte order: "10" before "9".
           Case{{"Hotel_9", "Hotel_10", "Hotel_1"}, {"Hotel_1", "Hotel_10", "Hotel_9"},
                {"", " 10", " 9"}},
           // Equal long names keep the map's order.
           Case{{"B_1", "A_1"}, {"A_1", "B_1"}, {"", ""}},
           // Names longer than a device holds in itself.
           Case{{"Hotel_" + std::string(40, '9'), "Hotel_1"},
                {"Hotel_1", "Hotel_" + std::string(40, '9')},
                {"", " " + std::string(40, '9')}},
       }) {
    for (const std::string& name : c.stored) StoreDevice(hotel, name);
    std::list<CIntegrationDevice*> devices;
    manager_->GetDeviceList(devices);
    EXPECT_EQ(InstanceNames(devices), c.listed);
    Texts longNames, shortNames, expectedLong, expectedShort;
    for (CIntegrationDevice* device : devices) {
      longNames.push_back(device->GetLongDisplayName());
      shortNames.push_back(device->GetShortDisplayName());
    }
    for (const std::string& suffix : c.suffixes) {
      expectedLong.push_back("Plate Hotel" + suffix);
      expectedShort.push_back("Hotel" + suffix);
    }
    EXPECT_EQ(longNames, expectedLong) << c.stored.front();
    EXPECT_EQ(shortNames, expectedShort) << c.stored.front();
    for (const std::string& name : c.stored) manager_->RemoveDevice(name);
  }
}

// Devices of two integrations that alternate in map order: each type's
// devices count together although their runs are apart, the names sort
// across several runs, and a list handed in again (longer or shorter than
// the result) holds exactly the devices afterwards.
TEST_F(ListsTest, AlternatingTypesAreNumberedTogetherAndAListHandedInAgainIsRefilled) {
  CIntegration* hotel = Install(kHotel);
  CIntegration* reader = Install(kReader);
  StoreDevice(hotel, "A_2");
  StoreDevice(reader, "B_1");
  StoreDevice(hotel, "C_5");
  StoreDevice(reader, "D_3");
  std::list<CIntegrationDevice*> devices(10, nullptr);
  for (int round = 0; round < 2; ++round) {
    manager_->GetDeviceList(devices);
    ASSERT_EQ(InstanceNames(devices), (Texts{"B_1", "D_3", "A_2", "C_5"})) << round;
    Texts longNames;
    for (CIntegrationDevice* device : devices) longNames.push_back(device->GetLongDisplayName());
    EXPECT_EQ(longNames,
              (Texts{"Barcode Reader", "Barcode Reader 3", "Plate Hotel 2", "Plate Hotel 5"}));
  }
  // Fewer devices than the list holds, then more.
  manager_->RemoveDevice("A_2");
  manager_->RemoveDevice("D_3");
  manager_->GetDeviceList(devices);
  EXPECT_EQ(InstanceNames(devices), (Texts{"B_1", "C_5"}));
  EXPECT_EQ(devices.back()->GetLongDisplayName(), "Plate Hotel") << "one hotel device left";
  StoreDevice(reader, "E_7");
  StoreDevice(hotel, "F_1");
  manager_->GetDeviceList(devices);
  EXPECT_EQ(InstanceNames(devices), (Texts{"B_1", "E_7", "F_1", "C_5"}));
}

TEST_F(ListsTest, LongDisplayNamesCompareByteByByteSoUpperCaseComesFirst) {
  // The map holds the apple device first.
  CIntegration* fruit = Install({"Fruit", "Aa", "apple", "apple"});
  CIntegration* stripes = Install({"Stripes", "Bb", "Zebra", "Zebra"});
  AddDevice(fruit);
  AddDevice(stripes);
  std::list<CIntegrationDevice*> devices;
  manager_->GetDeviceList(devices);
  EXPECT_EQ(InstanceNames(devices), (Texts{"Bb_1", "Aa_1"}));
}

TEST_F(ListsTest, DeviceListOfOneIntegrationMatchesItsNameExactlyAndKeepsNames) {
  CIntegration* hotel = Install(kHotel);
  Install(kReader);
  CIntegration* loader = Install({"Tip Box Loader", "Loader", "Loader", "Tip Box Loader"});
  AddDevice(hotel);
  AddDevice(hotel);
  AddDevice(loader);
  manager_->FindIntegrationDevice("Hotel_1")->SetLongDisplayName("Left hotel");

  struct Case {
    const char* type;
    Texts listed;
  };
  for (const Case& c : {Case{"Plate Hotel", {"Hotel_1", "Hotel_2"}},
                        Case{"Tip Box Loader", {"Loader_1"}},
                        Case{"Barcode Reader", {}},  // installed, no devices
                        Case{"plate hotel", {}},     // other letter case
                        Case{"Plate", {}},           // no such integration
                        Case{"", {}}}) {
    std::list<CIntegrationDevice*> devices{nullptr};
    manager_->GetDeviceList(c.type, devices);
    EXPECT_EQ(InstanceNames(devices), c.listed) << c.type;
  }
  EXPECT_EQ(manager_->FindIntegrationDevice("Hotel_1")->GetLongDisplayName(), "Left hotel");
  EXPECT_EQ(manager_->FindIntegrationDevice("Hotel_2")->GetLongDisplayName(), "Plate Hotel 2");
}

TEST_F(ListsTest, AssemblyChangeListReplacesDevicesOfCapableIntegrationsWithAllTheirFields) {
  CIntegration* loader =
      Install({"Tip Box Loader", "Loader", "Loader", "Tip Box Loader", /*assemblyChange=*/true});
  // Holds the interface but reports more than one deck location.
  CIntegration* retriever = Install({"Labware Retriever", "Retriever", "Retriever",
                                     "Labware Retriever", true, /*singleDeckLocation=*/false});
  CIntegration* hotel = Install(kHotel);
  AddDevice(loader);
  AddDevice(loader);
  AddDevice(retriever);
  AddDevice(hotel);
  CIntegrationDevice* configured = manager_->FindIntegrationDevice("Loader_1");
  configured->SetConnection("COM3");
  configured->SetDeckPlate("Deck1[4]");
  configured->SetSetupInfo("<SystemData><Speed>3</Speed></SystemData>");
  configured->SetShortDisplayName("Left");
  configured->SetLongDisplayName("Left loader");
  const Fields before[] = {FieldsOf(configured), FieldsOf(manager_->FindIntegrationDevice("Loader_2"))};
  CIntegrationDevice* const untouchedRetriever = manager_->FindIntegrationDevice("Retriever_1");
  CIntegrationDevice* const untouchedHotel = manager_->FindIntegrationDevice("Hotel_1");
  boxes_.Clear();
  Component("Loader").ClearCalls();
  Component("Retriever").ClearCalls();
  Component("Hotel").ClearCalls();

  std::vector<std::uintptr_t> previous;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::list<CAssemblyChangeDevice*> changers{nullptr};
    manager_->GetAssemblyChangeDeviceList(changers);
    ASSERT_EQ(changers.size(), 2u);
    std::vector<std::uintptr_t> addresses;
    int i = 0;
    for (CAssemblyChangeDevice* changer : changers) {
      EXPECT_EQ(FieldsOf(changer), before[i]);
      EXPECT_EQ(manager_->FindIntegrationDevice(changer->GetInstanceName()), changer);
      addresses.push_back(reinterpret_cast<std::uintptr_t>(changer));
      if (!previous.empty()) {
        EXPECT_NE(addresses.back(), previous[i]) << "a new object each time";
      }
      ++i;
    }
    previous = addresses;
    // Asked once per device; an integration without the interface is not asked.
    EXPECT_EQ(Component("Loader").CallsOf("HasSingleDeckLocation").size(), 2u * (round + 1));
    EXPECT_EQ(Component("Retriever").CallsOf("HasSingleDeckLocation").size(), 1u * (round + 1));
    EXPECT_TRUE(Component("Hotel").CallsOf("HasSingleDeckLocation").empty());
  }
  EXPECT_EQ(manager_->FindIntegrationDevice("Retriever_1"), untouchedRetriever);
  EXPECT_EQ(manager_->FindIntegrationDevice("Hotel_1"), untouchedHotel);
  EXPECT_EQ(boxes_.Texts(), Texts{});

  // The full device list now holds the new objects in place of the old ones.
  std::list<CIntegrationDevice*> devices;
  manager_->GetDeviceList(devices);
  ASSERT_EQ(InstanceNames(devices), (Texts{"Retriever_1", "Hotel_1", "Loader_1", "Loader_2"}));
  std::vector<std::uintptr_t> listed;
  for (CIntegrationDevice* device : devices) {
    listed.push_back(reinterpret_cast<std::uintptr_t>(device));
    const bool changer = device->GetIntegrationType() == "Tip Box Loader";
    EXPECT_EQ(dynamic_cast<CAssemblyChangeDevice*>(device) != nullptr, changer)
        << device->GetInstanceName();
  }
  for (std::uintptr_t address : previous) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), address), listed.end());
  }
}

TEST_F(ListsTest, SaveAfterAssemblyChangeListKeepsEveryDeviceComplete) {
  CIntegration* loader =
      Install({"Tip Box Loader", "Loader", "Loader", "Tip Box Loader", /*assemblyChange=*/true});
  CIntegration* hotel = Install(kHotel);
  AddDevice(loader);
  AddDevice(loader);
  AddDevice(hotel);
  const Texts names{"Hotel_1", "Loader_1", "Loader_2"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    CIntegrationDevice* device = manager_->FindIntegrationDevice(names[i]);
    device->SetConnection("COM" + std::to_string(i + 1));
    device->SetDeckPlate("Deck[" + std::to_string(i) + "]");
    device->SetSetupInfo("<SystemData><Speed>" + std::to_string(i) + "</Speed></SystemData>");
  }
  std::list<CIntegrationDevice*> devices;
  manager_->GetDeviceList(devices);
  std::vector<Fields> before;
  for (const std::string& name : names) before.push_back(FieldsOf(manager_->FindIntegrationDevice(name)));

  boxes_.Clear();
  std::list<CAssemblyChangeDevice*> changers;
  manager_->GetAssemblyChangeDeviceList(changers);
  ASSERT_EQ(changers.size(), 2u);
  EXPECT_TRUE(manager_->Save());
  // Reloads the devices from the file just written; a device without
  // connection or setup would be refused with a message.
  manager_->Cancel();
  EXPECT_EQ(boxes_.Texts(), Texts{});

  manager_->GetDeviceList(devices);
  ASSERT_EQ(InstanceNames(devices), (Texts{"Hotel_1", "Loader_1", "Loader_2"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(FieldsOf(manager_->FindIntegrationDevice(names[i])), before[i]) << names[i];
  }
  manager_->GetAssemblyChangeDeviceList(changers);
  ASSERT_EQ(changers.size(), 2u);
  EXPECT_EQ(FieldsOf(changers.front()), before[1]);
  EXPECT_EQ(FieldsOf(changers.back()), before[2]);
}

}  // namespace
