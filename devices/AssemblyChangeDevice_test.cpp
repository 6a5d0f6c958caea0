// Assembly change devices: forwarding to the proxy that the manager found
// through the component catalogue, the instance name limit of the command
// lists, and copying.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/AssemblyChangeDevice.h"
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
class TestDevice : public CAssemblyChangeDevice {
 public:
  // One text becomes both name and integration type. The type is the key of the proxy lookup, so a
  // test picks a reachable or an unreachable device by how it spells this argument.
  TestDevice(const std::string& type, const std::string& instanceName) {
    SetName(type);
    SetIntegrationType(type);
    SetInstanceName(instanceName);
  }
};

// Gives each test a new manager whose catalogue names one scripted component, registered as the
// "Tip Box Loader" integration. The component records the calls it gets, so the tests can check
// what a device really sent.
class AssemblyChangeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manager left from an earlier test would not know this test's catalogue. It has to go
    // before GetSingleton() below builds the new one.
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    component_.emplace(ScriptedClass::Register("Test.Loader"));
    // The catalogue holds no type name. The lookup key "Tip Box Loader" comes from this reply, so
    // it must be scripted before the manager is built.
    component_->Reply("GetIntegrationTypeInfo",
                      "<Type>Tip Box Loader</Type><BaseName>Tip Box Loader</BaseName>"
                      "<ConnectionType>None</ConnectionType>");
    component_->Reply("GetIcons", "<Small>0</Small><Large>0</Large>");
    const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
    const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
    // Both ProgId entries name Test.Loader, so the calls made through either interface land in the
    // same record.
    host_.WriteFile("Integrations/IntegrationGUIDS.xml",
                    "<Integrations><Integration><ProgId>Test.Loader</ProgId><IID>" + iid +
                        "</IID><DllPath>" + scriptable::ModulePath() +
                        "</DllPath><AssemblyChangeProgId>Test.Loader</AssemblyChangeProgId>"
                        "<AssemblyChangeIID>" + assemblyChangeIid + "</AssemblyChangeIID>"
                        "<PreErrorActionSupported>false</PreErrorActionSupported>"
                        "<PostErrorActionSupported>false</PostErrorActionSupported>"
                        "<GetErrorResponseOptionsSupported>false"
                        "</GetErrorResponseOptionsSupported></Integration></Integrations>");
    // This first use of the singleton builds the manager, so the file and the replies above must
    // already be in place. On failure the texts of the boxes shown meanwhile are printed, as they
    // may tell the reason.
    ASSERT_NE(CIntegrationManager::GetSingleton()->FindIntegration("Tip Box Loader"), nullptr)
        << ::testing::PrintToString(boxes_.Texts());
    // Calls and boxes from building the manager are dropped here, so the tests can compare exact
    // counts starting from zero. The scripted replies are not affected.
    component_->ClearCalls();
    boxes_.Clear();
  }
  // TearDown runs before the fixture's members are destroyed, so the manager goes while the
  // component and the host still exist.
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  ScriptedClass& Component() { return *component_; }

  // Turns the recorded arguments into texts in call order, so that whole calls can be compared
  // with plain string lists.
  static std::vector<std::string> Arguments(const Call& call) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < call.arguments.size(); ++i) texts.push_back(call.Text(i));
    return texts;
  }

  // The order of these members matters: scripts_ asks host_ for its path while it is being
  // constructed, and destruction runs the other way round, from component_ back to host_.
  TestHost host_;
  ScriptDirectory scripts_{host_.PathOf("Scripts")};
  MessageBoxCapture boxes_;
  // Optional because registration has to wait for SetUp. Component() may be used only after that.
  std::optional<ScriptedClass> component_;
};

TEST_F(AssemblyChangeDeviceTest, OperationsGoToTheProxyUnderTheInstanceName) {
  // Each operation that returns an HRESULT gets its own code, from 2 to 10, so a call forwarded to
  // the wrong operation shows up as a wrong number. The codes are positive, hence successes, and
  // must come back unchanged.
  Component().Answer("GetLoadCommandList", 2, "<CommandList><Command>L</Command></CommandList>");
  Component().Answer("GetUnloadCommandList", 3, "<CommandList><Command>U</Command></CommandList>");
  // The three yes-or-no replies use different spellings, "yes", "true" and "1", and all of them
  // must be read as true.
  Component().Reply("HasBarcodeReader", "<HasBarcodeReader>yes</HasBarcodeReader>");
  Component().Answer("GetBarcode", 4, "<BarcodeId>B-17</BarcodeId>");
  Component().Reply("IsEmpty", "<IsEmpty>true</IsEmpty>");
  Component().Reply("IsFull", "<IsFull>1</IsFull>");
  Component().Result("LoadFromDevice", 5).Result("UnloadToDevice", 6);
  Component().Result("EnableBarcode", 7).Result("SetNotEmpty", 8);
  Component().Result("SetEmpty", 9).Result("PrepareToUnload", 10);

  // This name has 16 characters, well below the limit, so the list requests must stay without a
  // warning.
  TestDevice device("Tip Box Loader", "Tip Box Loader_2");
  CStringArray load;
  CStringArray unload;
  std::string barcode;
  EXPECT_EQ(device.GetLoadCommandList(load), 2);
  EXPECT_EQ(load, (CStringArray{"L"}));
  EXPECT_EQ(device.GetUnloadCommandList(unload), 3);
  EXPECT_EQ(unload, (CStringArray{"U"}));
  EXPECT_TRUE(device.HasBarcodeReader());
  EXPECT_EQ(device.GetBarcode("a1", barcode), 4);
  EXPECT_EQ(barcode, "B-17");
  EXPECT_TRUE(device.IsEmpty("a2"));
  EXPECT_TRUE(device.IsFull("a3"));
  EXPECT_EQ(device.LoadFromDevice("a4"), 5);
  EXPECT_EQ(device.UnloadToDevice("a5"), 6);
  EXPECT_EQ(device.EnableBarcode("a6"), 7);
  EXPECT_EQ(device.SetNotEmpty("a7"), 8);
  EXPECT_EQ(device.SetEmpty("a8"), 9);
  EXPECT_EQ(device.PrepareToUnload("a9"), 10);
  EXPECT_TRUE(boxes_.Boxes().empty()) << ::testing::PrintToString(boxes_.Texts());

  // Comparing the whole sequence also catches extra, missing or reordered calls. The instance name
  // must come first in each call, and the arguments a1 to a9 differ so that none can be swapped
  // unnoticed.
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const Call& call : Component().Calls()) seen.emplace_back(call.method, Arguments(call));
  const std::string name = "Tip Box Loader_2";
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"GetLoadCommandList", {name}},     {"GetUnloadCommandList", {name}},
      {"HasBarcodeReader", {name}},       {"GetBarcode", {name, "a1"}},
      {"IsEmpty", {name, "a2"}},          {"IsFull", {name, "a3"}},
      {"LoadFromDevice", {name, "a4"}},   {"UnloadToDevice", {name, "a5"}},
      {"EnableBarcode", {name, "a6"}},    {"SetNotEmpty", {name, "a7"}},
      {"SetEmpty", {name, "a8"}},         {"PrepareToUnload", {name, "a9"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(AssemblyChangeDeviceTest, CommandListsWarnAboutLongInstanceNamesAndGoOn) {
  Component().Reply("GetLoadCommandList", "<CommandList><Command>L</Command></CommandList>");
  Component().Reply("GetUnloadCommandList", "<CommandList><Command>U</Command></CommandList>");
  // Each box with the number of list requests the component had seen when it
  // was shown: the warning comes before the request.
  std::vector<std::pair<std::string, std::size_t>> shown;
  auto previous = platform::ui::SetMessageBoxHandler(
      [&](MessageBoxStyle style, const std::string& text) {
        EXPECT_EQ(style, MessageBoxStyle::kPlain);
        shown.emplace_back(text, Component().Calls().size());
      });

  // 29 is the longest name accepted silently, 30 the shortest that warns, and 41 lies clearly
  // beyond the limit.
  for (const std::size_t length : {29u, 30u, 41u}) {
    SCOPED_TRACE(length);
    // The prefix "Tip Box Loader_" has 15 characters, so 14, 15 or 26 sevens fill the name up to
    // the wanted length.
    const std::string name = "Tip Box Loader_" + std::string(length - 15, '7');
    ASSERT_EQ(name.size(), length);
    TestDevice device("Tip Box Loader", name);
    // Both records start again for each length, because the counts expected below are per device.
    // The replies scripted before the loop stay in force.
    Component().ClearCalls();
    shown.clear();
    CStringArray load;
    CStringArray unload;
    EXPECT_EQ(device.GetLoadCommandList(load), S_OK);
    EXPECT_EQ(device.GetUnloadCommandList(unload), S_OK);
    EXPECT_EQ(load, (CStringArray{"L"}));
    EXPECT_EQ(unload, (CStringArray{"U"}));
    const std::vector<Call> calls = Component().Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The name arrives in full, even at 41 characters: the check warns but does not shorten it.
    EXPECT_EQ(calls[0].Text(0), name);
    EXPECT_EQ(calls[1].Text(0), name);
    if (length < 30) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    const std::string warning = "Integration DLL error: Device name '" + name + "' length(" +
                                std::to_string(length) +
                                ") exceeds character limit(29) for integration: Tip Box Loader";
    // Each list request warns once. The first box appears with 0 calls recorded, the second with
    // 1, the load request that has just been made.
    const std::vector<std::pair<std::string, std::size_t>> expected = {{warning, 0}, {warning, 1}};
    EXPECT_EQ(shown, expected);
  }
  platform::ui::SetMessageBoxHandler(std::move(previous));
}

TEST_F(AssemblyChangeDeviceTest, OtherOperationsTakeLongInstanceNamesSilently) {
  Component().Reply("HasBarcodeReader", "<HasBarcodeReader>no</HasBarcodeReader>");
  Component().Reply("GetBarcode", "<BarcodeId>B</BarcodeId>");
  Component().Reply("IsEmpty", "<IsEmpty>no</IsEmpty>");
  Component().Reply("IsFull", "<IsFull>no</IsFull>");
  // 15 characters plus 40 make 55, far over the limit, yet only the two command lists check the
  // length.
  TestDevice device("Tip Box Loader", "Tip Box Loader_" + std::string(40, '1'));
  std::string barcode;
  device.HasBarcodeReader();
  device.GetBarcode("x", barcode);
  device.IsEmpty("x");
  device.IsFull("x");
  device.LoadFromDevice("x");
  device.UnloadToDevice("x");
  device.EnableBarcode("x");
  device.SetNotEmpty("x");
  device.SetEmpty("x");
  device.PrepareToUnload("x");
  // Ten operations remain besides the two lists, and each must make exactly one call despite the
  // long name.
  EXPECT_EQ(Component().Calls().size(), 10u);
  EXPECT_TRUE(boxes_.Boxes().empty()) << ::testing::PrintToString(boxes_.Texts());
}

TEST_F(AssemblyChangeDeviceTest, WithoutItsIntegrationADeviceCallsNothing) {
  // The type differs from the registered "Tip Box Loader" only in case. The lookup is exact, so
  // this device has no proxy although the integration is present.
  TestDevice device("tip box loader", "Tip Box Loader_1");
  // The value "kept" shows that the output arguments are left alone when there is no proxy, rather
  // than cleared.
  CStringArray commands = {"kept"};
  std::string barcode = "kept";
  EXPECT_EQ(device.GetLoadCommandList(commands), E_POINTER);
  EXPECT_EQ(device.GetUnloadCommandList(commands), E_POINTER);
  EXPECT_EQ(commands, (CStringArray{"kept"}));
  EXPECT_FALSE(device.HasBarcodeReader());
  EXPECT_EQ(device.GetBarcode("x", barcode), E_POINTER);
  EXPECT_EQ(barcode, "kept");
  EXPECT_FALSE(device.IsEmpty("x"));
  EXPECT_FALSE(device.IsFull("x"));
  // These six operations share one signature, so a pointer to member can run them through the same
  // check.
  for (HRESULT (CAssemblyChangeDevice::*op)(const std::string&) :
       {&CAssemblyChangeDevice::LoadFromDevice, &CAssemblyChangeDevice::UnloadToDevice,
        &CAssemblyChangeDevice::EnableBarcode, &CAssemblyChangeDevice::SetNotEmpty,
        &CAssemblyChangeDevice::SetEmpty, &CAssemblyChangeDevice::PrepareToUnload}) {
    EXPECT_EQ((device.*op)("x"), E_POINTER);
  }
  EXPECT_TRUE(Component().Calls().empty());
  EXPECT_TRUE(boxes_.Boxes().empty()) << ::testing::PrintToString(boxes_.Texts());
}

TEST_F(AssemblyChangeDeviceTest, CopiesCarryEveryField) {
  TestDevice source("Tip Box Loader", "Tip Box Loader_4");
  source.SetShortDisplayName("TBL 4");
  source.SetLongDisplayName("Tip Box Loader 4");
  source.SetDeckPlate("Deck3[2]");
  source.SetConnection("COM2");
  source.SetSetupInfo("<SystemData>s</SystemData>");
  // Takes a non-const reference because GetDeckPlate() may store a derived plate. The previous
  // setup has no getter and is therefore not compared.
  auto fields = [](CAssemblyChangeDevice& d) {
    return std::vector<std::string>{d.GetName(),         d.GetInstanceName(),
                                    d.GetShortDisplayName(), d.GetLongDisplayName(),
                                    d.GetDeckPlate(),    d.GetConnection(),
                                    d.GetIntegrationType(),  d.GetSetupInfo()};
  };
  // The copy is a plain CAssemblyChangeDevice without the test subclass, so everything that
  // identifies the device must sit in the base classes.
  CAssemblyChangeDevice copy(static_cast<const CAssemblyChangeDevice&>(source));
  EXPECT_EQ(fields(copy), fields(source));
  CAssemblyChangeDevice assigned;
  assigned = source;
  EXPECT_EQ(fields(assigned), fields(source));
  // The copy reaches the same integration under the same name.
  EXPECT_EQ(copy.SetEmpty("x"), S_OK);
  const std::vector<Call> calls = Component().CallsOf("SetEmpty");
  // The source made no call of its own, so the single recorded one must come from the copy.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Text(0), "Tip Box Loader_4");
}

}  // namespace
