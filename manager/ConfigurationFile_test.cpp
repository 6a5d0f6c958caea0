// The device configuration file: the saved layout, loading it back with the
// text scanner, the messages for faulty entries, the serial port refresh,
// the audit of every save, Cancel, and saves that cannot be completed.

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "devices/IntegrationDevice.h"
#include "integration/Integration.h"
#include "manager/ConfigurationFileHistory.h"
#include "manager/IntegrationManager.h"
#include "manager/ListsTesting.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/fixtures/DeviceFields.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using lists_testing::IntegrationSpec;
using platform::file::ReplaceStep;
using Texts = std::vector<std::string>;

// Devices added from this integration carry the type "Plate Hotel" and are named Hotel_1, Hotel_2
// and so on. The expected files, messages and audit texts below spell these strings out, so a
// change here has to be made there too.
const IntegrationSpec kHotel{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"};

// A device of any integration type, stored as the load stores devices.
class TypedDevice final : public CIntegrationDevice {
 public:
  // The type goes into the name as well as the integration type, since a device read from the file
  // has the same text in both. No integration has to be registered under it, which lets a test
  // store a device whose integration is gone.
  TypedDevice(const std::string& type, const std::string& instanceName) {
    SetName(type);
    SetInstanceName(instanceName);
    SetIntegrationType(type);
  }
};

// Every case runs with our own text scanner, whose entry interface the load
// uses, and with its counting twin, which offers only the scanner interface
// that any scanner registered under the program identifier offers.
class ConfigurationFileTest : public lists_testing::ManagerFixture,
                              public ::testing::WithParamInterface<const char*> {
 protected:
  // The base fixture has to be set up first: a module registered here then comes after its modules
  // and takes over the program identifier. For "text_scanner" nothing further is registered.
  void SetUp() override {
    ManagerFixture::SetUp();
    // A module registered under the same program identifier replaces the
    // earlier one.
    if (std::string(GetParam()) != "text_scanner") {
      host_.RegisterModule(testing_support::ModuleFile(GetParam()));
    }
    // The tests compare the whole list of box texts, not single boxes, so each case has to start
    // from an empty list.
    boxes_.Clear();
  }
  void TearDown() override {
    // The hook is set through a free function and not held by the fixture, so a case that a failed
    // ASSERT ends early would hand it on to the next one. It goes before the base fixture is torn
    // down.
    platform::file::SetReplaceFaultHookForTesting(nullptr);
    ManagerFixture::TearDown();
  }

  // The Plate Hotel integration. Its missing large bitmap is told while it
  // is installed; that box is no part of what the tests look at.
  CIntegration* InstallHotel() {
    CIntegration* hotel = Install(kHotel);
    // This drops the boxes captured so far and not just the one from the installation, so a test
    // has to call InstallHotel before the steps whose messages it checks.
    boxes_.Clear();
    return hotel;
  }

  // The "bin/../" stays in the path on purpose: messages quote the path as the manager builds it
  // from the place of the executable, and the tests compare those messages as text. WriteFile
  // below reaches the same file by the shorter path.
  std::string FilePath() const { return host_.PathOf("bin/../Integrations/Integrations.xml"); }

  std::string FileBytes() const {
    std::string bytes;
    // ASSERT_TRUE cannot be used in a function that returns a value, so an unreadable file is
    // recorded as a failure here and the caller goes on comparing with whatever was read.
    EXPECT_TRUE(platform::file::ReadBytes(FilePath(), &bytes));
    return bytes;
  }

  // The bytes are written without the manager knowing. A test that wants to save afterwards has to
  // call Load or Cancel first, or the save is refused because the file changed since it was read.
  void WriteFile(const std::string& bytes) {
    host_.WriteFile("Integrations/Integrations.xml", bytes);
  }

  // The names of the files in the integration directory.
  Texts DirectoryEntries() const {
    // A listing taken before a failed save is compared with one taken after it, so that a
    // temporary file left beside the configuration would show.
    return testing_support::ListDirectory(host_.IntegrationDirectory());
  }

  // The device is looked up at each call instead of being held by the tests, because Load and
  // Cancel put the devices read from the file in the place of those in memory. A name without a
  // device gives null.
  CIntegrationDevice* Device(const std::string& instanceName) {
    return manager_->FindIntegrationDevice(instanceName);
  }

  Texts InstanceNames() {
    std::list<CIntegrationDevice*> devices;
    manager_->GetDeviceList(devices);
    Texts names = ManagerFixture::InstanceNames(devices);
    // Sorting makes the comparison independent of the order in which the manager lists its
    // devices. The order is that of text, so a Hotel_10 would come before Hotel_2.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The texts of the audit records written since the last call.
  Texts NewRecords() {
    // The log is read in full each time and the part already returned is skipped by its length.
    // With one record seen and two in the log, the loop starts at index 1 and returns just the
    // second. This holds as long as records are only appended.
    const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords();
    Texts texts;
    for (std::size_t i = seenRecords_; i < records.size(); ++i) texts.push_back(records[i].text);
    seenRecords_ = records.size();
    return texts;
  }

  // GoogleTest makes a new fixture object for each case, so the count starts at 0 and the first
  // call of NewRecords returns the whole log.
  std::size_t seenRecords_ = 0;
};

// The strings serve twice: SetUp compares them to decide whether to register a module, and passes
// them on as the module's name. Each TEST_P below therefore runs once for each of the two.
INSTANTIATE_TEST_SUITE_P(BothScannerPaths, ConfigurationFileTest,
                         ::testing::Values("text_scanner", "counting_text_scanner"));

TEST_P(ConfigurationFileTest, SaveWritesTheLayoutByteForByteWithCrLfLineEnds) {
  EXPECT_TRUE(manager_->Save());
  // Without devices the layout is still an opening and a closing line, and no line end follows the
  // last tag. A file like this is not empty, a difference that loading acts on.
  EXPECT_EQ(FileBytes(), "<Devices>\r\n</Devices>");

  CIntegration* hotel = InstallHotel();
  const std::string first = AddDevice(hotel);
  const std::string second = AddDevice(hotel);
  Device(first)->SetConnection("COM1");
  Device(first)->SetDeckPlate("Deck1[4]");
  // The setup has bare line feeds, while the expected file has CR LF inside the setup as well. Its
  // "<", "&" and quotes are expected unchanged, since a setup is written as markup and not
  // escaped.
  Device(first)->SetSetupInfo("<SystemData>\n\t<Note>a < b & \"c\"</Note>\n</SystemData>");
  // A device whose integration is not registered is written with an empty
  // DllName.
  CIntegrationManagerTestAccess::Store(new TypedDevice("Gone Type", "Gone_1"));

  // Gone_1 was stored last and is expected first: the entries come in the order of their instance
  // names, not in the order in which the devices were added.
  EXPECT_TRUE(manager_->Save());
  const std::string dll =
      host_.PathOf("bin/../Integrations/" + testing_support::ModuleFile("Hotel"));
  // clang-format off
  const std::string expected =
      "<Devices>\r\n"
      "\t<Device>\r\n"
      "\t\t<Type>Gone Type</Type>\r\n"
      "\t\t<InstanceName>Gone_1</InstanceName>\r\n"
      "\t\t<DllName></DllName>\r\n"
      "\t\t<Connection></Connection>\r\n"
      "\t\t<DeckPosition></DeckPosition>\r\n"
      "\t\t<SetupInfoRoot></SetupInfoRoot>\r\n"
      "\t</Device>\r\n"
      "\t<Device>\r\n"
      "\t\t<Type>Plate Hotel</Type>\r\n"
      "\t\t<InstanceName>Hotel_1</InstanceName>\r\n"
      "\t\t<DllName>" + dll + "</DllName>\r\n"
      "\t\t<Connection>COM1</Connection>\r\n"
      "\t\t<DeckPosition>Deck1[4]</DeckPosition>\r\n"
      "\t\t<SetupInfoRoot><SystemData>\r\n\t<Note>a < b & \"c\"</Note>\r\n</SystemData></SetupInfoRoot>\r\n"
      "\t</Device>\r\n"
      "\t<Device>\r\n"
      "\t\t<Type>Plate Hotel</Type>\r\n"
      "\t\t<InstanceName>Hotel_2</InstanceName>\r\n"
      "\t\t<DllName>" + dll + "</DllName>\r\n"
      "\t\t<Connection></Connection>\r\n"
      "\t\t<DeckPosition></DeckPosition>\r\n"
      "\t\t<SetupInfoRoot></SetupInfoRoot>\r\n"
      "\t</Device>\r\n"
      "</Devices>";
  // clang-format on
  EXPECT_EQ(FileBytes(), expected);
  // The number in the name is counted up for each device of the integration, which the expected
  // text above takes for granted by writing Hotel_2 out.
  EXPECT_EQ(second, "Hotel_2");
  // Saving a device whose integration is missing shows no message; that is told when an entry is
  // loaded.
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

TEST_P(ConfigurationFileTest, SavedDevicesLoadBackWithoutTheLineBreaksOfTheirSetup) {
  CIntegration* hotel = InstallHotel();
  const std::string first = AddDevice(hotel);
  const std::string second = AddDevice(hotel);
  Device(first)->SetConnection("COM1");
  Device(first)->SetDeckPlate("Deck1[4]");
  // The text mixes what a reader could trip over: both kinds of line break, a lone "<" and "&", a
  // two-byte UTF-8 character, and a "%s" that would be altered if the text were ever used as a
  // printf format.
  Device(first)->SetSetupInfo(
      "<SystemData>\r\n\t<Note>a < b & \"c\" > d \xC3\xA9 %s</Note>\n<Motor current=\"2\"/>"
      "</SystemData>");
  // The second device gets no deck plate, since an empty DeckPosition is accepted. Connection and
  // setup have to be set, because an entry in which either is empty is dropped on loading.
  Device(second)->SetConnection("192.168.0.7:5000");
  Device(second)->SetSetupInfo("<SystemData></SystemData>");
  ASSERT_TRUE(manager_->Save());

  // Cancel throws away the devices in memory and reads the file again, so the checks after it see
  // the saved bytes and not the values set above.
  manager_->Cancel();
  EXPECT_EQ(InstanceNames(), (Texts{"Hotel_1", "Hotel_2"}));
  CIntegrationDevice* loaded = Device(first);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetName(), "Plate Hotel");
  EXPECT_EQ(loaded->GetIntegrationType(), "Plate Hotel");
  EXPECT_EQ(loaded->GetConnection(), "COM1");
  EXPECT_EQ(loaded->GetDeckPlate(), "Deck1[4]");
  // CR and LF are both dropped and the tab stays: "\r\n\t<Note>" comes back as "\t<Note>", and
  // "\n<Motor" as "<Motor".
  EXPECT_EQ(loaded->GetSetupInfo(),
            "<SystemData>\t<Note>a < b & \"c\" > d \xC3\xA9 %s</Note><Motor current=\"2\"/>"
            "</SystemData>");
  ASSERT_NE(Device(second), nullptr);
  EXPECT_EQ(Device(second)->GetConnection(), "192.168.0.7:5000");
  EXPECT_EQ(Device(second)->GetDeckPlate(), "");
  EXPECT_EQ(Device(second)->GetSetupInfo(), "<SystemData></SystemData>");
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

TEST_P(ConfigurationFileTest, AFaultyEntryIsDroppedWithItsNumberAndTheOthersLoad) {
  InstallHotel();
  // This entry and valid3 enclose the entry under test. That gives the faulty one the number 2,
  // and shows that neither the entry before it nor the one after it is harmed.
  const std::string valid1 =
      "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_1</InstanceName><DllName>Hotel.so"
      "</DllName><Connection>COM1</Connection><DeckPosition>A</DeckPosition>"
      "<SetupInfoRoot><SystemData/></SetupInfoRoot></Device>";
  // DllName may stand anywhere in an entry.
  const std::string valid3 =
      "<Device><DllName>Hotel.so</DllName><Type>Plate Hotel</Type><InstanceName>Hotel_3"
      "</InstanceName><Connection>COM3</Connection><DeckPosition>C</DeckPosition>"
      "<SetupInfoRoot><SystemData/></SetupInfoRoot></Device>";
  const std::string path = FilePath();
  // An absent element and an empty one are told apart by one word: "<Type> not found for device 2"
  // for the first, "<Type> data not found for device 2" for the second.
  const auto message = [&path](const std::string& element, bool data) {
    return element + (data ? " data" : "") + " not found for device 2 in file " + path + ".";
  };
  // One entry to be placed second in the file, with the single message it must cause. `what` only
  // labels a failure.
  struct DropCase {
    const char* what;
    std::string entry;
    std::string message;  // empty: the entry loads
  };
  // The elements are looked for in the order Type, InstanceName, Connection, DeckPosition,
  // SetupInfoRoot, each after the one before it. A Connection that stands ahead of InstanceName is
  // therefore reported as not found. DllName is free of this order and may be absent, as in the
  // case that loads; its text is used in the message about a missing integration.
  const std::vector<DropCase> cases = {
      {"no Type",
       "<Device><InstanceName>Hotel_2</InstanceName><Connection>COM2</Connection>"
       "<DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<Type>", false)},
      {"empty Type",
       "<Device><Type></Type><InstanceName>Hotel_2</InstanceName><Connection>COM2</Connection>"
       "<DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<Type>", true)},
      {"no such integration",
       "<Device><Type>Old Type</Type><InstanceName>Hotel_2</InstanceName><DllName>/opt/Old.so"
       "</DllName><Connection>COM2</Connection><DeckPosition>B</DeckPosition>"
       "<SetupInfoRoot>S</SetupInfoRoot></Device>",
       "For the integration named 'Hotel_2', of type 'Old Type',\nthe file '/opt/Old.so' is "
       "missing, or the integration's COM CoClass could not be created."},
      {"no InstanceName",
       "<Device><Type>Plate Hotel</Type><Connection>COM2</Connection>"
       "<DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<InstanceName>", false)},
      {"empty InstanceName",
       "<Device><Type>Plate Hotel</Type><InstanceName></InstanceName><Connection>COM2"
       "</Connection><DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<InstanceName>", true)},
      {"no Connection",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName>"
       "<DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<Connection>", false)},
      {"empty Connection",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>"
       "</Connection><DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<Connection>", true)},
      {"Connection before InstanceName",
       "<Device><Type>Plate Hotel</Type><Connection>COM2</Connection><InstanceName>Hotel_2"
       "</InstanceName><DeckPosition>B</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<Connection>", false)},
      {"no DeckPosition",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
       "</Connection><SetupInfoRoot>S</SetupInfoRoot></Device>",
       message("<DeckPosition>", false)},
      {"empty DeckPosition",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
       "</Connection><DeckPosition></DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
       ""},
      {"no SetupInfoRoot",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
       "</Connection><DeckPosition>B</DeckPosition></Device>",
       message("<SetupInfoRoot>", false)},
      {"empty SetupInfoRoot",
       "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
       "</Connection><DeckPosition>B</DeckPosition><SetupInfoRoot></SetupInfoRoot></Device>",
       message("<SetupInfoRoot>", true)},
  };
  for (const DropCase& c : cases) {
    WriteFile("<Devices>\r\n" + valid1 + "\r\n" + c.entry + "\r\n" + valid3 + "\r\n</Devices>");
    boxes_.Clear();
    // A dropped entry does not make the load fail: the result stays true and the fault is told in
    // a box alone.
    EXPECT_TRUE(manager_->Load()) << c.what;
    // The one case without a message is the empty DeckPosition. The entry has to load with an
    // empty deck plate, and its setup "S" shows that reading went on behind the empty element.
    if (c.message.empty()) {
      EXPECT_EQ(boxes_.Texts(), Texts{}) << c.what;
      EXPECT_EQ(InstanceNames(), (Texts{"Hotel_1", "Hotel_2", "Hotel_3"})) << c.what;
      ASSERT_NE(Device("Hotel_2"), nullptr);
      EXPECT_EQ(Device("Hotel_2")->GetDeckPlate(), "") << c.what;
      EXPECT_EQ(Device("Hotel_2")->GetSetupInfo(), "S") << c.what;
      continue;
    }
    EXPECT_EQ(boxes_.Texts(), Texts{c.message}) << c.what;
    for (const testing_support::CapturedBox& box : boxes_.Boxes()) {
      EXPECT_EQ(box.style, platform::ui::MessageBoxStyle::kPlain) << c.what;
    }
    // Each load replaces the devices of the round before, so a Hotel_2 that loaded in another
    // round cannot hide a wrong result here.
    EXPECT_EQ(InstanceNames(), (Texts{"Hotel_1", "Hotel_3"})) << c.what;
    ASSERT_NE(Device("Hotel_3"), nullptr) << c.what;
    // The values of the third entry show that the reader took up again at the start of that entry
    // and did not mix in anything from the faulty one, which has COM2 and B.
    EXPECT_EQ(Device("Hotel_3")->GetConnection(), "COM3") << c.what;
    EXPECT_EQ(Device("Hotel_3")->GetDeckPlate(), "C") << c.what;
  }
}

TEST_P(ConfigurationFileTest, DeviceNumbersCountDroppedEntriesAndLaterEntriesWin) {
  InstallHotel();
  WriteFile(
      "<Devices><Device><InstanceName>Hotel_1</InstanceName><Connection>COM1</Connection>"
      "<DeckPosition/><SetupInfoRoot>S1</SetupInfoRoot></Device>"
      "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
      "</Connection><DeckPosition/><SetupInfoRoot>S2</SetupInfoRoot></Device>"
      "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_3</InstanceName><Connection>"
      "</Connection><DeckPosition/><SetupInfoRoot>S3</SetupInfoRoot></Device>"
      "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM4"
      "</Connection><DeckPosition/><SetupInfoRoot>S4</SetupInfoRoot></Device></Devices>");
  // The messages come in the order in which the faults are found. Entry 2 is complete in itself
  // and is told last, because only entry 4 with the same name makes it a duplicate; hence the
  // order 1, 3, 2.
  EXPECT_TRUE(manager_->Load());
  EXPECT_EQ(boxes_.Texts(),
            (Texts{"<Type> not found for device 1 in file " + FilePath() + ".",
                   "<Connection> data not found for device 3 in file " + FilePath() + ".",
                   "<InstanceName> 'Hotel_2' is given again by device 4, which replaces this "
                   "entry, for device 2 in file " +
                       FilePath() + "."}));
  // Both entries named Hotel_2 are read; the later one stays registered, and
  // the earlier one is told about and kept as the dropped entries are.
  EXPECT_EQ(InstanceNames(), Texts{"Hotel_2"});
  EXPECT_EQ(Device("Hotel_2")->GetConnection(), "COM4");
  EXPECT_EQ(Device("Hotel_2")->GetSetupInfo(), "S4");

  // The dropped entries are kept with what could be read of them.
  const auto& dropped = manager_->GetDroppedDevices();
  // The list follows the order of the messages, not that of the file: index 0 is entry 1, index 1
  // is entry 3 and index 2 is the entry 2 that was replaced.
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[2].instanceName, "Hotel_2");
  EXPECT_EQ(dropped[2].integrationType, "Plate Hotel");
  EXPECT_TRUE(dropped[2].shadowed);
  // The entry is kept as it stands in the file, with its tags and the short form
  // "<DeckPosition/>", and not rebuilt from the values that were read.
  EXPECT_EQ(dropped[2].entry,
            "<Device><Type>Plate Hotel</Type><InstanceName>Hotel_2</InstanceName><Connection>COM2"
            "</Connection><DeckPosition/><SetupInfoRoot>S2</SetupInfoRoot></Device>");
  EXPECT_EQ(dropped[2].reason, boxes_.Texts()[2]);
  // Entry 1 is missing its Type, which is a fault of its own; the flag marks an entry that gave
  // way to a later one of the same name.
  EXPECT_FALSE(dropped[0].shadowed);
  EXPECT_EQ(dropped[0].instanceName, "Hotel_1");
  // What can be read is still filled in: entry 1 has no Type, so the type stays empty although its
  // instance name is known.
  EXPECT_EQ(dropped[0].integrationType, "");
  EXPECT_EQ(dropped[0].entry,
            "<Device><InstanceName>Hotel_1</InstanceName><Connection>COM1</Connection>"
            "<DeckPosition/><SetupInfoRoot>S1</SetupInfoRoot></Device>");
  EXPECT_EQ(dropped[0].reason, boxes_.Texts()[0]);
  EXPECT_EQ(dropped[1].instanceName, "Hotel_3");
  EXPECT_EQ(dropped[1].integrationType, "Plate Hotel");
  EXPECT_EQ(dropped[1].reason, boxes_.Texts()[1]);

  WriteFile("<Devices></Devices>");
  // Each load starts the list of dropped devices over, so entries from an earlier file do not
  // linger once a file without faults is read.
  EXPECT_TRUE(manager_->Load());
  EXPECT_TRUE(manager_->GetDroppedDevices().empty());
}

TEST_P(ConfigurationFileTest, OnlyANonEmptyFileRefillsSerialPortsInThePortListsOrder) {
  // The ports are given out of order so that the two ways of filling the connection list can be
  // told apart: GetTypeInfo gives COM1, COM2, COM3, and the refill by a load gives them as listed
  // here.
  testing_support::ScopedEnvironment ports("PORTKIT_SERIAL_PORTS", "COM3,COM1,COM2");
  CIntegration* hotel = InstallHotel();
  Component("Hotel").Reply(
      "GetIntegrationTypeInfo",
      "<Type>Plate Hotel</Type><BaseName>Hotel</BaseName><ConnectionType>serial</ConnectionType>");
  // The component's answer with the connection type "serial" was set after the installation, so
  // the type information has to be fetched here for the integration to offer the serial ports.
  ASSERT_EQ(hotel->GetTypeInfo(), S_OK);
  CStringArray connections;
  hotel->GetConnectionList(connections);
  const Texts sorted{"COM1", "COM2", "COM3"};
  ASSERT_EQ(connections, sorted);

  testing_support::RemovePath(FilePath());
  // A missing file is no error: the load succeeds. That the list is still sorted proves that the
  // refill did not run.
  EXPECT_TRUE(manager_->Load());
  hotel->GetConnectionList(connections);
  EXPECT_EQ(connections, sorted) << "missing file";

  WriteFile("");
  // A file of no bytes is treated like a missing one. It succeeds, registers no devices and leaves
  // the connection list alone.
  EXPECT_TRUE(manager_->Load());
  hotel->GetConnectionList(connections);
  EXPECT_EQ(connections, sorted) << "empty file";
  EXPECT_EQ(InstanceNames(), Texts{});

  WriteFile("<Devices>\r\n</Devices>");
  // What counts is that the file has content, not that it has devices: this one has none, and
  // still the list changes to COM3, COM1, COM2.
  EXPECT_TRUE(manager_->Load());
  hotel->GetConnectionList(connections);
  EXPECT_EQ(connections, (Texts{"COM3", "COM1", "COM2"}));
  EXPECT_EQ(InstanceNames(), Texts{});
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

TEST_P(ConfigurationFileTest, EverySaveAuditsEveryDeviceAndALoadedSetupCountsAsCreated) {
  host_.SetEnhancedSecurity(true);
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetConnection("COM1");
  Device(name)->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  // The setup is set twice before the first save. The first text is the state that later ones are
  // compared with, so the record says "changed from 5 to 7" and not "created".
  Device(name)->SetSetupInfo("<SystemData><Speed>7</Speed></SystemData>");

  const std::string changed =
      "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"5\" to \"7\".";
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(NewRecords(), Texts{changed});
  ASSERT_TRUE(manager_->Save());
  // Nothing changed between the two saves, yet the same record is written again: a save does not
  // make 7 the new state to compare with.
  EXPECT_EQ(NewRecords(), Texts{changed});

  manager_->Cancel();
  // After the reload the device has its setup from the file and no earlier state to compare with,
  // so the same value 7 is now recorded as created.
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(NewRecords(),
            Texts{"Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"7\"."});
}

TEST_P(ConfigurationFileTest, CancelDropsUnsavedDevicesAndChanges) {
  CIntegration* hotel = InstallHotel();
  const std::string saved = AddDevice(hotel);
  Device(saved)->SetConnection("COM1");
  Device(saved)->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  ASSERT_TRUE(manager_->Save());

  // Both changes after the save exist in memory only: a second device, and the speed 9 for the
  // first. Cancel has to undo the two of them and bring back the speed 5 from the file.
  const std::string added = AddDevice(hotel);
  Device(saved)->SetSetupInfo("<SystemData><Speed>9</Speed></SystemData>");
  manager_->Cancel();
  EXPECT_EQ(Device(added), nullptr);
  ASSERT_NE(Device(saved), nullptr);
  EXPECT_EQ(Device(saved)->GetSetupInfo(), "<SystemData><Speed>5</Speed></SystemData>");
  EXPECT_EQ(InstanceNames(), Texts{saved});
  // The device map the load made names the next device.
  EXPECT_EQ(AddDevice(hotel), added);
}

TEST_P(ConfigurationFileTest, ASaveThatCannotCompleteSaysSoAndLeavesTheOldFileWhole) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetConnection("COM1");
  ASSERT_TRUE(manager_->Save());
  const std::string before = FileBytes();
  // Taken after the first save, when the configuration file is already there, so a listing that
  // differs later can only come from what the failing saves leave behind or take away.
  const Texts entries = DirectoryEntries();
  // The device gets a new value and a second device is added so that the saves below have
  // different bytes to write; a save without changes need not replace the file.
  Device(name)->SetConnection("COM9");
  AddDevice(hotel);

  const std::string failed = "The device configuration was not saved to " + FilePath() + ": ";
  {
    // Without a history the file's own replacement is the first write.
    testing_support::ScopedEnvironment noHistory("INTEGRATIONS_CONFIGURATION_HISTORY", "0");
    struct Case {
      ReplaceStep failing;
      const char* reason;
    };
    // The cases follow the steps of an atomic replacement. A failed write and a failed sync share
    // one message, so the step is not visible in it, while the old file has to stay whole in each
    // case.
    for (const Case& c : {Case{ReplaceStep::kCreateTemporary, "cannot create a temporary file"},
                          Case{ReplaceStep::kWrite, "the write failed"},
                          Case{ReplaceStep::kSyncFile, "the write failed"},
                          Case{ReplaceStep::kRename, "the rename failed"}}) {
      // The hook is asked at each step and lets it go on by returning true, so exactly the step of
      // the current case fails. It holds `c` by reference and must not outlive the loop.
      platform::file::SetReplaceFaultHookForTesting(
          [&c](ReplaceStep step) { return step != c.failing; });
      boxes_.Clear();
      EXPECT_FALSE(manager_->Save()) << c.reason;
      EXPECT_EQ(boxes_.Texts(), Texts{failed + c.reason + "."});
      EXPECT_EQ(FileBytes(), before) << c.reason;
      // Even a failure at the rename, when the temporary file is already complete, has to leave
      // the directory as it was.
      EXPECT_EQ(DirectoryEntries(), entries) << c.reason;
    }
  }
  // The hook refers to a case of the loop that has ended, so it has to be removed before the next
  // save calls it.
  platform::file::SetReplaceFaultHookForTesting(nullptr);
  boxes_.Clear();
  // The failed saves did not lose the changes in memory: COM9 and the second device reach the file
  // now. The variable that turned the history off is out of scope by here.
  ASSERT_TRUE(manager_->Save());
  EXPECT_NE(FileBytes().find("<Connection>COM9</Connection>"), std::string::npos);
  EXPECT_NE(FileBytes().find("<InstanceName>Hotel_2</InstanceName>"), std::string::npos);
  EXPECT_EQ(boxes_.Texts(), Texts{});

  // Not a regular file: nothing is replaced.
  testing_support::RemovePath(FilePath());
  // A directory now stands where the file was. The Cancel that follows reads the place as it is,
  // so the save is not judged by the file it wrote before.
  testing_support::CreateDirectories(FilePath());
  manager_->Cancel();
  boxes_.Clear();
  EXPECT_FALSE(manager_->Save());
  EXPECT_EQ(boxes_.Texts(), Texts{failed + "the file is not a regular file."});
  // The refused save left the directory in place instead of removing it or renaming a file over
  // it.
  EXPECT_TRUE(platform::file::StampOf(FilePath()).directory);
}

TEST_P(ConfigurationFileTest, TextOutsideAsciiReadsAsItsUtf16FormConvertedBack) {
  InstallHotel();
  // Valid UTF-8, a byte that is no UTF-8, and a sequence cut short right
  // before the "<" of a close tag: each invalid piece reads as U+FFFD.
  WriteFile(
      "<Devices><Device><Type>Plate Hotel</Type><InstanceName>Hotel_1</InstanceName>"
      "<Connection>Z\xc3\xbcrich \xff</Connection><DeckPosition>A\xe2\x82</DeckPosition>"
      "<SetupInfoRoot><S>\xe2\x82\xac</S></SetupInfoRoot></Device></Devices>");
  // Invalid bytes are not a fault of the entry: it loads without a message, and the close tag
  // right behind the cut sequence is still recognized.
  EXPECT_TRUE(manager_->Load());
  EXPECT_EQ(boxes_.Texts(), Texts{});
  ASSERT_NE(Device("Hotel_1"), nullptr);
  // The 8-bit text to UTF-16 and back, as the platform converts it: UTF-8
  // on POSIX; on Windows a single-byte code page, in which every byte is a
  // character and so reads as itself.
  const auto converted = [](const std::string& text) {
    // Running the expected text through the platform's own conversion keeps these checks valid on
    // systems that convert 8-bit text differently. The literals further down apply to POSIX only.
    return platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16(text));
  };
  EXPECT_EQ(Device("Hotel_1")->GetConnection(), converted("Z\xc3\xbcrich \xff"));
  EXPECT_EQ(Device("Hotel_1")->GetDeckPlate(), converted("A\xe2\x82"));
  EXPECT_EQ(Device("Hotel_1")->GetSetupInfo(), converted("<S>\xe2\x82\xac</S>"));
  if (testing_support::kPosixSystem) {
    EXPECT_EQ(Device("Hotel_1")->GetConnection(), "Z\xc3\xbcrich \xef\xbf\xbd");
    // The two bytes E2 82 are the start of one three-byte character, so they become a single
    // U+FFFD (EF BF BD), not one for each byte.
    EXPECT_EQ(Device("Hotel_1")->GetDeckPlate(), "A\xef\xbf\xbd");
    EXPECT_EQ(Device("Hotel_1")->GetSetupInfo(), "<S>\xe2\x82\xac</S>");
  }
}

TEST_P(ConfigurationFileTest, AnElementNeverClosedDropsItsEntryAndTheOthersLoad) {
  InstallHotel();
  // The second entry's Type element is never closed.
  WriteFile(
      "<Devices><Device><Type>Plate Hotel</Type><InstanceName>Hotel_1</InstanceName>"
      "<Connection>COM1</Connection><DeckPosition/><SetupInfoRoot>S</SetupInfoRoot></Device>"
      "<Device><Type>Plate Hotel<InstanceName>Hotel_2</InstanceName><Connection>COM2"
      "</Connection><DeckPosition/><SetupInfoRoot>S</SetupInfoRoot></Device></Devices>");
  EXPECT_TRUE(manager_->Load());
  // An element that is never closed is told like one that is absent, without the word "data". The
  // search for its end tag does not run past the entry, so just this entry is lost.
  EXPECT_EQ(boxes_.Texts(), Texts{"<Type> not found for device 2 in file " + FilePath() + "."});
  EXPECT_EQ(InstanceNames(), Texts{"Hotel_1"});
}

TEST_P(ConfigurationFileTest, MarkupInValuesAndSetupsComesBackAsItWasSaved) {
  CIntegration* hotel = InstallHotel();
  const std::string first = AddDevice(hotel);
  const std::string second = AddDevice(hotel);
  // A deck plate and a connection that would otherwise add a device and
  // re-point the next one.
  Device(first)->SetConnection("COM1</Connection><Connection>COM7 & <b>\r\nx</b>");
  // Written as it is, this value would end the first entry and open another for a device Evil_1.
  // The comparison of all device fields after the reload would show that extra device.
  Device(first)->SetDeckPlate(
      "A</DeckPosition><SetupInfoRoot>x</SetupInfoRoot></Device><Device><Type>Plate Hotel"
      "</Type><InstanceName>Evil_1</InstanceName><Connection>C</Connection>&amp;");
  // Setups that hold elements named like an entry's own, or a whole entry.
  Device(first)->SetSetupInfo(
      "<SystemData><Type>Other</Type><InstanceName>Hotel_9</InstanceName><Connection>X"
      "</Connection><DeckPosition>Y</DeckPosition></SystemData>");
  Device(second)->SetConnection("COM2");
  Device(second)->SetSetupInfo(
      "<SystemData><Device><Type>Plate Hotel</Type><InstanceName>Inner_1</InstanceName>"
      "</Device><SetupInfoRoot>s</SetupInfoRoot> a < b </SystemData>");
  // All fields are compared after the reload, setups included. That works here because neither
  // setup contains a line break, which loading would remove.
  const Texts saved = testing_support::DeviceFields(*manager_);
  ASSERT_TRUE(manager_->Save());
  const std::string bytes = FileBytes();
  // In a connection "<", ">" and "&" become entities, and CR LF becomes "&#13;&#10;". The line
  // break therefore survives a reload, unlike one inside a setup.
  EXPECT_NE(bytes.find("<Connection>COM1&lt;/Connection&gt;&lt;Connection&gt;COM7 &amp; "
                       "&lt;b&gt;&#13;&#10;x&lt;/b&gt;</Connection>"),
            std::string::npos)
      << bytes;

  manager_->Cancel();
  EXPECT_EQ(testing_support::DeviceFields(*manager_), saved);
  EXPECT_EQ(boxes_.Texts(), Texts{});
  // Saved again, the file is the same.
  ASSERT_TRUE(manager_->Save());
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_P(ConfigurationFileTest, ValuesAreWrittenAsTheyAreUnlessTheyWouldChangeWhatIsRead) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  // An entry with an empty setup is dropped on loading, so the device needs some text here to come
  // back after each Cancel.
  Device(name)->SetSetupInfo("S");
  // `value` is what the device holds before the save and after the reload; `written` is the form
  // it takes between the tags in the file.
  struct Case {
    const char* value;
    const char* written;
  };
  // A value is written plain or escaped as a whole. "a<b>&c" stays as it is, but in "<Device/>&"
  // the harmless "&" is escaped too, because "<Device/>" forces it. A name that only begins like a
  // layout element (DeckPositionX) or a tag that never ends ("x</Type") forces nothing. "&lt;" has
  // to become "&amp;lt;", or it would read back as "<"; "&#9;" is not decoded and may stand.
  for (const Case& c : {
           // Markup that opens or closes none of the layout's elements.
           Case{"a<b>&c\"d", "a<b>&c\"d"},
           Case{"<b>x</b> & <DeckPositionX> <Type attr", "<b>x</b> & <DeckPositionX> <Type attr"},
           Case{"&amp no escape; &#9;", "&amp no escape; &#9;"},
           Case{"x</Type", "x</Type"},
           // A layout element, a line break, or an escape read back decoded.
           Case{"x<Type>y", "x&lt;Type&gt;y"},
           Case{"</Connection >", "&lt;/Connection &gt;"},
           Case{"<Device/>&", "&lt;Device/&gt;&amp;"},
           Case{"<SetupInfoRoot a='>'>", "&lt;SetupInfoRoot a='&gt;'&gt;"},
           Case{"&lt;", "&amp;lt;"},
           Case{"a\r\nb", "a&#13;&#10;b"},
       }) {
    // Connection and deck plate get the same value, so one round checks that both elements are
    // written and read by the same rule.
    Device(name)->SetConnection(c.value);
    Device(name)->SetDeckPlate(c.value);
    ASSERT_TRUE(manager_->Save()) << c.value;
    EXPECT_EQ(FileBytes(), std::string("<Devices>\r\n\t<Device>\r\n\t\t<Type>Plate Hotel</Type>\r\n"
                                       "\t\t<InstanceName>Hotel_1</InstanceName>\r\n\t\t<DllName>") +
                               hotel->GetPath() + "</DllName>\r\n\t\t<Connection>" + c.written +
                               "</Connection>\r\n\t\t<DeckPosition>" + c.written +
                               "</DeckPosition>\r\n\t\t<SetupInfoRoot>S</SetupInfoRoot>\r\n\t"
                               "</Device>\r\n</Devices>")
        << c.value;
    // The written form was checked above; the reload checks the other direction, and also gives
    // the next round a device freshly read from the file.
    manager_->Cancel();
    ASSERT_NE(Device(name), nullptr) << c.value;
    EXPECT_EQ(Device(name)->GetConnection(), c.value);
    EXPECT_EQ(Device(name)->GetDeckPlate(), c.value);
  }
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

TEST_P(ConfigurationFileTest, TwoEntriesOfOneInstanceNameAreBothAccountedFor) {
  host_.SetEnhancedSecurity(true);
  InstallHotel();
  // The two entries in the file share an instance name but differ in type, so which of them was
  // dropped and which stayed can be read from the type alone.
  Install(IntegrationSpec{"Tip Box Loader", "Loader", "Loader", "Tip Box Loader"});
  boxes_.Clear();
  WriteFile(
      "<Devices><Device><Type>Plate Hotel</Type><InstanceName>Hotel_1</InstanceName>"
      "<Connection>COM1</Connection><DeckPosition>A</DeckPosition><SetupInfoRoot>S1"
      "</SetupInfoRoot></Device><Device><Type>Tip Box Loader</Type><InstanceName>Hotel_1"
      "</InstanceName><Connection>COM2</Connection><DeckPosition>B</DeckPosition>"
      "<SetupInfoRoot>S2</SetupInfoRoot></Device></Devices>");
  // Cancel does the loading here, and the duplicate is reported the same way as by a direct Load.
  manager_->Cancel();
  const std::string reason = "<InstanceName> 'Hotel_1' is given again by device 2, which replaces "
                             "this entry, for device 1 in file " + FilePath() + ".";
  EXPECT_EQ(boxes_.Texts(), Texts{reason});
  ASSERT_EQ(manager_->GetDroppedDevices().size(), 1u);
  EXPECT_EQ(manager_->GetDroppedDevices()[0].integrationType, "Plate Hotel");
  ASSERT_NE(Device("Hotel_1"), nullptr);
  EXPECT_EQ(Device("Hotel_1")->GetIntegrationType(), "Tip Box Loader");

  // A save records the shadowed device as removed, and compares the one
  // that stays with its own entry.
  const auto changes = [] {
    // The callback has no captures, so that it can be passed as a plain function pointer; the list
    // to fill travels through the context argument instead. Rows of other kinds are passed over.
    Texts texts;
    OrqReadAuditTrail(
        [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
          if (row->kind == kOrqConfigurationChange) {
            static_cast<Texts*>(context)->emplace_back(row->text, row->textLength);
          }
          return 0;
        },
        &texts);
    return texts;
  };
  // Records of this kind may exist before the save, so their number is noted and only those behind
  // it are compared.
  const std::size_t before = changes().size();
  ASSERT_TRUE(manager_->Save());
  const Texts all = changes();
  // A record writes a backslash (in a Windows path) as two.
  std::string recorded;
  // The reason contains the file's path. On Windows a piece such as a\b has to be expected as
  // a\\b; on a path without backslashes the loop changes nothing.
  for (const char c : reason) recorded += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // Exactly one new record is expected. If the remaining device were compared with the shadowed
  // entry of the same name, a change from S1 to S2 would show up beside it.
  EXPECT_EQ(Texts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            Texts{"Plate Hotel Hotel_1 device dropped by the last load and removed from the "
                  "configuration: " + recorded});
}

TEST_P(ConfigurationFileTest, ASaveAfterTheExecutableMovedWritesTheFileAtTheNewPlace) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetConnection("COM1");
  Device(name)->SetSetupInfo("S");
  ASSERT_TRUE(manager_->Save());
  // Remembered so that the last part of the test can move back to the first place.
  const std::string executable = platform::path::HostExecutablePath();
  const auto moveTo = [this](const std::string& tree) {
    // The bin directory is needed although no file is put into it: the path goes through "bin/..",
    // which a POSIX system resolves only when bin exists.
    testing_support::CreateDirectories(host_.PathOf(tree + "/bin"));
    testing_support::CreateDirectories(host_.PathOf(tree + "/Integrations"));
    platform::path::SetHostExecutablePath(host_.PathOf(tree + "/bin/host"));
    return host_.PathOf(tree + "/bin/../Integrations/Integrations.xml");
  };

  // No file there: written as at a first save.
  const std::string empty = moveTo("moved");
  ASSERT_TRUE(manager_->Save()) << testing::PrintToString(boxes_.Texts());
  // The new place gets the configuration held in memory. The file at the first place is not
  // touched by this and is needed again at the end.
  EXPECT_NE(testing_support::ReadFileBytes(empty).find("<Connection>COM1</Connection>"),
            std::string::npos);
  // A file there that this manager never read is replaced, kept in the
  // history first; from then on the guard compares with what was written.
  const std::string foreign = "<Devices>\r\n</Devices>";
  const std::string other = host_.PathOf("other/bin/../Integrations/Integrations.xml");
  // The foreign file has to be there before the executable moves, so its directory is made here;
  // moveTo makes the rest of the tree afterwards. Its result is not needed, as `other` is the same
  // path.
  testing_support::CreateDirectories(host_.PathOf("other/Integrations"));
  testing_support::WriteFileBytes(other, foreign);
  moveTo("other");
  ASSERT_TRUE(manager_->Save()) << testing::PrintToString(boxes_.Texts());
  const auto versions = configuration_history::Versions(other + ".history");
  // One version, holding the foreign bytes, shows that the file was kept before it was replaced
  // and that each place has a history of its own beside its file.
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(testing_support::ReadFileBytes(versions[0]), foreign);
  testing_support::WriteFileBytes(other, foreign);
  // The same foreign bytes were accepted as a file to replace a moment ago. Now the manager has
  // written here itself, so a file that differs from what it wrote counts as changed by another
  // program.
  EXPECT_FALSE(manager_->Save());
  EXPECT_EQ(testing_support::ReadFileBytes(other), foreign);
  // Back at the first place, what was written there is still the file.
  platform::path::SetHostExecutablePath(executable);
  Device(name)->SetConnection("COM2");
  // The manager has to remember its last write for each path, not just for the latest one.
  // Otherwise the file at the first place would look changed and this save would be refused.
  EXPECT_TRUE(manager_->Save());
  EXPECT_NE(FileBytes().find("COM2"), std::string::npos);
}

TEST_P(ConfigurationFileTest, ASetupThatWouldBreakTheFileIsRefusedAtLoadingAndStoring) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetConnection("COM1");
  // A valid setup is stored first, since a refused one has to leave the device's earlier setup in
  // force. The loop below expects this text after each attempt.
  Device(name)->SetSetupInfo("<SystemData/>");
  // Each of these would shift the borders of an entry when the file is read. An end tag may not
  // come without its start tag, even if the counts match, as in "</Device><Device>".
  for (const char* setup : {"</SetupInfoRoot>x", "<SystemData></Device>", "</Devices>",
                            "<SystemData><Device></SystemData>", "<SetupInfoRoot>", "<Devices>",
                            "</Device><Device>",
                            // as the file is read: line breaks dropped, no quoting
                            "<SystemData></Dev\nice></SystemData>",
                            "<a x=\"</Device>\">t</a>"}) {
    boxes_.Clear();
    Device(name)->SetSetupInfo(setup);
    EXPECT_EQ(Device(name)->GetSetupInfo(), "<SystemData/>") << setup;
    EXPECT_EQ(boxes_.Texts(),
              Texts{"The setup of device 'Hotel_1' was not stored: it closes an element it did "
                    "not open or leaves one open."})
        << setup;
  }
  // Balanced setups of any content are stored as they are.
  for (const char* setup : {"", "a < b > c & d", "<SystemData><Device><Device/></Device></SystemData>",
                            "<a x=\"/>\">t</a>", "<SystemData>\r\n</SystemData>", "<SystemData>",
                            "< deckPosition >1</deckPosition>", "<Device a='>'></Device >",
                            "<SetupInfoRoot></SetupInfoRoot>"}) {
    boxes_.Clear();
    Device(name)->SetSetupInfo(setup);
    // Only the layout's own elements have to balance: "<SystemData>" alone is accepted although it
    // is never closed. Spaces inside a tag and a different case of letters do not matter for the
    // text that comes back.
    EXPECT_EQ(Device(name)->GetSetupInfo(), setup);
    EXPECT_EQ(boxes_.Texts(), Texts{}) << setup;
  }

  // A file that holds such a setup drops its entry.
  WriteFile(
      "<Devices><Device><Type>Plate Hotel</Type><InstanceName>Hotel_1</InstanceName>"
      "<Connection>COM1</Connection><DeckPosition/><SetupInfoRoot><SystemData></Device>"
      "</SetupInfoRoot></Device></Devices>");
  boxes_.Clear();
  // The check at loading is the same as at storing, but here it costs the whole entry, as there is
  // no earlier setup to fall back on. The load itself still succeeds.
  EXPECT_TRUE(manager_->Load());
  EXPECT_EQ(boxes_.Texts(),
            Texts{"<SetupInfoRoot> data closes an element it did not open or leaves one open for "
                  "device 1 in file " + FilePath() + "."});
  EXPECT_EQ(InstanceNames(), Texts{});
}

TEST_P(ConfigurationFileTest, EachReplacedVersionIsKeptInABoundedHistory) {
  testing_support::ScopedEnvironment limit("INTEGRATIONS_CONFIGURATION_HISTORY", "3");
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Texts written;
  // The first save has nothing to keep. Saves 2 to 5 keep written[0] to written[3] as versions 1
  // to 4. At the fifth save four versions meet the limit of 3, so Keep removes the first 4 - 3 =
  // 1.
  for (int i = 1; i <= 5; ++i) {
    Device(name)->SetConnection("COM" + std::to_string(i));
    ASSERT_TRUE(manager_->Save());
    written.push_back(FileBytes());
  }
  // A save that changes nothing keeps no further version, and still removes
  // the half-written version that a save killed while keeping one left.
  const std::string leftover = FilePath() + ".history/0000000099.xml.tmp-1-1";
  // The part of the name before ".tmp-" is a valid version name with the number 99, which is what
  // RemoveLeftovers asks for before it deletes a file.
  testing_support::WriteFileBytes(leftover, "half");
  // Had this save kept the current file as another version, written[1] would have been pushed out
  // and the final comparison would see written[2] to written[4].
  ASSERT_TRUE(manager_->Save());
  EXPECT_FALSE(testing_support::PathExists(leftover));
  const auto versions = configuration_history::Versions(FilePath() + ".history");
  Texts kept;
  for (const std::string& version : versions) {
    std::string bytes;
    EXPECT_TRUE(platform::file::ReadBytes(version, &bytes));
    kept.push_back(bytes);
  }
  // The three versions before the last save, oldest first.
  EXPECT_EQ(kept, (Texts{written[1], written[2], written[3]}));
}

TEST_P(ConfigurationFileTest, TheHistoryKeepsTheReplacedFileItselfWithinItsBounds) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetSetupInfo("S");
  const std::string history = FilePath() + ".history";
  // Returns the file's bytes after the save, which are the bytes the following save has to keep as
  // a version. The connections used all have the same length, so the saved files do too.
  const auto save = [&](const std::string& connection) {
    Device(name)->SetConnection(connection);
    EXPECT_TRUE(manager_->Save()) << connection;
    return FileBytes();
  };
  const auto names = [&history] {
    Texts found;
    for (const std::string& path : configuration_history::Versions(history)) {
      // Skips the directory and the one separator behind it, leaving the bare version name for the
      // comparison.
      found.push_back(path.substr(history.size() + 1));
    }
    return found;
  };
  const std::string first = save("COM1");
  // The stamp is taken before the second save, since afterwards the path names a new file and the
  // identity of the old one could not be read there.
  const platform::file::FileStamp replaced = platform::file::StampOf(FilePath());
  save("COM2");
  // The version is the replaced file itself, under a further name.
  ASSERT_EQ(names(), Texts{"0000000001.xml"});
  const platform::file::FileStamp kept =
      platform::file::StampOf(history + "/0000000001.xml");
  // Equal node and device numbers mean one and the same file under two names, which a copy of
  // equal bytes would not give.
  EXPECT_EQ(kept.node, replaced.node);
  EXPECT_EQ(kept.device, replaced.device);
  EXPECT_EQ(testing_support::ReadFileBytes(history + "/0000000001.xml"), first);

  // The numbers go on past ten digits.
  testing_support::WriteFileBytes(history + "/9999999999.xml", "x");
  const std::string third = save("COM3");
  save("COM4");
  // After the planted 9999999999 the next version is 10000000000, with eleven digits. Sorting by
  // number puts it last; sorted as text it would come before 9999999999, and a later save would
  // take the wrong version for the newest.
  EXPECT_EQ(names(), (Texts{"0000000001.xml", "9999999999.xml", "10000000000.xml",
                            "10000000001.xml"}));
  EXPECT_EQ(testing_support::ReadFileBytes(history + "/10000000001.xml"), third);

  // A bound in bytes lets older versions go; the newest always stays.
  {
    // Room for two files of the size s. Counting from the newest, s and 2s fit, the third would
    // make 3s, and so that version and the older ones go. The number of versions is far below its
    // own limit.
    testing_support::ScopedEnvironment bytes("INTEGRATIONS_CONFIGURATION_HISTORY_BYTES",
                                             std::to_string(2 * first.size()));
    save("COM5");
    EXPECT_EQ(names(), (Texts{"10000000001.xml", "10000000002.xml"}));
    testing_support::ScopedEnvironment one("INTEGRATIONS_CONFIGURATION_HISTORY_BYTES", "1");
    // A bound of 1 byte is smaller than any saved file. Keep does not test the newest version
    // against the bound, so one version remains, and the next older one already exceeds it.
    save("COM6");
    EXPECT_EQ(names(), (Texts{"10000000003.xml"}));
  }
  EXPECT_EQ(boxes_.Texts(), Texts{});

  // A history that cannot be written does not stop the save, which says so.
  testing_support::RemoveTree(history);
  // A plain file under the directory's name makes Keep fail at its first step, creating the
  // directory, before any version is touched.
  testing_support::WriteFileBytes(history, "not a directory");
  const std::string saved = save("COM7");
  EXPECT_NE(saved.find("COM7"), std::string::npos);
  EXPECT_EQ(boxes_.Texts(),
            Texts{"The device configuration was saved to " + FilePath() +
                  ", but its previous version was not kept: cannot create the history "
                  "directory " + history + "."});
  // Unless the load dropped devices, whose only copy the file then is.
  WriteFile(saved.substr(0, saved.find("</Devices>")) +
            "<Device><Type>Gone</Type></Device></Devices>");
  manager_->Cancel();
  // The entry spliced in has a type without an integration, so the load drops it. From here on the
  // file holds something that the manager could not write again.
  ASSERT_EQ(manager_->GetDroppedDevices().size(), 1u);
  const std::string withDropped = FileBytes();
  boxes_.Clear();
  Device(name)->SetConnection("COM8");
  // The same failure of the history that was only mentioned above now stops the save, because
  // replacing the file would lose the dropped entry for good.
  EXPECT_FALSE(manager_->Save());
  EXPECT_EQ(boxes_.Texts(),
            Texts{"The device configuration was not saved to " + FilePath() +
                  ": cannot create the history directory " + history + "."});
  EXPECT_EQ(FileBytes(), withDropped);
}

TEST_P(ConfigurationFileTest, AFileChangedBehindTheManagersBackIsNotOverwritten) {
  CIntegration* hotel = InstallHotel();
  const std::string name = AddDevice(hotel);
  Device(name)->SetConnection("COM1");
  ASSERT_TRUE(manager_->Save());
  const std::string other = "<Devices>\r\n</Devices>";
  WriteFile(other);
  Device(name)->SetConnection("COM2");
  // The refusal protects the other program's bytes, at the price that the change to COM2 stays in
  // memory and has to be made again after a reload.
  EXPECT_FALSE(manager_->Save());
  EXPECT_EQ(boxes_.Texts(),
            Texts{"The device configuration was not saved to " + FilePath() +
                  ": the file was changed by another program since it was read; load it again "
                  "(cancel) and repeat the change."});
  EXPECT_EQ(FileBytes(), other);
  // A file removed behind its back counts as changed as well.
  testing_support::RemovePath(FilePath());
  EXPECT_FALSE(manager_->Save());
  // The refused save must not bring the removed file back either.
  EXPECT_FALSE(platform::file::Exists(FilePath()));
  // Once loaded again, saves go through.
  manager_->Cancel();
  // Cancel found no file and took that as the state read, so writing a new file is no conflict any
  // more.
  ASSERT_TRUE(manager_->Save());
}

TEST(ConfigurationFileLoadTest, WithoutAScannerANonEmptyFileMakesTheBuildFailUntilItCanRead) {
  // A manager built by an earlier test would be returned as it is by GetSingleton. It has to go
  // first, so that the build happens with this test's host, which has no scanner registered.
  DestroyIntegrationManagerForTesting();
  testing_support::TestHost host;
  testing_support::MessageBoxCapture boxes;
  // Looks for one text among all boxes, because building the manager may show others that this
  // test does not care about.
  const auto shown = [&boxes](const std::string& text) {
    const Texts texts = boxes.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };

  // Without a file no scanner call is made.
  EXPECT_NE(CIntegrationManager::GetSingleton(), nullptr);
  // The missing scanner is told even though there is nothing to read and the build succeeds.
  EXPECT_TRUE(shown("Can not create xml m_TarskParserr"));
  DestroyIntegrationManagerForTesting();

  host.WriteFile("Integrations/Integrations.xml",
                 "<Devices><Device><Type>Plate Hotel</Type></Device></Devices>");
  boxes.Clear();
  // The error is caught by hand, since not only its type matters but also the code it carries.
  try {
    CIntegrationManager::GetSingleton();
    ADD_FAILURE() << "the manager was built";
  } catch (const platform::com::ComError& error) {
    // With content in the file the load has to call the scanner, and calling through the empty
    // interface pointer ends in this error instead of a crash.
    EXPECT_EQ(error.Error(), E_POINTER);
  }
  EXPECT_TRUE(shown("Can not create xml m_TarskParserr"));

  // The next call builds the manager again, and now the file is read.
  host.RegisterModule(testing_support::ModuleFile("text_scanner"));
  // Cleared so that the message expected below can only come from the new build.
  boxes.Clear();
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  ASSERT_NE(manager, nullptr);
  // A failed build leaves no half-made manager behind, while a successful one is kept: the second
  // call returns the same object instead of building again.
  EXPECT_EQ(CIntegrationManager::GetSingleton(), manager);
  // The message proves that the file was read this time. Name and file are empty because the entry
  // has only a Type, and the missing integration is reported ahead of the missing InstanceName.
  EXPECT_TRUE(
      shown("For the integration named '', of type 'Plate Hotel',\nthe file '' is "
            "missing, or the integration's COM CoClass could not be created."));
  // The manager must not outlive the test host it was built with, nor be handed to the next test.
  DestroyIntegrationManagerForTesting();
}

}  // namespace
