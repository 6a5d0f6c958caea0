// The shipped simulated integrations, driven through the real runtime and
// the library: installed in a host tree with their bitmap files, catalogued
// by the real updater, discovered by the manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/path/Path.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::ScopedEnvironment;

using platform::ui::MessageBoxStyle;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// Each name serves twice: ModuleFile turns it into the module's file name, and the bitmap files
// start with it.
constexpr const char* kModules[] = {"SimulatedPlateHotel", "SimulatedTipBoxLoader",
                                    "SimulatedLabwareRetriever"};

// Each test gets its own host tree with the three modules installed, plus a capture that records
// message boxes instead of letting them wait for a user.
class SimulatedIntegrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager is a singleton and may survive from an earlier test. It has to go before the
    // modules are installed so that the next GetSingleton discovers this tree.
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    // The updater is placed in the directory that also receives the modules, where the manager's
    // cataloguing can run it.
    testing_support::CopyFile(testing_support::BuiltProgramPath("UpdateIntegrationGUIDs"),
                              host_.PathOf("bin/../Integrations/") +
                                  testing_support::ProgramFile("UpdateIntegrationGUIDs"));
    for (const std::string module : kModules) {
      host_.InstallModule(testing_support::ModuleFile(module));
      for (const char* ending : {"_small.bmp", "_large.bmp"}) {
        const std::string file =
            testing_support::ModuleDirectory() + platform::path::kSeparator + module + ending;
        // The hotel carries its pictures as resources and has no such files, so a file that does
        // not exist is skipped rather than treated as an error.
        if (testing_support::PathExists(file))
          testing_support::CopyFile(file, host_.PathOf("bin/../Integrations/") + module + ending);
      }
    }
  }
  // TearDown runs before the members are destroyed, so the manager goes while the host tree, the
  // box capture and the environment settings are still in place.
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  CIntegrationManager* Manager() { return CIntegrationManager::GetSingleton(); }

  // Adds a device of the given type and looks it up by the name the manager wrote into `name`.
  // Null means that the type was not discovered or the new device cannot be found.
  CIntegrationDevice* AddDevice(const std::string& type) {
    CIntegration* integration = Manager()->FindIntegration(type);
    if (integration == nullptr) return nullptr;
    std::string name;
    Manager()->AddDevice(integration, name);
    return Manager()->FindIntegrationDevice(name);
  }

  // Finds the assembly change side of a device by instance name, or null for a device without one.
  // The pointer belongs to the current manager and must be fetched again after the manager is
  // destroyed.
  CAssemblyChangeDevice* AssemblyChangeDevice(const std::string& instanceName) {
    std::list<CAssemblyChangeDevice*> devices;
    Manager()->GetAssemblyChangeDeviceList(devices);
    for (CAssemblyChangeDevice* device : devices) {
      if (device->GetInstanceName() == instanceName) return device;
    }
    return nullptr;
  }

  // The integration directory as the module's own path names it.
  std::string StateDirectory() const { return host_.PathOf("Integrations/SimulatedState"); }

  // Members are destroyed in reverse order, so the environment settings are restored first and the
  // host tree goes last.
  TestHost host_;
  MessageBoxCapture boxes_;
  // Supplies two serial ports whatever the machine has. The discovery test expects them back as
  // COM10, COM2, which is text order and not numeric order.
  ScopedEnvironment ports_{"PORTKIT_SERIAL_PORTS", "COM2,COM10"};
  // With no value set, the state files go to the default directory that StateDirectory names.
  ScopedEnvironment state_{"SIMULATED_INTEGRATIONS_STATE", std::nullopt};
  ScopedEnvironment interactive_{"SIMULATED_INTEGRATIONS_INTERACTIVE", std::nullopt};
};

TEST_F(SimulatedIntegrationsTest, DiscoveryFindsTheThreeWithIdentitiesBitmapsAndCapabilities) {
  struct Case {
    const char* type;
    const char* baseName;
    const char* shortName;
    const char* longName;
    const char* module;
    const char* connectionType;
    std::vector<std::string> connections;
    // These flags are filled by position in the table below, so a new flag must be added at the
    // same place in all three rows.
    bool setupDialog, assemblyChange, preErrorAction, postErrorAction, errorResponseOptions;
    bool bitmapFiles;
  };
  const Case cases[] = {
      {"Plate Hotel",
       "Hotel",
       "Plate Hotel",
       "Simulated Plate Hotel",
       "SimulatedPlateHotel",
       "Serial",
       {"COM10", "COM2"},
       true,
       false,
       false,
       true,
       false,
       false},
      {"Tip Box Loader",
       "Tip Box Loader",
       "Tip Box Loader",
       "Simulated Tip Box Loader",
       "SimulatedTipBoxLoader",
       "USB",
       {"USB0", "USB1"},
       false,
       true,
       true,
       true,
       true,
       true},
      {"Labware Retriever",
       "Labware Retriever",
       "Labware Retriever",
       "Simulated Labware Retriever",
       "SimulatedLabwareRetriever",
       "TCP",
       {"192.168.0.20", "192.168.0.21"},
       false,
       true,
       false,
       true,
       true,
       true},
  };
  std::list<CIntegration*> integrations;
  Manager()->GetIntegrationList(integrations);
  // The exact count also catches a module that is catalogued twice or something else being taken
  // for an integration.
  EXPECT_EQ(integrations.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CIntegration* integration = Manager()->FindIntegration(c.type);
    // The pointer is used on the lines that follow, so a failed lookup has to end the test here.
    ASSERT_NE(integration, nullptr);
    EXPECT_EQ(integration->GetBaseName(), c.baseName);
    EXPECT_EQ(integration->GetShortDisplayName(), c.shortName);
    EXPECT_EQ(integration->GetLongDisplayName(), c.longName);
    EXPECT_EQ(integration->GetPath(),
              host_.PathOf("bin/../Integrations/") + testing_support::ModuleFile(c.module));
    EXPECT_EQ(integration->GetConnectionType(), c.connectionType);
    CStringArray connections;
    integration->GetConnectionList(connections);
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(integration->HasSystemSetupDialog(), c.setupDialog);
    // The same flag serves two checks because, in these three models, the devices with a single
    // deck location are also the ones with assembly change.
    EXPECT_EQ(integration->HasSingleDeckLocation(), c.assemblyChange);
    EXPECT_EQ(integration->SupportsAssemblyChange(), c.assemblyChange);
    EXPECT_EQ(integration->SupportsPreErrorAction(), c.preErrorAction);
    EXPECT_EQ(integration->SupportsPostErrorAction(), c.postErrorAction);
    EXPECT_EQ(integration->SupportsGetErrorResponseOptions(), c.errorResponseOptions);

    // The hotel's pictures are resources in its module; the others' are the
    // files beside theirs.
    EXPECT_EQ(
        testing_support::PathExists(host_.PathOf("bin/../Integrations/") + c.module + "_large.bmp"),
        c.bitmapFiles);
    for (const auto& [type, width, height] : {std::tuple{CIntegration::SmallBitmap, 16, 16},
                                              std::tuple{CIntegration::LargeBitmap, 32, 30}}) {
      const platform::gdi::BitmapHandle bitmap = integration->GetBitmapHandle(type);
      ASSERT_NE(bitmap, nullptr);
      EXPECT_EQ(bitmap->Width(), width);
      EXPECT_EQ(bitmap->Height(), height);
      EXPECT_EQ(bitmap->BitCount(), 24);
      // The corner pixel has to be magenta, the background colour that surrounds the drawn device.
      EXPECT_EQ(bitmap->PixelAt(0, 0), platform::gdi::kMagenta);
      // Counts distinct colours over the whole picture. Magenta is one of them, so at least three
      // more must come from the drawing.
      std::set<std::tuple<int, int, int>> colours;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const platform::gdi::Rgb p = bitmap->PixelAt(x, y);
          colours.insert({p.red, p.green, p.blue});
        }
      }
      EXPECT_GE(colours.size(), 4u) << "a device drawn in several colours";
    }
  }
  // Discovery must finish without showing a message box.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
}

// Follows one tip box from the magazine to the deck, through a change of manager, back to the
// magazine and out again, using its barcode to show that it is the same box.
TEST_F(SimulatedIntegrationsTest, TipBoxLoaderCycleKeepsBarcodesWithTheBoxesAcrossManagers) {
  CIntegrationDevice* added = AddDevice("Tip Box Loader");
  ASSERT_NE(added, nullptr);
  const std::string name = added->GetInstanceName();
  ASSERT_EQ(name, "Tip Box Loader_1");
  // Startup refuses a device without a connection, so this has to come first.
  added->SetConnection("USB0");
  // A device without a setup: its defaults. (The configuration file keeps
  // only devices with a setup.)
  std::string setup;
  // The text passed in is empty, so the edit has to fill in each parameter with its default.
  EXPECT_EQ(added->EditSystemSetup(setup), S_OK);
  EXPECT_EQ(setup, "<SystemData><Speed>5</Speed><Retries>2</Retries></SystemData>");
  boxes_.Clear();  // the library's warning before the edit of "Tip Box Loader_1"
  ASSERT_EQ(added->Startup("", ""), S_OK);

  CAssemblyChangeDevice* loader = AssemblyChangeDevice(name);
  ASSERT_NE(loader, nullptr);
  CStringArray commands;
  EXPECT_EQ(loader->GetLoadCommandList(commands), S_OK);
  EXPECT_EQ(commands, (CStringArray{"Open magazine door", "Pick tip box from magazine",
                                    "Read tip box barcode", "Place tip box on deck position",
                                    "Close magazine door"}));
  EXPECT_EQ(loader->GetUnloadCommandList(commands), S_OK);
  EXPECT_EQ(commands.size(), 4u);
  EXPECT_TRUE(loader->HasBarcodeReader());

  // A position holds at most one box, so empty and full are opposites here and both change with a
  // single load.
  EXPECT_TRUE(loader->IsEmpty("A1"));
  EXPECT_FALSE(loader->IsFull("A1"));
  EXPECT_EQ(loader->LoadFromDevice("A1"), S_OK);
  EXPECT_FALSE(loader->IsEmpty("A1"));
  EXPECT_TRUE(loader->IsFull("A1"));
  EXPECT_EQ(loader->EnableBarcode("A1"), S_OK);
  std::string barcode;
  EXPECT_EQ(loader->GetBarcode("A1", barcode), S_OK);
  EXPECT_EQ(barcode, "TB000001");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});

  // Loading onto the full position fails and leaves an error with its
  // action and response options.
  const HRESULT full = loader->LoadFromDevice("A1");
  // The expected code is 0x80040000 | 0x204, which is kPositionFull. The cast makes the signed
  // HRESULT comparable with the unsigned literal.
  EXPECT_EQ(static_cast<std::uint32_t>(full), 0x80040204u);
  const std::string fullText =
      "LoadFromDevice for 'Tip Box Loader_1' failed: position A1 already holds the tip box "
      "TB000001";
  EXPECT_EQ(loader->GetLastError(), fullText);
  EXPECT_EQ(loader->GetErrorAction(), 2);
  CIntegration* integration = Manager()->FindIntegration("Tip Box Loader");
  // Retry, skip and abort together, 7 as a number.
  EXPECT_EQ(integration->GetErrorResponseOptions(name), 1 | 2 | 4);
  // Saving keeps the device in the configuration, so that the next manager knows it. The box and
  // the pending error do not depend on this, since they live in the device's state file.
  Manager()->Save();

  // A new manager, as in the next host process: the box is still there with
  // its barcode, the device still started, the error still pending.
  DestroyIntegrationManagerForTesting();
  // The old pointer went with the old manager, so the device is looked up again before use.
  loader = AssemblyChangeDevice(name);
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(loader->IsFull("A1"));
  EXPECT_EQ(loader->GetBarcode("A1", barcode), S_OK);
  EXPECT_EQ(barcode, "TB000001");
  EXPECT_EQ(loader->GetLastError(), fullText);
  EXPECT_EQ(loader->GetErrorAction(), 2);

  // This failure replaces the pending "already holds" error, and the box stays at A1 for the
  // unload that follows.
  EXPECT_EQ(static_cast<std::uint32_t>(loader->UnloadToDevice("A1")), 0x80040208u)
      << "an unload needs PrepareToUnload first";
  EXPECT_EQ(loader->PrepareToUnload("A1"), S_OK);
  EXPECT_EQ(loader->UnloadToDevice("A1"), S_OK);
  EXPECT_TRUE(loader->IsEmpty("A1"));
  EXPECT_EQ(loader->GetErrorAction(), 0) << "a successful action clears the error";
  EXPECT_EQ(loader->GetLastError(), "");

  // The unloaded box went back on top of the magazine with its barcode.
  EXPECT_EQ(loader->LoadFromDevice("B2"), S_OK);
  EXPECT_EQ(loader->EnableBarcode("B2"), S_OK);
  EXPECT_EQ(loader->GetBarcode("B2", barcode), S_OK);
  EXPECT_EQ(barcode, "TB000001");
  EXPECT_EQ(loader->LoadFromDevice("C3"), S_OK);
  EXPECT_EQ(loader->EnableBarcode("C3"), S_OK);
  EXPECT_EQ(loader->GetBarcode("C3", barcode), S_OK);
  EXPECT_EQ(barcode, "TB000002");
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});

  // The state file is what counts: without it the device starts afresh.
  const std::string stateFile =
      StateDirectory() + platform::path::kSeparator + "TipBoxLoader-Tip%20Box%20Loader_1.state";
  ASSERT_TRUE(testing_support::PathExists(stateFile));
  // The file is removed while the manager and the device object are still alive. The next answers
  // can only change if the state is read from disk for each operation and not kept in memory.
  testing_support::RemovePath(stateFile);
  EXPECT_TRUE(loader->IsEmpty("B2"));
  // The code is kNotStarted: the started flag was in the removed file along with the boxes.
  EXPECT_EQ(static_cast<std::uint32_t>(loader->LoadFromDevice("B2")), 0x80040203u)
      << "a fresh device is not started";
}

TEST_F(SimulatedIntegrationsTest, LabwareRetrieverSetupEditGivesItsSetupAndDeckPlate) {
  // Hides the fixture's setting for this test, so the state goes to State and the default
  // directory must not appear.
  ScopedEnvironment stateDirectory("SIMULATED_INTEGRATIONS_STATE", host_.PathOf("State"));
  CIntegrationDevice* device = AddDevice("Labware Retriever");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->GetInstanceName(), "Labware Retriever_1");

  // SetupEdit only queues the change. The setup text itself changes when EditSystemSetup is
  // called.
  EXPECT_EQ(device->SetControlData("SetupEdit", "deckPosition=4"), S_OK);
  // The edit is trimmed to the key "Speed" and the value "7". The key matches the parameter
  // "speed" without regard to case, and the result keeps the model's spelling.
  EXPECT_EQ(device->SetControlData("SetupEdit", " Speed = 7 "), S_OK);
  std::string setup = device->GetSetupInfo();
  EXPECT_EQ(device->EditSystemSetup(setup), S_OK);
  const std::string expected =
      "<SystemData><deckName>Deck1</deckName><deckPosition>4</deckPosition><speed>7</speed>"
      "</SystemData>";
  EXPECT_EQ(setup, expected);
  EXPECT_EQ(device->GetSetupInfo(), expected);
  // The library forms the plate from the two deck parameters as name[position].
  EXPECT_EQ(device->GetDeckPlate(), "Deck1[4]");
  EXPECT_TRUE(testing_support::PathExists(
      host_.PathOf("State/LabwareRetriever-Labware%20Retriever_1.state")));
  // The state directory from the environment replaces the default one and is not used in addition
  // to it.
  EXPECT_FALSE(testing_support::PathExists(StateDirectory()));

  // Edits the device refuses are reported and never queued.
  struct Refused {
    const char* edit;
    const char* text;
  };
  // One case for each kind of refusal: a value below the range, an unknown key and an edit without
  // '='.
  for (const Refused& r : {
           Refused{"deckPosition=0",
                   "setup parameter deckPosition of Labware Retriever: '0' is not a whole number "
                   "from 1 to 99"},
           Refused{"colour=red",
                   "Labware Retriever has no setup parameter 'colour'; its parameters are: "
                   "deckName, deckPosition, speed"},
           Refused{"deckName", "setup edit 'deckName': a setup edit has the form KEY=VALUE"},
       }) {
    SCOPED_TRACE(r.edit);
    boxes_.Clear();
    // A failing HRESULT has its top bit set and is therefore negative, so this accepts any failure
    // code.
    EXPECT_LT(device->SetControlData("SetupEdit", r.edit), 0);
    // Must stop on a mismatch, because the next lines read the first box.
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].style, MessageBoxStyle::kAlert);
    EXPECT_EQ(boxes_.Boxes()[0].text, r.text);
  }

  // With no queued edit the current setup comes back exactly as it was.
  for (const std::string& current :
       {expected, std::string("<SystemData>\n  <deckName>Bay</deckName>\n</SystemData>")}) {
    // The second text has line breaks and lacks two parameters. It must come back byte for byte,
    // which shows that an edit with nothing queued does not reformat or complete it.
    setup = current;
    EXPECT_EQ(device->EditSystemSetup(setup), S_OK);
    EXPECT_EQ(setup, current);
  }
  // The setup now names Bay but no position, which leaves the brackets empty.
  EXPECT_EQ(device->GetDeckPlate(), "Bay[]");

  // A queued edit completes a partial setup with the defaults.
  EXPECT_EQ(device->SetControlData("SetupEdit", "deckName=Deck2"), S_OK);
  // The setup still holds the Bay text. The position and speed come out as the defaults 1 and 5,
  // not as the earlier 4 and 7, so edits that were applied once do not come back.
  EXPECT_EQ(device->EditSystemSetup(setup), S_OK);
  EXPECT_EQ(setup,
            "<SystemData><deckName>Deck2</deckName><deckPosition>1</deckPosition><speed>5</speed>"
            "</SystemData>");
  EXPECT_EQ(device->GetDeckPlate(), "Deck2[1]");
}

TEST_F(SimulatedIntegrationsTest, PlateHotelControlDataCommandsAndErrors) {
  CIntegrationDevice* hotel = AddDevice("Plate Hotel");
  ASSERT_NE(hotel, nullptr);
  ASSERT_EQ(hotel->GetInstanceName(), "Hotel_1");

  // Startup without a connection, then an unknown command: each failure
  // with its code, text and error action.
  EXPECT_EQ(static_cast<std::uint32_t>(hotel->Startup("", "")), 0x80040202u);
  EXPECT_EQ(hotel->GetLastError(),
            "Startup of 'Hotel_1' failed: no connection was chosen for the device");
  EXPECT_EQ(hotel->GetErrorAction(), 1);
  // The device is not started, yet the code is kUnknownCommand: the name is checked before the
  // device's condition. The known MoveToSlot further down gets kNotStarted instead.
  EXPECT_EQ(static_cast<std::uint32_t>(hotel->RunCommand("NoSuchCommand", "")), 0x80040201u);
  EXPECT_EQ(hotel->GetLastError(),
            "RunCommand for 'Hotel_1' failed: unknown command 'NoSuchCommand'; the commands of "
            "Plate Hotel are: Initialize, MoveToSlot, StorePlate, RetrievePlate");
  EXPECT_EQ(hotel->GetErrorAction(), 3);
  EXPECT_EQ(static_cast<std::uint32_t>(hotel->RunCommand("MoveToSlot", "3")), 0x80040203u);

  hotel->SetConnection("COM2");
  EXPECT_EQ(hotel->Startup("", ""), S_OK);
  // The successful start has cleared the error left by the refused MoveToSlot.
  EXPECT_EQ(hotel->GetErrorAction(), 0);
  EXPECT_EQ(hotel->RunCommand("StorePlate", "3"), S_OK);
  // With a null argument the slot is taken from the command text after the space. The later
  // RetrievePlate for slot 12 shows that a plate was stored there.
  EXPECT_EQ(hotel->RunCommand("StorePlate 12", nullptr), S_OK);
  // Slot 3 received the first plate, so the refusal names HP000001 and not the plate from slot 12.
  EXPECT_EQ(static_cast<std::uint32_t>(hotel->RunCommand("StorePlate", "3")), 0x80040204u);
  EXPECT_EQ(hotel->GetLastError(),
            "StorePlate for 'Hotel_1' failed: slot 3 already holds the plate HP000001");
  EXPECT_EQ(hotel->GetErrorAction(), 2);
  // The hotel has slots 1 to 20, so 21 is the first number above the range.
  EXPECT_LT(hotel->RunCommand("MoveToSlot", "21"), 0);
  EXPECT_EQ(hotel->RunCommand("RetrievePlate", "12"), S_OK);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});

  CStringArray functions;
  EXPECT_EQ(hotel->GetFunctionList(functions), S_OK);
  // SetupEdit comes after the model's own three functions, although the hotel's model does not
  // list it.
  EXPECT_EQ(functions, (CStringArray{"Temperature", "SlotCount", "OccupiedSlots", "SetupEdit"}));
  std::string data;
  EXPECT_EQ(hotel->GetControlData("OccupiedSlots", data), S_OK);
  EXPECT_EQ(data, "3");
  EXPECT_EQ(hotel->GetControlData("SlotCount", data), S_OK);
  EXPECT_EQ(data, "20");

  // Control data is checked against the function last named.
  EXPECT_EQ(hotel->GetControlData("Temperature", data), S_OK);
  EXPECT_EQ(data, "22");
  for (const auto& [value, valid] :
       {std::pair{"21", true}, std::pair{"4", true}, std::pair{"40", true},
        std::pair{" 36.5 ", true}, std::pair{"3.9", false}, std::pair{"55", false},
        std::pair{"warm", false}, std::pair{"nan", false}}) {
    // Both limits, 4 and 40, are accepted and 3.9 is just outside. Spaces around the number are
    // allowed, while "nan" is refused even though some number parsers accept it.
    EXPECT_EQ(hotel->IsControlDataValid(value), valid) << value;
  }
  EXPECT_EQ(hotel->SetControlData("Temperature", "25"), S_OK);
  EXPECT_EQ(hotel->GetControlData("Temperature", data), S_OK);
  EXPECT_EQ(data, "25");
  // Temperature is still the function last named, so the text is measured against its range.
  EXPECT_FALSE(hotel->IsControlDataValid("abc"));
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});

  // Refused control data: the library shows the device's own error text.
  struct Refused {
    const char* function;
    const char* data;
    const char* text;
  };
  for (const Refused& r : {
           Refused{"Temperature", "55",
                   "Temperature of 'Hotel_1': '55' is not a number from 4 to 40"},
           Refused{"SlotCount", "30",
                   "the control data function SlotCount of Plate Hotel is read-only"},
           Refused{"Humidity", "50",
                   "Plate Hotel has no control data function 'Humidity'; its functions are: "
                   "Temperature, SlotCount, OccupiedSlots, SetupEdit"},
       }) {
    SCOPED_TRACE(r.function);
    boxes_.Clear();
    // The three cases are a value out of range, a function without a writable value and an unknown
    // function. Each has to show exactly one box with the device's text.
    EXPECT_LT(hotel->SetControlData(r.function, r.data), 0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{r.text});
  }
  EXPECT_EQ(hotel->GetControlData("Temperature", data), S_OK);
  EXPECT_EQ(data, "25") << "a refused value changes nothing";
  // The hotel's catalogue entry does not offer error response options.
  EXPECT_EQ(Manager()->FindIntegration("Plate Hotel")->GetErrorResponseOptions("Hotel_1"), 0);
}

// A change that cannot reach the disk is a failure and changes nothing; a
// damaged state file stops the device instead of being overwritten.
TEST_F(SimulatedIntegrationsTest, StateThatCannotBeSavedOrReadFailsTheOperation) {
  CIntegrationDevice* added = AddDevice("Tip Box Loader");
  ASSERT_NE(added, nullptr);
  added->SetConnection("USB1");
  ASSERT_EQ(added->Startup("", ""), S_OK);
  CAssemblyChangeDevice* loader = AssemblyChangeDevice("Tip Box Loader_1");
  ASSERT_NE(loader, nullptr);
  const std::string stateFile =
      StateDirectory() + platform::path::kSeparator + "TipBoxLoader-Tip%20Box%20Loader_1.state";

  // The hook lets each step of the file replacement through except the rename, so the new content
  // is written but never takes the old file's place.
  platform::file::SetReplaceFaultHookForTesting([](platform::file::ReplaceStep step) {
    return step != platform::file::ReplaceStep::kRename;
  });
  EXPECT_EQ(static_cast<std::uint32_t>(loader->LoadFromDevice("A1")), 0x8004020Au);
  // The hook applies to the whole process. It is removed straight away, or the second load below
  // would fail as well.
  platform::file::SetReplaceFaultHookForTesting(nullptr);
  // The text is available although the state file could not be updated, so this error does not
  // depend on being saved there.
  EXPECT_EQ(loader->GetLastError(),
            "the state of 'Tip Box Loader_1' could not be saved to " + stateFile);
  // The failed load must not show up in later answers: the position is still empty and the same
  // load then succeeds.
  EXPECT_TRUE(loader->IsEmpty("A1"));
  EXPECT_EQ(loader->LoadFromDevice("A1"), S_OK);

  host_.WriteFile("Integrations/SimulatedState/TipBoxLoader-Tip%20Box%20Loader_1.state",
                  "not a state file");
  // The code is kStateUnreadable. SetEmpty would have to write the state, which makes it a good
  // test that damaged content is not replaced.
  EXPECT_EQ(static_cast<std::uint32_t>(loader->SetEmpty("A1")), 0x8004020Bu);
  EXPECT_EQ(loader->GetLastError(), "the state file " + stateFile +
                                        " of 'Tip Box Loader_1' is damaged; remove it to start "
                                        "the device afresh");
  std::string kept;
  // Reads the bytes back to prove that the refused operation left the damaged file alone.
  ASSERT_TRUE(platform::file::ReadBytes(stateFile, &kept));
  EXPECT_EQ(kept, "not a state file");

  // A FIFO in the state file's place (where the file system has them) is
  // refused at once, not waited on.
  testing_support::RemovePath(stateFile);
  // Where no FIFO can be created, the rest has nothing to test and the test ends as passed.
  if (!testing_support::CreateFifo(stateFile)) return;
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // here instead of returning kStateUnreadable.
  EXPECT_EQ(static_cast<std::uint32_t>(loader->SetEmpty("A1")), 0x8004020Bu);
  EXPECT_EQ(loader->GetLastError(),
            "the state file " + stateFile + " of 'Tip Box Loader_1' cannot be read");
}

}  // namespace
