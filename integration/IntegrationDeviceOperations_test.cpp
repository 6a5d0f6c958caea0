// The proxy's device operations, driven through the real runtime against the
// scriptable test integration and the real text scanner.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/Integration.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/ScriptedProxyTest.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::ui::MessageBoxStyle;
using scriptable::Call;
using testing_support::TestHost;

// Scripts what the component answers, calls one proxy operation and checks the result, the
// caller's variables and the alert boxes. Most tests run a table of cases, with an empty expected
// text standing for no box. The box checks here do not clear the log, so a test that provokes
// several boxes clears it between steps. Calls recorded by the component are compared as well
// where the arguments matter or where a call must not happen. Texts such as "kept" or "stale" are
// put into variables beforehand to show whether an operation leaves or replaces them.
class ProxyDeviceOperationsTest : public testing_support::ScriptedProxyTest {
 protected:
  ProxyDeviceOperationsTest() : ScriptedProxyTest("Test.DeviceOperations", "Ops", "Op") {}

  // The one alert box the test expects, by text.
  void ExpectOneAlert(const std::string& text) {
    // The fatal check protects the indexing below. It ends only this helper, not the calling test,
    // and prints the texts that did appear.
    ASSERT_EQ(boxes_.Boxes().size(), 1u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(boxes_.Boxes()[0].style, MessageBoxStyle::kAlert);
    EXPECT_EQ(boxes_.Boxes()[0].text, text);
  }
  void ExpectNoBox() {
    EXPECT_TRUE(boxes_.Boxes().empty()) << ::testing::PrintToString(boxes_.Texts());
  }
};

using Args = std::vector<std::string>;

// Only the calls are checked here, neither results nor boxes. One sequence covers the operations,
// so a swapped, missing or additional argument shows up in a single comparison.
TEST_F(ProxyDeviceOperationsTest, EveryOperationPassesItsTextsInOrder) {
  Component().Reply("GetControlData", "data");
  CStringArray functions;
  std::string controlName;
  bool clip = false;
  std::string setup = "<SystemData>old</SystemData>";
  std::string controlData;
  // Without this, the last operation would return 0 without calling the component, and the
  // recorded list would be one entry short.
  Proxy().SetSupportsGetErrorResponseOptions(true);

  Proxy().RunCommand("Op_1", "first", "second");
  // A null and an empty text in the same call show that the component can tell them apart.
  Proxy().RunCommand("Op_1", nullptr, "");
  Proxy().Startup("Op_1", "start one", "COM3", "start two");
  Proxy().Shutdown("Op_1");
  Proxy().EditSystemSetup("Op_1", setup);
  Proxy().GetLastError("Op_1");
  Proxy().GetErrorAction("Op_1");
  Proxy().SetControlData("Op_1", "Fill", "<Data>1</Data>");
  Proxy().GetControlData("Op_1", "Fill", controlData);
  Proxy().GetFunctionList("Op_1", functions);
  Proxy().IsControlDataValid("Op_1", "<Data>2</Data>");
  Proxy().GetActiveXControl("Op_1", controlName, clip);
  Proxy().GetErrorResponseOptions("Op_1");

  const std::vector<Call> calls = Component().Calls();
  std::vector<std::pair<std::string, Args>> seen;
  for (const Call& call : calls) seen.emplace_back(call.method, Arguments(call));
  // Reply texts are not listed as arguments. The setup appears with its old content because it is
  // also an input, and the options number appears as "0", the value the proxy presets before the
  // call.
  const std::vector<std::pair<std::string, Args>> expected = {
      {"RunCommand", {"Op_1", "first", "second"}},
      {"RunCommand", {"Op_1", "<null>", ""}},
      {"Startup", {"Op_1", "start one", "COM3", "start two"}},
      {"Shutdown", {"Op_1"}},
      {"EditSystemSetup", {"Op_1", "<SystemData>old</SystemData>"}},
      {"GetLastError", {"Op_1"}},
      {"GetErrorAction", {"Op_1"}},
      {"SetControlData", {"Op_1", "Fill", "<Data>1</Data>"}},
      {"GetControlData", {"Op_1", "Fill"}},
      {"GetFunctionList", {"Op_1"}},
      {"IsControlDataValid", {"Op_1", "<Data>2</Data>"}},
      {"GetActiveXControl", {"Op_1"}},
      {"GetErrorResponseOptions", {"Op_1", "0"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(ProxyDeviceOperationsTest, CommandsStartAndShutdownHandTheCodeBackWithoutABox) {
  // Two success and two failure codes go through three operations. The single check after the loop
  // covers all twelve calls.
  for (const HRESULT code : {S_OK, S_FALSE, E_FAIL, static_cast<HRESULT>(0x80070002u)}) {
    SCOPED_TRACE(code);
    Component().Result("RunCommand", code).Result("Startup", code).Result("Shutdown", code);
    EXPECT_EQ(Proxy().RunCommand("Op_1", "go", nullptr), code);
    EXPECT_EQ(Proxy().Startup("Op_1", "a", "COM1", "b"), code);
    EXPECT_EQ(Proxy().Shutdown("Op_1"), code);
  }
  ExpectNoBox();
}

// The exception does not reach the caller: it arrives as E_UNEXPECTED, 8000ffff in the box. From
// there it is treated like any other failing code, silently by RunCommand and with an alert by
// IsControlDataValid.
TEST_F(ProxyDeviceOperationsTest, AComponentThatThrowsCountsAsFailingWithUnexpected) {
  Component().Throw("RunCommand", "boom").Throw("IsControlDataValid", "boom");
  EXPECT_EQ(Proxy().RunCommand("Op_1", "go", "now"), E_UNEXPECTED);
  ExpectNoBox();
  EXPECT_FALSE(Proxy().IsControlDataValid("Op_1", "x"));
  ExpectOneAlert(CallFailed("IsControlDataValid", "8000ffff"));
}

TEST_F(ProxyDeviceOperationsTest, GetActiveXControl) {
  struct Case {
    const char* name;
    HRESULT code;
    const char* reply;
    HRESULT expectedResult;
    const char* expectedControl;
    bool expectedClip;
    bool clipBefore;  // the caller's switch before the call
    bool expectBox;
  };
  // The switch before the call is chosen to differ from the wrong outcome. In "failing" it starts
  // true and must stay true, in "no switch" it starts true and must become false.
  const Case cases[] = {
      // "None" in any case: no control, the switch keeps the caller's value.
      {"none", S_OK, "<ControlName>NONE</ControlName><WS_CLIPCHILDREN>true</WS_CLIPCHILDREN>",
       S_OK, "", false, false, false},
      // Empty name: one message, and the switch is still read.
      {"empty", S_OK, "<ControlName></ControlName><WS_CLIPCHILDREN>TRUE</WS_CLIPCHILDREN>", S_OK,
       "", true, false, true},
      // The name is kept untrimmed; the switch is compared untrimmed.
      {"untrimmed", S_FALSE,
       "<ControlName> Grid </ControlName><WS_CLIPCHILDREN> true</WS_CLIPCHILDREN>", S_FALSE,
       " Grid ", false, true, false},
      {"no switch", S_OK, "<ControlName>Grid</ControlName>", S_OK, "Grid", false, true, false},
      {"failing", E_FAIL, "<ControlName>Grid</ControlName>", 1, "", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    Component().Answer("GetActiveXControl", c.code, c.reply);
    // A name from before the call must not survive in any case, not even when the call fails.
    std::string control = "previous";
    bool clip = c.clipBefore;
    EXPECT_EQ(Proxy().GetActiveXControl("Op_1", control, clip), c.expectedResult);
    EXPECT_EQ(control, c.expectedControl);
    EXPECT_EQ(clip, c.expectedClip);
    // The failure text is written out because it says GetActiveX() and lacks the usual opening, so
    // CallFailed would not match it.
    if (!c.expectBox) {
      ExpectNoBox();
    } else if (FAILED(c.code)) {
      ExpectOneAlert("GetActiveX() returned error: 80004005 for integration Ops.");
    } else {
      ExpectOneAlert("Integration DLL error: GetActiveXControl() did not return a ControlName\nfor "
                     "Integration '" +
                     Proxy().GetPath() + "'.\nXML was: " + c.reply + "\n");
    }
  }
}

TEST_F(ProxyDeviceOperationsTest, IsControlDataValid) {
  // The part common to both missing-value messages; each case adds its own reply and the closing
  // sentence. The path is read from the proxy, so the text fits wherever the test library lies.
  const std::string emptyValue = "Integration DLL error: IsControlDataValid() did not return a value "
                                 "for <Valid>\nfor Integration '" +
                                 Proxy().GetPath() + "'.\nXML was: ";
  struct Case {
    HRESULT code;
    const char* reply;
    bool expected;
    std::string box;
  };
  // Case, surrounding blanks, blanks inside the tags and other elements before the value are all
  // tolerated. A true in the wrong element counts as missing, and a failing code wins over a reply
  // that says true.
  const Case cases[] = {
      {S_OK, "<Valid> TRUE </Valid>", true, ""},
      {S_FALSE, "< Valid >Yes</ Valid >", true, ""},
      {S_OK, "<Other>x</Other><Valid>1</Valid>", true, ""},
      {S_OK, "<Valid>0</Valid>", false, ""},
      {S_OK, "<Valid>no</Valid>", false, ""},
      // Trimmed first: blanks alone count as no value.
      {S_OK, "<Valid>  </Valid>", false, emptyValue + "<Valid>  </Valid>.\nAssuming invalid."},
      {S_OK, "<Answer>true</Answer>", false,
       emptyValue + "<Answer>true</Answer>.\nAssuming invalid."},
      {E_INVALIDARG, "<Valid>true</Valid>", false, CallFailed("IsControlDataValid", "80070057")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    boxes_.Clear();
    Component().Answer("IsControlDataValid", c.code, c.reply);
    EXPECT_EQ(Proxy().IsControlDataValid("Op_1", "<Data/>"), c.expected);
    if (c.box.empty()) {
      ExpectNoBox();
    } else {
      ExpectOneAlert(c.box);
    }
  }
}

TEST_F(ProxyDeviceOperationsTest, GetErrorAction) {
  const std::string path = Proxy().GetPath();
  struct Case {
    HRESULT code;
    const char* reply;
    std::int32_t expected;
    std::string box;
  };
  // The first three show trimming, a negative number and digits followed by letters, all without a
  // box. "x7" is reported as not a number, while blanks and an empty reply are reported as no
  // value. In the last case the 7 is ignored because the call failed.
  const Case cases[] = {
      {S_OK, "<Action> 7 </Action>", 7, ""},
      {S_OK, "<Action>-2</Action>", -2, ""},
      {S_FALSE, "<Action>12abc</Action>", 12, ""},
      {S_OK, "<Action>x7</Action>", 0,
       "Integration DLL error: GetErrorAction() did not return a number for <Action>\nfor "
       "Integration '" + path + "'.\nXML was: <Action>x7</Action>."},
      {S_OK, "<Action> </Action>", 0,
       "Integration DLL error: GetErrorAction() did not return a value for <Action>\nfor "
       "Integration '" + path + "'.\nXML was: <Action> </Action>."},
      {S_OK, "", 0,
       "Integration DLL error: GetErrorAction() did not return a value for <Action>\nfor "
       "Integration '" + path + "'.\nXML was: ."},
      {E_FAIL, "<Action>7</Action>", 0, CallFailed("GetErrorAction", "80004005")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    boxes_.Clear();
    Component().Answer("GetErrorAction", c.code, c.reply);
    EXPECT_EQ(Proxy().GetErrorAction("Op_1"), c.expected);
    if (c.box.empty()) {
      ExpectNoBox();
    } else {
      ExpectOneAlert(c.box);
    }
  }
}

// The same variable runs through all steps, so each check also shows that the step before left the
// right text behind.
TEST_F(ProxyDeviceOperationsTest, GetControlDataReplacesOnlyWithANonEmptyAnswer) {
  std::string data = "kept";
  Component().Answer("GetControlData", S_FALSE, "");
  EXPECT_EQ(Proxy().GetControlData("Op_1", "Fill", data), S_FALSE);
  EXPECT_EQ(data, "kept");
  // A null reply is treated like an empty text: the call succeeds and the caller's data stays.
  Component().Result("GetControlData", S_OK).NullReply("GetControlData");
  EXPECT_EQ(Proxy().GetControlData("Op_1", "Fill", data), S_OK);
  EXPECT_EQ(data, "kept");
  // The blanks around the text are kept, as this answer is handed over without trimming.
  Component().Answer("GetControlData", S_OK, " new data ");
  EXPECT_EQ(Proxy().GetControlData("Op_1", "Fill", data), S_OK);
  EXPECT_EQ(data, " new data ");
  ExpectNoBox();

  Component().Answer("GetControlData", E_FAIL, "ignored");
  EXPECT_EQ(Proxy().GetControlData("Op_1", "Fill", data), E_FAIL);
  EXPECT_EQ(data, " new data ");
  ExpectOneAlert(CallFailed("GetControlData", "80004005"));
}

// Here an empty answer replaces the caller's text, whereas GetControlData would keep it.
TEST_F(ProxyDeviceOperationsTest, EditSystemSetupTakesTheComponentsTextEvenWhenEmpty) {
  std::string setup = "<SystemData>old</SystemData>";
  Component().Answer("EditSystemSetup", S_OK, "<SystemData>new</SystemData>");
  EXPECT_EQ(Proxy().EditSystemSetup("Op_1", setup), S_OK);
  EXPECT_EQ(setup, "<SystemData>new</SystemData>");
  Component().Answer("EditSystemSetup", S_FALSE, "");
  EXPECT_EQ(Proxy().EditSystemSetup("Op_1", setup), S_FALSE);
  EXPECT_EQ(setup, "");
  ExpectNoBox();

  // The previous step emptied the setup, so it needs content again to show that a failure leaves
  // it alone.
  setup = "<SystemData>old</SystemData>";
  Component().Answer("EditSystemSetup", E_ACCESSDENIED, "<SystemData>lost</SystemData>");
  // The caller sees 1, not E_ACCESSDENIED; the component's code appears only in the box, as
  // 80070005.
  EXPECT_EQ(Proxy().EditSystemSetup("Op_1", setup), 1);
  EXPECT_EQ(setup, "<SystemData>old</SystemData>");
  ExpectOneAlert(CallFailed("EditSystemSetup", "80070005"));
}

TEST_F(ProxyDeviceOperationsTest, GetFunctionList) {
  const std::string noList = "Integration DLL error: GetFunctionList() did not return a function "
                             "list\nfor Integration '" +
                             Proxy().GetPath() + "'.";
  // The stale entry must be gone and the empty element skipped, which leaves two of the three
  // functions in reply order.
  CStringArray functions = {"stale"};
  Component().Answer("GetFunctionList", S_FALSE,
                     "<FunctionList><Function>Fill</Function><Function></Function>"
                     "<Function>Empty</Function></FunctionList>");
  EXPECT_EQ(Proxy().GetFunctionList("Op_1", functions), S_FALSE);
  EXPECT_EQ(functions, (CStringArray{"Fill", "Empty"}));
  ExpectNoBox();

  // The list still holds two entries from the step before, so finding it empty shows that it was
  // cleared. The result stays S_OK although the missing list is reported.
  Component().Answer("GetFunctionList", S_OK,
                     "<FunctionList><Function></Function><Function></Function></FunctionList>");
  EXPECT_EQ(Proxy().GetFunctionList("Op_1", functions), S_OK);
  EXPECT_TRUE(functions.empty());
  ExpectOneAlert(noList);

  // The box of the previous step would otherwise count towards the single one expected below.
  boxes_.Clear();
  functions = {"kept"};
  Component().Answer("GetFunctionList", E_FAIL, "<FunctionList><Function>x</Function></FunctionList>");
  EXPECT_EQ(Proxy().GetFunctionList("Op_1", functions), E_FAIL);
  EXPECT_EQ(functions, (CStringArray{"kept"}));
  ExpectOneAlert(CallFailed("GetFunctionList", "80004005"));
}

// Every case fails with E_INVALIDARG, and only the answer of GetLastError varies. The caller must
// get E_INVALIDARG back even when GetLastError fails with a different code.
TEST_F(ProxyDeviceOperationsTest, SetControlDataExplainsAFailureThroughGetLastError) {
  struct Case {
    const char* name;
    HRESULT lastErrorCode;
    const char* lastErrorText;
    std::string box;
  };
  // In the last case the box carries 80070057, the code of SetControlData, and not the E_FAIL of
  // the second call.
  const Case cases[] = {
      {"component's text", S_OK, "Pump is jammed", "Pump is jammed"},
      {"empty text", S_OK, "",
       "SetControlData threw an unknown exception for integration 'Op_1' function 'Fill' control "
       "data '<Data>1</Data>'."},
      {"GetLastError failing too", E_FAIL, "unused", CallFailed("SetControlData", "80070057")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    // Each case expects exactly one GetLastError call, so the calls of the previous case must go
    // first.
    Component().ClearCalls();
    Component().Result("SetControlData", E_INVALIDARG);
    Component().Answer("GetLastError", c.lastErrorCode, c.lastErrorText);
    EXPECT_EQ(Proxy().SetControlData("Op_1", "Fill", "<Data>1</Data>"), E_INVALIDARG);
    ExpectOneAlert(c.box);
    const std::vector<Call> asked = Component().CallsOf("GetLastError");
    ASSERT_EQ(asked.size(), 1u);
    // An empty instance name, never a null one.
    ASSERT_EQ(asked[0].arguments.size(), 1u);
    EXPECT_FALSE(asked[0].IsNull(0));
    EXPECT_EQ(asked[0].Text(0), "");
  }

  // S_FALSE counts as success: no box appears, and the component is not asked for an explanation.
  Component().ClearCalls();
  boxes_.Clear();
  Component().Result("SetControlData", S_FALSE);
  EXPECT_EQ(Proxy().SetControlData("Op_1", "Fill", "x"), S_FALSE);
  ExpectNoBox();
  EXPECT_TRUE(Component().CallsOf("GetLastError").empty());
}

TEST_F(ProxyDeviceOperationsTest, GetLastErrorNamesItsOwnFailureWithoutABox) {
  Component().Answer("GetLastError", S_OK, "Door open");
  EXPECT_EQ(Proxy().GetLastError("Op_1"), "Door open");
  // A null reply with a success code gives an empty string, just as an empty text would.
  Component().NullReply("GetLastError");
  EXPECT_EQ(Proxy().GetLastError("Op_1"), "");
  // The scripted text must be ignored when the call fails; the proxy returns its own sentence with
  // the code in it.
  Component().Answer("GetLastError", static_cast<HRESULT>(0x8000000Au), "ignored");
  EXPECT_EQ(Proxy().GetLastError("Op_1"),
            "Integration dll error, GetLastError return error 8000000a for integration Ops");
  ExpectNoBox();
}

TEST_F(ProxyDeviceOperationsTest, GetErrorResponseOptionsAsksOnlyWhenSupported) {
  // The number is scripted before support is switched on, so the 0 below can only come from the
  // proxy itself, and the empty call list confirms it.
  Component().Number("GetErrorResponseOptions", 5);
  EXPECT_EQ(Proxy().GetErrorResponseOptions("Op_1"), 0);
  EXPECT_TRUE(Component().CallsOf("GetErrorResponseOptions").empty());

  Proxy().SetSupportsGetErrorResponseOptions(true);
  EXPECT_EQ(Proxy().GetErrorResponseOptions("Op_1"), 5);
  // The result code is not looked at: the number counts as the component
  // left it, the preset 0 when it left it alone.
  Component().Result("GetErrorResponseOptions", E_FAIL);
  EXPECT_EQ(Proxy().GetErrorResponseOptions("Op_1"), 5);
  // Forget drops the scripted number, so the component no longer writes one. The failing code has
  // to be set again after it.
  Component().Forget("GetErrorResponseOptions").Result("GetErrorResponseOptions", E_FAIL);
  EXPECT_EQ(Proxy().GetErrorResponseOptions("Op_1"), 0);
  // The three calls are those made since support was switched on; the first question did not reach
  // the component.
  EXPECT_EQ(Component().CallsOf("GetErrorResponseOptions").size(), 3u);
  ExpectNoBox();
}

// The library path does not exist, so construction fails but still leaves an object that can be
// called. Its operations give E_POINTER, false or 0, and the caller's data is untouched.
TEST_F(ProxyDeviceOperationsTest, AProxyWithoutItsComponentCallsNothing) {
  // Starting from true makes sure that the false checked below was written by the constructor.
  bool success = true;
  CIntegration broken("Test.DeviceOperations", platform::com::FormatGuid(IIntegration::kIid),
                      host_.PathOf("Integrations/missing.so"), success);
  ASSERT_FALSE(success);
  CStringArray functions = {"kept"};
  std::string data = "kept";
  EXPECT_EQ(broken.RunCommand("Op_1", "go", nullptr), E_POINTER);
  EXPECT_EQ(broken.Shutdown("Op_1"), E_POINTER);
  EXPECT_EQ(broken.GetControlData("Op_1", "Fill", data), E_POINTER);
  EXPECT_EQ(data, "kept");
  EXPECT_FALSE(broken.IsControlDataValid("Op_1", "x"));
  EXPECT_EQ(broken.GetErrorAction("Op_1"), 0);
  // The fixture's own component is working and would have recorded a call that reached it.
  EXPECT_TRUE(Component().Calls().empty());
}

}  // namespace
