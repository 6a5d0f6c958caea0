// Configured devices: the record, the deck plate of labware retrievers, the
// setup history, the warning before an edit, and the operations forwarded to
// the proxy that the manager holds under the device's type.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::ui::MessageBoxStyle;
using scriptable::Call;
using scriptable::ScriptDirectory;
using scriptable::ScriptedClass;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// The manager's identity setters, opened for tests.
class TestDevice : public CIntegrationDevice {
 public:
  TestDevice() = default;
  // One text serves as both name and integration type, so a test picks the behavior through it:
  // "Labware Retriever" turns on the derived deck plate, while a type such as "Nowhere" finds no
  // proxy in the manager.
  TestDevice(const std::string& type, const std::string& instanceName) {
    SetName(type);
    SetIntegrationType(type);
    SetInstanceName(instanceName);
  }
  using CIntegrationDevice::SetInstanceName;
  using CIntegrationDevice::SetIntegrationType;
  using CIntegrationDevice::SetName;
};

class IntegrationDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops a manager left by an earlier test before the host changes, so the GetSingleton call
    // below builds a new one against this test's host.
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    // Built now, so that what building it shows is not counted below.
    CIntegrationManager::GetSingleton();
    boxes_.Clear();
  }
  // Runs before the fixture's members are destroyed, so the manager goes while host_ still exists.
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  TestHost host_;
  MessageBoxCapture boxes_;
};

// Flattens a device into eight texts so that whole records can be compared at once. Expected lists
// must follow this order: name, instance name, short and long display name, deck plate,
// connection, integration type, setup.
std::vector<std::string> Fields(CIntegrationDevice& d) {
  return {d.GetName(),       d.GetInstanceName(),     d.GetShortDisplayName(),
          d.GetLongDisplayName(), d.GetDeckPlate(),   d.GetConnection(),
          d.GetIntegrationType(), d.GetSetupInfo()};
}

TEST_F(IntegrationDeviceTest, ARecordStartsEmptyAndKeepsWhatItIsGiven) {
  TestDevice device;
  // A vector of size 8 holds eight empty strings, so this checks that each field starts as empty
  // text.
  EXPECT_EQ(Fields(device), std::vector<std::string>(8));

  // Outer blanks, angle brackets, quotes, a line break and a two-byte UTF-8 character must come
  // back byte for byte, which rules out trimming and escaping. The blank after \xa9 also ends the
  // hex escape.
  const std::string odd = " <odd> \"text\"\n\xc3\xa9 ";
  device.SetName("Hotel");
  device.SetInstanceName("Hotel_1");
  // This type derives no deck plate, so "Deck2[1]" below must come back as stored even though the
  // device also has a setup.
  device.SetIntegrationType("Plate Hotel");
  device.SetShortDisplayName(odd);
  device.SetLongDisplayName("");
  device.SetDeckPlate("Deck2[1]");
  device.SetConnection("COM4");
  device.SetSetupInfo("<SystemData>a</SystemData>");
  EXPECT_EQ(Fields(device), (std::vector<std::string>{"Hotel", "Hotel_1", odd, "", "Deck2[1]",
                                                      "COM4", "Plate Hotel",
                                                      "<SystemData>a</SystemData>"}));

  // Copy construction and assignment carry the setup too.
  CIntegrationDevice copy(static_cast<const CIntegrationDevice&>(device));
  EXPECT_EQ(Fields(copy), Fields(device));
  CIntegrationDevice assigned;
  assigned = device;
  EXPECT_EQ(Fields(assigned), Fields(device));
}

TEST_F(IntegrationDeviceTest, DisplayNamesOfAnyLengthAreKeptWhole) {
  // Names held in the device itself and names too long for it, in every
  // order of change, and carried by copies.
  const std::string inlineLongest(47, 'a');
  // One character more than inlineLongest, so the pair 47 and 48 tests both sides of the limit for
  // names held inside the device.
  const std::string tooLong(48, 'b');
  const std::string muchLonger(5000, 'c');
  TestDevice device;
  for (const std::string& name :
       {inlineLongest, tooLong, std::string("x"), muchLonger, tooLong, std::string(), inlineLongest}) {
    device.SetShortDisplayName(name);
    // The extra character moves the long name across the limit on its own: with the 47-character
    // name, the short name still fits inline while the long one has 48 characters and does not.
    device.SetLongDisplayName(name + "!");
    EXPECT_EQ(device.GetShortDisplayName(), name);
    EXPECT_EQ(device.GetLongDisplayName(), name + "!");
    CIntegrationDevice copy(static_cast<const CIntegrationDevice&>(device));
    EXPECT_EQ(copy.GetShortDisplayName(), name);
    CIntegrationDevice assigned;
    // Gives the target a 5000-character name first, so the assignment has to replace a long text
    // already in place instead of filling an empty field.
    assigned.SetLongDisplayName(muchLonger);
    assigned = device;
    EXPECT_EQ(assigned.GetLongDisplayName(), name + "!");
    // Self-assignment must keep the text. An operator that released its own name before copying
    // from the source would lose it here.
    assigned = assigned;
    EXPECT_EQ(assigned.GetLongDisplayName(), name + "!");
  }
}

TEST_F(IntegrationDeviceTest, ConstructionFromAPointerLeavesTheSetupBehind) {
  TestDevice source("Labware Retriever", "Labware Retriever_2");
  source.SetShortDisplayName("LR");
  source.SetLongDisplayName("Labware Retriever 2");
  source.SetConnection("COM7");
  // Differs from what the setup below yields, "Deck1[4]", so the checks can tell a derived plate
  // from the stored one.
  source.SetDeckPlate("stale");
  source.SetSetupInfo("<SystemData><deckName>Deck1</deckName><deckPosition>4</deckPosition>"
                      "</SystemData>");

  CIntegrationDevice made(&source);
  EXPECT_EQ(made.GetName(), "Labware Retriever");
  EXPECT_EQ(made.GetInstanceName(), "Labware Retriever_2");
  EXPECT_EQ(made.GetIntegrationType(), "Labware Retriever");
  EXPECT_EQ(made.GetShortDisplayName(), "LR");
  EXPECT_EQ(made.GetLongDisplayName(), "Labware Retriever 2");
  EXPECT_EQ(made.GetConnection(), "COM7");
  EXPECT_EQ(made.GetSetupInfo(), "");
  // The source re-derived its deck plate on the way; the new device has no
  // setup, so it keeps the copied plate.
  EXPECT_EQ(made.GetDeckPlate(), "Deck1[4]");
  // Clearing the setup removes what the plate was derived from. That "Deck1[4]" still comes back
  // shows the result replaced "stale" in the source itself.
  source.SetSetupInfo("");
  EXPECT_EQ(source.GetDeckPlate(), "Deck1[4]");
}

TEST_F(IntegrationDeviceTest, OnlyTheExactLabwareRetrieverTypeDerivesItsDeckPlate) {
  struct Case {
    const char* type;
    const char* setup;
    const char* expected;
  };
  // Row two shows how loosely the setup is read: blanks inside a tag's brackets are accepted, the
  // two tags may come in either order and need no enclosing element, and blanks in a value are
  // kept, so " A " and "12" give " A [12]". Row three has neither tag, and two empty texts give
  // "[]". An empty setup derives nothing and leaves the stored plate.
  const Case cases[] = {
      {"Labware Retriever",
       "<SystemData><deckName>Deck1</deckName><deckPosition>4</deckPosition></SystemData>",
       "Deck1[4]"},
      {"Labware Retriever", "< deckPosition >12</deckPosition><deckName> A </deckName>", " A [12]"},
      {"Labware Retriever", "<SystemData><other>1</other></SystemData>", "[]"},
      {"Labware Retriever", "", "stored"},
      {"labware retriever",
       "<SystemData><deckName>Deck1</deckName><deckPosition>4</deckPosition></SystemData>",
       "stored"},
      {"Tip Box Loader", "<deckName>Deck1</deckName><deckPosition>4</deckPosition>", "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.setup);
    TestDevice device(c.type, "X_1");
    device.SetDeckPlate("stored");
    device.SetSetupInfo(c.setup);
    EXPECT_EQ(device.GetDeckPlate(), c.expected);
    // What was derived is stored: with the setup gone it stays.
    device.SetSetupInfo("");
    EXPECT_EQ(device.GetDeckPlate(), c.expected);
  }
  // Covers the whole loop: even the setup without deck tags is handled without a message box.
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(IntegrationDeviceTest, EditingTheTwoSpecialInstancesWarnsFirst) {
  auto warning = [](const std::string& name) {
    return "If you are planning to initialize device '" + name +
           "' now,\nplease move the ORVIK arms to the far left side of the instrument,\nBEFORE "
           "clicking the OK button.";
  };
  struct Case {
    const char* instanceName;
    bool warns;
  };
  // The instance name is compared as a whole but without regard to case: "TIP BOX LOADER_1" warns,
  // while a further digit or a trailing blank is enough to stop it. The warning quotes the name as
  // the device spells it. The type is "Nowhere" in each case, so the instance name alone decides.
  for (const Case& c : {Case{"Labware Retriever_1", true}, Case{"labware retriever_1", true},
                        Case{"TIP BOX LOADER_1", true}, Case{"Labware Retriever_2", false},
                        Case{"Tip Box Loader_10", false}, Case{"Tip Box Loader_1 ", false}}) {
    SCOPED_TRACE(c.instanceName);
    boxes_.Clear();
    // No integration of this type is registered: the warning still comes
    // first, then nothing is called and the setup stays.
    TestDevice device("Nowhere", c.instanceName);
    device.SetSetupInfo("<SystemData>old</SystemData>");
    // Differs from the device's own setup, so the checks below can tell that neither text was
    // copied over the other.
    std::string setup = "<SystemData>asked</SystemData>";
    EXPECT_EQ(device.EditSystemSetup(setup), E_POINTER);
    EXPECT_EQ(setup, "<SystemData>asked</SystemData>");
    EXPECT_EQ(device.GetSetupInfo(), "<SystemData>old</SystemData>");
    if (c.warns) {
      // Fatal on purpose: with no box recorded, the indexing below would read past the end of the
      // list.
      ASSERT_EQ(boxes_.Boxes().size(), 1u);
      EXPECT_EQ(boxes_.Boxes()[0].style, MessageBoxStyle::kPlain);
      EXPECT_EQ(boxes_.Boxes()[0].text, warning(c.instanceName));
    } else {
      EXPECT_TRUE(boxes_.Boxes().empty());
    }
  }
}

TEST_F(IntegrationDeviceTest, WithoutItsIntegrationADeviceCallsNothing) {
  TestDevice device("Nowhere", "Nowhere_1");
  // The outputs start filled, so the checks can tell an argument left alone from one that was
  // cleared.
  CStringArray functions = {"kept"};
  std::string data = "kept";
  EXPECT_EQ(device.RunCommand("a", nullptr), E_POINTER);
  EXPECT_EQ(device.Startup("a", "b"), E_POINTER);
  EXPECT_EQ(device.Shutdown(), E_POINTER);
  // The operations that return no HRESULT cannot report E_POINTER. Without an integration they
  // fall back to an empty text, an action of 0 and, for the validity check, false.
  EXPECT_EQ(device.GetLastError(), "");
  EXPECT_EQ(device.GetErrorAction(), 0);
  EXPECT_EQ(device.SetControlData("f", "d"), E_POINTER);
  EXPECT_EQ(device.GetControlData("f", data), E_POINTER);
  EXPECT_EQ(data, "kept");
  EXPECT_EQ(device.GetFunctionList(functions), E_POINTER);
  EXPECT_EQ(functions, (CStringArray{"kept"}));
  EXPECT_FALSE(device.IsControlDataValid("d"));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// A device whose integration the manager found through the component
// catalogue: a labware retriever served by the scriptable integration.
class IntegrationDeviceForwardingTest : public ::testing::Test {
 protected:
  // The order matters: the scanner, the scripted class with its replies and the catalogue must all
  // be in place before GetSingleton builds the manager, because discovery reads them.
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    component_.emplace(ScriptedClass::Register("Test.Retriever"));
    component_->Reply("GetIntegrationTypeInfo",
                      "<Type>Labware Retriever</Type><BaseName>Labware Retriever</BaseName>"
                      "<ConnectionType>None</ConnectionType>");
    component_->Reply("GetIcons", "<Small>0</Small><Large>0</Large>");
    host_.WriteFile("Integrations/IntegrationGUIDS.xml",
                    "<Integrations><Integration><ProgId>Test.Retriever</ProgId><IID>" +
                        platform::com::FormatGuid(IIntegration::kIid) + "</IID><DllPath>" +
                        scriptable::ModulePath() +
                        "</DllPath><AssemblyChangeProgId>none</AssemblyChangeProgId>"
                        "<AssemblyChangeIID>none</AssemblyChangeIID>"
                        "<PreErrorActionSupported>false</PreErrorActionSupported>"
                        "<PostErrorActionSupported>false</PostErrorActionSupported>"
                        "<GetErrorResponseOptionsSupported>false"
                        "</GetErrorResponseOptionsSupported></Integration></Integrations>");
    // A fatal failure in SetUp skips the test body, so no test runs against a manager that lacks
    // the proxy. The boxes caught so far are printed as a hint to the cause.
    ASSERT_NE(CIntegrationManager::GetSingleton()->FindIntegration("Labware Retriever"), nullptr)
        << ::testing::PrintToString(boxes_.Texts());
    // Discovery has already called the component, for example for its type information. Clearing
    // here lets each test compare just the calls it causes.
    component_->ClearCalls();
    boxes_.Clear();
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  ScriptedClass& Component() { return *component_; }

  // Turns a recorded call into plain texts for comparison. A null argument becomes "<null>", which
  // keeps it apart from an empty text.
  static std::vector<std::string> Arguments(const Call& call) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      texts.push_back(call.IsNull(i) ? "<null>" : call.Text(i));
    }
    return texts;
  }

  // host_ must stay the first member: scripts_ takes its directory from it during construction,
  // and members are destroyed in reverse order, so the host goes last.
  TestHost host_;
  ScriptDirectory scripts_{host_.PathOf("Scripts")};
  MessageBoxCapture boxes_;
  std::optional<ScriptedClass> component_;
};

TEST_F(IntegrationDeviceForwardingTest, OperationsGoToTheProxyUnderTheInstanceName) {
  // S_FALSE is 1 and the other codes run from 2 to 6, so each result belongs to one method and a
  // mixed-up return value would show. None of them is a failure code, in keeping with the later
  // check that no box appeared.
  Component().Result("RunCommand", S_FALSE).Result("Startup", 2).Result("Shutdown", 3);
  Component().Result("SetControlData", 4).Answer("GetControlData", 5, "data");
  Component().Answer("GetFunctionList", 6, "<FunctionList><Function>Fill</Function></FunctionList>");
  Component().Reply("GetLastError", "Door open").Reply("GetErrorAction", "<Action>9</Action>");
  Component().Reply("IsControlDataValid", "<Valid>yes</Valid>");

  TestDevice device("Labware Retriever", "Labware Retriever_3");
  device.SetConnection("COM5");
  std::string data;
  CStringArray functions;
  EXPECT_EQ(device.RunCommand("move", nullptr), S_FALSE);
  EXPECT_EQ(device.Startup("first", "second"), 2);
  EXPECT_EQ(device.Shutdown(), 3);
  EXPECT_EQ(device.SetControlData("Fill", "<Data>1</Data>"), 4);
  EXPECT_EQ(device.GetControlData("Fill", data), 5);
  EXPECT_EQ(data, "data");
  EXPECT_EQ(device.GetFunctionList(functions), 6);
  EXPECT_EQ(functions, (CStringArray{"Fill"}));
  EXPECT_EQ(device.GetLastError(), "Door open");
  EXPECT_EQ(device.GetErrorAction(), 9);
  EXPECT_TRUE(device.IsControlDataValid("<Data>2</Data>"));
  EXPECT_TRUE(boxes_.Boxes().empty()) << ::testing::PrintToString(boxes_.Texts());

  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  // Compares the complete record in order, so an extra, missing or reordered call to the component
  // fails the test as well as a wrong argument.
  for (const Call& call : Component().Calls()) seen.emplace_back(call.method, Arguments(call));
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"RunCommand", {"Labware Retriever_3", "move", "<null>"}},
      // The device's connection goes between the two start texts.
      {"Startup", {"Labware Retriever_3", "first", "COM5", "second"}},
      {"Shutdown", {"Labware Retriever_3"}},
      {"SetControlData", {"Labware Retriever_3", "Fill", "<Data>1</Data>"}},
      {"GetControlData", {"Labware Retriever_3", "Fill"}},
      {"GetFunctionList", {"Labware Retriever_3"}},
      {"GetLastError", {"Labware Retriever_3"}},
      {"GetErrorAction", {"Labware Retriever_3"}},
      {"IsControlDataValid", {"Labware Retriever_3", "<Data>2</Data>"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(IntegrationDeviceForwardingTest, TheProxyIsLookedUpAfreshByTheExactType) {
  TestDevice device("Labware Retriever", "Labware Retriever_3");
  EXPECT_EQ(device.Shutdown(), S_OK);
  // Differs only in case, yet the next call finds no proxy. Since the first Shutdown had
  // succeeded, this also shows that the device does not hold on to a proxy it found earlier.
  device.SetIntegrationType("labware retriever");
  EXPECT_EQ(device.Shutdown(), E_POINTER);
  device.SetIntegrationType("Labware Retriever");
  EXPECT_EQ(device.Shutdown(), S_OK);
  // Three calls on the device but two at the component: the one made under the lower-case type
  // never reached it.
  EXPECT_EQ(Component().CallsOf("Shutdown").size(), 2u);
}

TEST_F(IntegrationDeviceForwardingTest, EditSystemSetupWarnsBeforeCallingAndKeepsOnlyAResultOfZero) {
  // Each box with the number of edit calls the component had seen when it
  // was shown: the warning must come before the call.
  struct Shown {
    MessageBoxStyle style;
    std::string text;
    std::size_t callsBefore;
  };
  std::vector<Shown> shown;
  // Replaces the handler because the order has to be observed while a box is being shown: the
  // count of edit calls is taken at that moment, which a list of texts collected afterwards could
  // not tell.
  auto previous = platform::ui::SetMessageBoxHandler(
      [&](MessageBoxStyle style, const std::string& text) {
        shown.push_back({style, text, Component().CallsOf("EditSystemSetup").size()});
      });
  const std::string warning =
      "If you are planning to initialize device 'Labware Retriever_1' now,\nplease move the ORVIK "
      "arms to the far left side of the instrument,\nBEFORE clicking the OK button.";

  TestDevice device("Labware Retriever", "Labware Retriever_1");
  device.SetSetupInfo("<SystemData>old</SystemData>");
  struct Case {
    HRESULT code;
    HRESULT expected;
    const char* expectedText;   // the caller's text afterwards
    const char* expectedSetup;  // the device's setup afterwards
  };
  // The device is shared by the rows, so S_OK has to come last: it replaces the stored setup, and
  // the rows before it expect "old". In the E_FAIL row the caller gets 1 instead of the
  // component's code, and its text stays as it was.
  const Case cases[] = {
      // Only exactly 0 counts: S_FALSE hands the new text to the caller but
      // the device keeps its setup.
      {S_FALSE, S_FALSE, "<SystemData>new</SystemData>", "<SystemData>old</SystemData>"},
      {E_FAIL, 1, "<SystemData>asked</SystemData>", "<SystemData>old</SystemData>"},
      {S_OK, S_OK, "<SystemData>new</SystemData>", "<SystemData>new</SystemData>"},
  };
  // Counts the edits of earlier rounds. The component's record is not cleared in between, so the
  // warning must see 0, 1 and 2 calls in the three rounds.
  std::size_t attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    shown.clear();
    Component().Answer("EditSystemSetup", c.code, "<SystemData>new</SystemData>");
    std::string text = "<SystemData>asked</SystemData>";
    EXPECT_EQ(device.EditSystemSetup(text), c.expected);
    EXPECT_EQ(text, c.expectedText);
    EXPECT_EQ(device.GetSetupInfo(), c.expectedSetup);
    // A failing edit shows a second box after the warning, so E_FAIL gives two and the other codes
    // one.
    ASSERT_EQ(shown.size(), FAILED(c.code) ? 2u : 1u);
    EXPECT_EQ(shown[0].style, MessageBoxStyle::kPlain);
    EXPECT_EQ(shown[0].text, warning);
    EXPECT_EQ(shown[0].callsBefore, attempt);
    ++attempt;
  }
  const std::vector<Call> calls = Component().CallsOf("EditSystemSetup");
  ASSERT_EQ(calls.size(), 3u);
  // The component receives the caller's text, "asked", and not the setup stored in the device,
  // which was "old" at that point.
  EXPECT_EQ(Arguments(calls[0]),
            (std::vector<std::string>{"Labware Retriever_1", "<SystemData>asked</SystemData>"}));
  platform::ui::SetMessageBoxHandler(std::move(previous));
}

}  // namespace
