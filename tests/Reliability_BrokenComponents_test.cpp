// Components that misbehave: methods that throw, fail with any negative
// code, hand back null texts, ten-megabyte replies or unpaired UTF-16
// surrogates. Every proxy operation of both component interfaces answers
// its usual failure value and message, nothing unwinds into the caller, and
// every component object is released in the end.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::ui::MessageBoxStyle;
using scriptable::ScriptedClass;
using scriptable::ScriptDirectory;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// The device name that the tests pass to the proxy; it also appears in expected messages, some of
// which name the device and others the integration type.
constexpr char kDevice[] = "Bk_1";

// The cast to unsigned shows a negative code as its bit pattern, without prefix or padding: E_FAIL
// gives "80004005" and -1 gives "ffffffff". Without it the text would carry a minus sign and match
// no message.
std::string Hex(HRESULT code) { return fmt::format("{:x}", static_cast<std::uint32_t>(code)); }

// The signed decimal form, used for outcomes rather than messages: E_UNEXPECTED reads
// "-2147418113" here but "8000ffff" in Hex.
std::string Code(HRESULT code) { return std::to_string(code); }

class BrokenComponentsTest : public ::testing::Test {
 protected:
  // The order matters: the type information and icons are scripted before MakeProxy, because the
  // constructor of the proxy asks for both. The calls and boxes of this preparation are cleared at
  // the end, so a test sees what it caused itself.
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    component_.emplace(ScriptedClass::Register("Test.Broken"));
    component_->Reply("GetIntegrationTypeInfo",
                      "<Type>Broken</Type><BaseName>Bk</BaseName><ConnectionType>None</ConnectionType>");
    component_->Reply("GetIcons", "<Small>0</Small><Large>0</Large>");
    proxy_ = MakeProxy(true);
    // Half of the operations under test go through this second interface. It is opened on the same
    // scripted component, so one script steers both interfaces.
    ASSERT_TRUE(proxy_->CreateAssemblyChangeDeviceInterface(
        component_->ProgId(), platform::com::FormatGuid(IAssemblyChange::kIid)));
    proxy_->SetSupportsGetErrorResponseOptions(true);
    component_->ClearCalls();
    boxes_.Clear();
  }

  // The proxy goes first, so that its component objects are released while the manager, the script
  // and the box capture still exist.
  void TearDown() override {
    proxy_.reset();
    DestroyIntegrationManagerForTesting();
  }

  // The flag starts as the opposite of what is expected, so a constructor that never sets it fails
  // the check. The proxy is returned even when construction failed; callers that expect failure
  // drop it at once.
  std::unique_ptr<CIntegration> MakeProxy(bool expectSuccess) {
    bool success = !expectSuccess;
    auto proxy = std::make_unique<CIntegration>(component_->ProgId(),
                                                platform::com::FormatGuid(IIntegration::kIid),
                                                scriptable::ModulePath(), success);
    EXPECT_EQ(success, expectSuccess);
    return proxy;
  }

  // "Broken" is the <Type> that SetUp scripts, not the ProgId. For example, IsFull failing with -1
  // gives "Integration dll error, IsFull() returned error: ffffffff for integration Broken."
  std::string CallFailed(const std::string& method, HRESULT code) const {
    return "Integration dll error, " + method + "() returned error: " + Hex(code) +
           " for integration Broken.";
  }
  std::string Path() const { return proxy_->GetPath(); }
  // The first argument is what the message names as the device: the list commands put the
  // integration type there, the others the device name. The double space after "error:" belongs to
  // the expected text.
  std::string ForDevice(const std::string& first, const std::string& rest) const {
    return "Integration DLL error:  for device '" + first + "';\ndll: '" + Path() + "';\n" + rest;
  }

  // The alert texts since the last call; every box must be an alert.
  std::vector<std::string> TakeAlerts() {
    for (const auto& box : boxes_.Boxes()) EXPECT_EQ(box.style, MessageBoxStyle::kAlert);
    // Taking the texts also empties the capture, so each check covers just the boxes since the
    // check before it. A test that skips a check finds the leftover boxes in its next one.
    std::vector<std::string> texts = boxes_.Texts();
    boxes_.Clear();
    return texts;
  }

  // Members are destroyed in reverse order, so the proxy goes before the component script, and the
  // script directory before the host whose path it was built from.
  TestHost host_;
  ScriptDirectory scripts_{host_.PathOf("Scripts")};
  MessageBoxCapture boxes_;
  // Optional because the class is registered in SetUp, after the module it follows there, and not
  // when the fixture is constructed.
  std::optional<ScriptedClass> component_;
  std::unique_ptr<CIntegration> proxy_;
};

// One proxy operation: what it calls, how it is run (its result and the
// state of its by-reference arguments as one text), and what it answers and
// shows when that call fails with `code` (`thrown`: the method threw).
struct Operation {
  // The component's method name, used to script the failure and to look up the recorded call. It
  // can differ from the proxy method that run calls: HasSingleDeckLocation is reached through
  // SupportsAssemblyChange.
  const char* method;
  std::function<std::string(CIntegration&)> run;
  // Must build exactly the text that run returns, including the state of by-reference arguments,
  // since the two are compared as strings.
  std::function<std::string(HRESULT code, bool thrown)> failed;
  // Empty when no message is expected.
  std::function<std::string(HRESULT code)> message;
};

// `callFailed` makes the usual "returned error" message of a method.
std::vector<Operation> EveryOperation(
    const std::function<std::string(const std::string&, HRESULT)>& callFailed,
    const std::string& path) {
  const auto none = [](HRESULT) { return std::string(); };
  const auto code = [](HRESULT c, bool) { return Code(c); };
  // The callback is captured by value because the returned function is stored in the table and
  // runs after EveryOperation has returned; a reference to the parameter would dangle by then. The
  // method pointer may be kept, as string literals live for the whole program.
  const auto failedAs = [callFailed](const char* method) {
    return [callFailed, method](HRESULT c) { return callFailed(method, c); };
  };
  const auto constant = [](const char* text) {
    return [text](HRESULT, bool) { return std::string(text); };
  };
  // This message names the path instead of the type and leaves the code out, so the HRESULT is
  // ignored.
  const auto couldNot = [path](const char* method) {
    return [path, method](HRESULT) {
      return "Integration DLL error: Could not execute " + std::string(method) +
             "() \nfor Integration '" + path + "'. Assuming false was returned.";
    };
  };
  // The list starts with "keep" to show whether a failed call touches the caller's list. An
  // operation that cleared it would print an empty list after the code and fail the comparison.
  const auto withList = [](HRESULT (CIntegration::*op)(const std::string&, CStringArray&)) {
    return [op](CIntegration& p) {
      CStringArray list = {"keep"};
      const HRESULT hr = (p.*op)(kDevice, list);
      return Code(hr) + " " + ::testing::PrintToString(list);
    };
  };
  // Uses the same printer as withList, so the comparison does not depend on how the test library
  // formats a list.
  const auto listKept = [](HRESULT c, bool) { return Code(c) + " " + ::testing::PrintToString(CStringArray{"keep"}); };
  const auto codeOnly = [](HRESULT (CIntegration::*op)(const std::string&, const std::string&)) {
    return [op](CIntegration& p) { return Code((p.*op)(kDevice, "arg")); };
  };
  // These operations return a plain bool, so the component's code is lost to the caller and a
  // failure can be told from a real "false" by the message alone.
  const auto boolean = [](bool (CIntegration::*op)(const std::string&, const std::string&)) {
    return [op](CIntegration& p) { return std::string((p.*op)(kDevice, "arg") ? "true" : "false"); };
  };
  return {
      {"EditSystemSetup",
       [](CIntegration& p) {
         // The old setup must survive the failure, and the proxy answers 1 whatever negative code
         // the component gave. A caller therefore cannot learn the original code from the result;
         // it appears in the message.
         std::string setup = "<SystemData>old</SystemData>";
         const HRESULT hr = p.EditSystemSetup(kDevice, setup);
         return Code(hr) + " " + setup;
       },
       constant("1 <SystemData>old</SystemData>"), failedAs("EditSystemSetup")},
      {"GetFunctionList", withList(&CIntegration::GetFunctionList), listKept,
       failedAs("GetFunctionList")},
      {"GetActiveXControl",
       [](CIntegration& p) {
         // The two by-reference arguments behave differently on failure: the name is emptied while
         // the clip flag keeps its value. Both start with a value other than the default so that
         // either change would show.
         std::string name = "old";
         bool clip = true;
         const HRESULT hr = p.GetActiveXControl(kDevice, name, clip);
         return Code(hr) + " '" + name + "' " + (clip ? "true" : "false");
       },
       constant("1 '' true"),
       [](HRESULT c) { return "GetActiveX() returned error: " + Hex(c) + " for integration Broken."; }},
      {"SetControlData",
       [](CIntegration& p) { return Code(p.SetControlData(kDevice, "Fill", "<Data/>")); }, code,
       [](HRESULT) {
         // The text quotes the arguments and holds no code, and it is the same for a throw and for
         // a negative code. It applies while GetLastError itself works; the next test covers the
         // case where that fails too.
         return std::string(
             "SetControlData threw an unknown exception for integration 'Bk_1' function 'Fill' "
             "control data '<Data/>'.");
       }},
      {"GetControlData",
       [](CIntegration& p) {
         std::string data = "old";
         const HRESULT hr = p.GetControlData(kDevice, "Fill", data);
         return Code(hr) + " " + data;
       },
       [](HRESULT c, bool) { return Code(c) + " old"; }, failedAs("GetControlData")},
      {"Startup", [](CIntegration& p) { return Code(p.Startup(kDevice, "a", "COM1", "b")); }, code,
       none},
      {"Shutdown", [](CIntegration& p) { return Code(p.Shutdown(kDevice)); }, code, none},
      {"RunCommand", [](CIntegration& p) { return Code(p.RunCommand(kDevice, "go", nullptr)); },
       code, none},
      {"GetLastError", [](CIntegration& p) { return p.GetLastError(kDevice); },
       [](HRESULT c, bool) {
         // The failure text is the return value here and no box is shown. Unlike the usual message
         // it has no parentheses after the method name and no full stop at the end.
         return "Integration dll error, GetLastError return error " + Hex(c) +
                " for integration Broken";
       },
       none},
      {"IsControlDataValid",
       [](CIntegration& p) { return std::string(p.IsControlDataValid(kDevice, "x") ? "true" : "false"); },
       constant("false"), failedAs("IsControlDataValid")},
      {"HasSystemSetupDialog",
       [](CIntegration& p) { return std::string(p.HasSystemSetupDialog() ? "true" : "false"); },
       constant("false"), couldNot("HasSystemSetupDialog")},
      {"HasSingleDeckLocation",
       [](CIntegration& p) { return std::string(p.SupportsAssemblyChange() ? "true" : "false"); },
       constant("false"), couldNot("HasSingleDeckLocation")},
      {"GetErrorAction", [](CIntegration& p) { return std::to_string(p.GetErrorAction(kDevice)); },
       constant("0"), failedAs("GetErrorAction")},
      // The component leaves 7 in the number; a method that throws gets 0.
      {"GetErrorResponseOptions",
       [](CIntegration& p) { return std::to_string(p.GetErrorResponseOptions(kDevice)); },
       [](HRESULT, bool thrown) { return std::string(thrown ? "0" : "7"); }, none},
      {"GetLoadCommandList", withList(&CIntegration::GetLoadCommandList), listKept,
       failedAs("GetLoadCommandList")},
      {"GetUnloadCommandList", withList(&CIntegration::GetUnloadCommandList), listKept,
       failedAs("GetUnloadCommandList")},
      {"LoadFromDevice", codeOnly(&CIntegration::LoadFromDevice), code, none},
      {"UnloadToDevice", codeOnly(&CIntegration::UnloadToDevice), code, none},
      {"IsEmpty", boolean(&CIntegration::IsEmpty), constant("false"), failedAs("IsEmpty")},
      {"SetNotEmpty", codeOnly(&CIntegration::SetNotEmpty), code, failedAs("SetNotEmpty")},
      {"HasBarcodeReader",
       [](CIntegration& p) { return std::string(p.HasBarcodeReader(kDevice) ? "true" : "false"); },
       constant("false"), failedAs("HasBarcodeReader")},
      {"GetBarcode",
       [](CIntegration& p) {
         // On a failed call the old barcode stays. A successful call without a barcode is
         // different: it empties the argument, as the null text test shows.
         std::string barcode = "old";
         const HRESULT hr = p.GetBarcode(kDevice, "arg", barcode);
         return Code(hr) + " " + barcode;
       },
       [](HRESULT c, bool) { return Code(c) + " old"; }, failedAs("GetBarcode")},
      {"EnableBarcode", codeOnly(&CIntegration::EnableBarcode), code, failedAs("EnableBarcode")},
      {"PrepareToUnload", codeOnly(&CIntegration::PrepareToUnload), code, none},
      {"IsFull", boolean(&CIntegration::IsFull), constant("false"), failedAs("IsFull")},
      {"SetEmpty", codeOnly(&CIntegration::SetEmpty), code, failedAs("SetEmpty")},
  };
}

TEST_F(BrokenComponentsTest, EveryOperationTreatsAThrowOrANegativeCodeAsItsUsualFailure) {
  // Lets the component fill in its number and still fail, so the table can tell a negative code (7
  // comes through) from a throw (0).
  component_->Number("GetErrorResponseOptions", 7);
  const auto callFailed = [this](const std::string& method, HRESULT c) {
    return CallFailed(method, c);
  };
  const std::vector<Operation> operations = EveryOperation(callFailed, Path());
  // Guards against an operation being dropped from the table unnoticed; a new entry has to raise
  // this number.
  ASSERT_EQ(operations.size(), 26u);  // every per-device and capability method of both
                                      // interfaces; the two type queries follow below

  struct Failure {
    HRESULT code;
    bool thrown;
  };
  // A throw must look like E_UNEXPECTED to the caller. The other codes cover an ordinary failure
  // and both ends of the negative range: 0x80000000 is the lowest HRESULT and -1 the highest
  // negative one. A check for particular codes instead of the sign would miss some of them.
  for (const Failure failure : {Failure{E_UNEXPECTED, true}, Failure{E_FAIL, false},
                                Failure{static_cast<HRESULT>(0x80000000u), false},
                                Failure{-1, false}}) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.method) + (failure.thrown ? " throwing" : " failing with ") +
                   (failure.thrown ? "" : Hex(failure.code)));
      if (failure.thrown) {
        component_->Throw(op.method, "component bug");
      } else {
        component_->Result(op.method, failure.code);
      }
      // Cleared for each run, so that the check for a recorded call below cannot be satisfied by
      // an earlier operation.
      component_->ClearCalls();
      std::string outcome;
      // If something did unwind, outcome would stay empty and the next check would fail as well.
      EXPECT_NO_THROW(outcome = op.run(*proxy_));
      EXPECT_EQ(outcome, op.failed(failure.code, failure.thrown));
      const std::string message = op.message(failure.code);
      EXPECT_EQ(TakeAlerts(), message.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{message});
      // The method really was reached (a throw comes after the call is recorded).
      EXPECT_FALSE(component_->CallsOf(op.method).empty());
      // The failure must not leak into later runs: SetControlData asks GetLastError, so a
      // GetLastError left failing would change its message in the next round. Forgetting also
      // drops the scripted 7, which is therefore set again.
      component_->Forget(op.method);
      if (op.method == std::string("GetErrorResponseOptions")) component_->Number(op.method, 7);
    }
  }
}

TEST_F(BrokenComponentsTest, FallbackErrorTextsThatThrowAreFailuresOfTheirOwn) {
  // SetControlData asks GetLastError, which throws as well.
  component_->Throw("SetControlData", "bug").Throw("GetLastError", "bug too");
  // The result is still the code of the first failure. With no text to be had from GetLastError,
  // the alert falls back to the usual message with the code, not the one that quotes the
  // arguments.
  EXPECT_EQ(proxy_->SetControlData(kDevice, "Fill", "x"), E_UNEXPECTED);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{CallFailed("SetControlData", E_UNEXPECTED)});

  // The type query at construction: the proxy is unusable, and a throwing
  // GetLastError is named by its code.
  component_->Throw("GetIntegrationTypeInfo", "bug");
  MakeProxy(false);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{
                              "In CIntegration::GetTypeInfo, GetLastError returned error 8000ffff."});
  // The throw is removed before the reply is set. Now that GetLastError answers, its text is the
  // whole alert, with nothing added around it.
  component_->Forget("GetLastError").Reply("GetLastError", "the motor is stuck");
  MakeProxy(false);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{"the motor is stuck"});
  // A negative code from the type query must lead to the same alert as a throw did.
  component_->Result("GetIntegrationTypeInfo", -1);
  MakeProxy(false);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{"the motor is stuck"});
  // A usable type is needed again before the icons can be tested on their own, and the expected
  // alert below names it.
  component_->Forget("GetIntegrationTypeInfo")
      .Reply("GetIntegrationTypeInfo",
             "<Type>Broken</Type><BaseName>Bk</BaseName><ConnectionType>None</ConnectionType>");

  // Icons that throw leave a usable proxy without bitmaps.
  component_->Throw("GetIcons", "bug");
  const std::unique_ptr<CIntegration> withoutIcons = MakeProxy(true);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{
                              "Integration dll error, GetIcons() returned error: 8000ffff for "
                              "integration Broken."});
  // Construction succeeded in spite of the alert, so callers must be ready for a null bitmap from
  // a usable proxy.
  EXPECT_EQ(withoutIcons->GetBitmapHandle(CIntegration::SmallBitmap), nullptr);
}

// Here the calls succeed but deliver a null text, so the proxy has to judge the content. What it
// answers differs by operation, from S_OK with an emptied argument to E_FAIL, and the alerts are
// compared together at the end.
TEST_F(BrokenComponentsTest, NullTextsReadAsEmpty) {
  for (const char* method :
       {"EditSystemSetup", "GetFunctionList", "GetActiveXControl", "GetControlData", "GetLastError",
        "IsControlDataValid", "HasSystemSetupDialog", "HasSingleDeckLocation", "GetErrorAction",
        "GetLoadCommandList", "GetUnloadCommandList", "IsEmpty", "HasBarcodeReader", "GetBarcode",
        "IsFull"}) {
    component_->NullReply(method);
  }
  std::string setup = "<SystemData>old</SystemData>";
  EXPECT_EQ(proxy_->EditSystemSetup(kDevice, setup), S_OK);
  EXPECT_EQ(setup, "");
  CStringArray functions = {"old"};
  EXPECT_EQ(proxy_->GetFunctionList(kDevice, functions), S_OK);
  EXPECT_TRUE(functions.empty());
  std::string control = "old";
  bool clip = true;
  EXPECT_EQ(proxy_->GetActiveXControl(kDevice, control, clip), S_OK);
  EXPECT_EQ(control, "");
  EXPECT_FALSE(clip);
  std::string data = "old";
  EXPECT_EQ(proxy_->GetControlData(kDevice, "Fill", data), S_OK);
  // Unlike the setup above, control data keeps its old value while the result is still S_OK, so
  // the code does not tell the caller that nothing came back.
  EXPECT_EQ(data, "old");
  EXPECT_EQ(proxy_->GetLastError(kDevice), "");
  EXPECT_FALSE(proxy_->IsControlDataValid(kDevice, "x"));
  EXPECT_FALSE(proxy_->HasSystemSetupDialog());
  EXPECT_FALSE(proxy_->HasSingleDeckLocation());
  EXPECT_EQ(proxy_->GetErrorAction(kDevice), 0);
  CStringArray load = {"old"};
  // A reply without commands is a failure, but the list is emptied first. When the call itself
  // fails, the list keeps its old content.
  EXPECT_EQ(proxy_->GetLoadCommandList(kDevice, load), E_FAIL);
  EXPECT_TRUE(load.empty());
  CStringArray unload = {"old"};
  EXPECT_EQ(proxy_->GetUnloadCommandList(kDevice, unload), E_FAIL);
  EXPECT_FALSE(proxy_->IsEmpty(kDevice, "arg"));
  EXPECT_FALSE(proxy_->HasBarcodeReader(kDevice));
  std::string barcode = "old";
  EXPECT_EQ(proxy_->GetBarcode(kDevice, "arg", barcode), E_FAIL);
  EXPECT_EQ(barcode, "");
  EXPECT_FALSE(proxy_->IsFull(kDevice, "arg"));

  const std::string path = Path();
  // The alerts must come in the order of the calls above, so moving a call means moving its text.
  // Fifteen methods give twelve alerts: EditSystemSetup, GetControlData and GetLastError accept a
  // null text silently.
  EXPECT_EQ(TakeAlerts(),
            (std::vector<std::string>{
                "Integration DLL error: GetFunctionList() did not return a function list\nfor "
                "Integration '" + path + "'.",
                "Integration DLL error: GetActiveXControl() did not return a ControlName\nfor "
                "Integration '" + path + "'.\nXML was: \n",
                "Integration DLL error: IsControlDataValid() did not return a value for "
                "<Valid>\nfor Integration '" + path + "'.\nXML was: .\nAssuming invalid.",
                "Integration DLL error: HasSystemSetupDialog() returned a string without the xml "
                "tag \"<HasSystemSetupDialog>\" \nfor Integration '" + path +
                    "'. Assuming false was returned.",
                "Integration DLL error: HasSingleDeckLocation() returned a string without the xml "
                "tag \"<HasSingleDeckLocation>\" \nfor Integration '" + path +
                    "'. Assuming false was returned.",
                "Integration DLL error: GetErrorAction() did not return a value for <Action>\nfor "
                "Integration '" + path + "'.\nXML was: .",
                ForDevice("Broken", "<Command> key or <CommandList> key is missing from response "
                                    "to GetLoadCommandList request."),
                ForDevice("Broken", "<Command> key or <CommandList> key is missing from response "
                                    "to GetUnloadCommandList request."),
                ForDevice(kDevice, "<IsEmpty> key is missing from response to IsEmpty request; "
                                   "assuming false."),
                ForDevice(kDevice, "<HasBarcodeReader> key is missing from response to "
                                   "HasBarcodeReader request; assuming false."),
                ForDevice(kDevice, "<BarcodeId> key is missing from response to GetBarcode request."),
                ForDevice(kDevice, "<IsFull> key is missing from response to IsFull request; "
                                   "assuming false."),
            }));

  // At construction: a null type information is an unusable one, null
  // icons are invalid data.
  component_->NullReply("GetIntegrationTypeInfo");
  // The call itself succeeded, so GetLastError is not quoted; the alert is about the missing
  // connection tags.
  MakeProxy(false);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{
                              "Integration DLL error: GetIntegrationTypeInfo() did not return a "
                              "value for the <ConnectionType> tag or for the <ConnectionList> tag "
                              "for Integration '" + path + "'"});
  component_->Reply("GetIntegrationTypeInfo",
                    "<Type>Broken</Type><BaseName>Bk</BaseName><ConnectionType>None</ConnectionType>");
  component_->NullReply("GetIcons");
  // Bad icon data is reported but leaves the proxy usable, just as icons that throw do.
  MakeProxy(true);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{"Integration DLL error: GetIcons() returned "
                                                   "invalid data:\n('')\nfor Integration '" +
                                                   path + "'"});
}

TEST_F(BrokenComponentsTest, TenMegabyteRepliesAreReadWhole) {
  // This is 10,485,760 UTF-16 units. The padding is plain ASCII, so each unit becomes one byte and
  // the sizes below can be compared with this number directly.
  constexpr std::int32_t kUnits = 10 * 1024 * 1024;
  // Each reply is padded with 'x' to ten million units after its tags.
  component_->Reply("IsControlDataValid", "<Valid> yes </Valid>").ReplyLength("IsControlDataValid", kUnits);
  component_->Reply("GetFunctionList", "<FunctionList><Function>Fill</Function><Function>Empty</Function></FunctionList>")
      .ReplyLength("GetFunctionList", kUnits);
  component_->Reply("GetBarcode", "<BarcodeId>4711</BarcodeId>").ReplyLength("GetBarcode", kUnits);
  component_->Reply("GetLastError", "stuck").ReplyLength("GetLastError", kUnits);
  // The setup is handed back without being parsed, so an opening tag followed by padding is good
  // enough, and the length includes the tag.
  component_->Reply("EditSystemSetup", "<SystemData>").ReplyLength("EditSystemSetup", kUnits);
  component_->Reply("GetErrorAction", "no action").ReplyLength("GetErrorAction", kUnits);

  // The spaces around "yes" and the padding after the closing tag must not disturb the value.
  EXPECT_TRUE(proxy_->IsControlDataValid(kDevice, "x"));
  CStringArray functions;
  EXPECT_EQ(proxy_->GetFunctionList(kDevice, functions), S_OK);
  EXPECT_EQ(functions, (CStringArray{"Fill", "Empty"}));
  std::string barcode;
  EXPECT_EQ(proxy_->GetBarcode(kDevice, "arg", barcode), S_OK);
  EXPECT_EQ(barcode, "4711");
  const std::string error = proxy_->GetLastError(kDevice);
  EXPECT_EQ(error.size(), static_cast<std::size_t>(kUnits));
  EXPECT_EQ(error.substr(0, 7), "stuckxx");
  std::string setup;
  EXPECT_EQ(proxy_->EditSystemSetup(kDevice, setup), S_OK);
  EXPECT_EQ(setup.size(), static_cast<std::size_t>(kUnits));
  EXPECT_TRUE(TakeAlerts().empty());

  // A message that shows the reply shows all of it.
  EXPECT_EQ(proxy_->GetErrorAction(kDevice), 0);
  const std::vector<std::string> alerts = TakeAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  const std::string head = "Integration DLL error: GetErrorAction() did not return a value for "
                           "<Action>\nfor Integration '" + Path() + "'.\nXML was: no action";
  EXPECT_EQ(alerts[0].substr(0, head.size()), head);
  // The head already contains the 9 characters of "no action", which also count in kUnits, so they
  // are taken off once; the 1 is the closing full stop. The alert is thus 10,485,752 characters
  // longer than the head.
  EXPECT_EQ(alerts[0].size(), head.size() - 9 + kUnits + 1);
}

TEST_F(BrokenComponentsTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // U+FFFD as the library's 8-bit text has it ("?" in a code page without it).
  const std::string replacement = testing_support::EightBit(u"\uFFFD");
  // The literal is split before "A" because a hex escape takes every hex digit that follows, and A
  // is one. The reply holds a lone high surrogate, then "A", then a lone low one.
  component_->ReplyUnits("GetBarcode", u"<BarcodeId>\xD800" u"A\xDC00</BarcodeId>");
  // A high surrogate as the very last unit: the conversion must not look for its partner beyond
  // the end of the text.
  component_->ReplyUnits("GetLastError", u"\xDBFF");
  component_->ReplyUnits("IsControlDataValid", u"<Val\xD800id>true</Val\xD800id><Valid>\xDFFF</Valid>");
  // The first item is half a pair and the second a whole one: D83D followed by DE00 is U+1F600.
  // The two together show that valid pairs are not replaced along with the broken ones.
  component_->ReplyUnits("GetFunctionList",
                         u"<FunctionList><Function>\xD83D</Function><Function>\xD83D\xDE00</Function></FunctionList>");

  std::string barcode;
  EXPECT_EQ(proxy_->GetBarcode(kDevice, "arg", barcode), S_OK);
  EXPECT_EQ(barcode, replacement + "A" + replacement);
  EXPECT_EQ(proxy_->GetLastError(kDevice), replacement);
  // The broken tag name is no "Valid"; the real one holds no true word.
  EXPECT_FALSE(proxy_->IsControlDataValid(kDevice, "x"));
  CStringArray functions;
  EXPECT_EQ(proxy_->GetFunctionList(kDevice, functions), S_OK);
  EXPECT_EQ(functions, (CStringArray{replacement, testing_support::EightBit(u"\U0001F600")}));
  EXPECT_TRUE(TakeAlerts().empty());

  // A type with a lone surrogate is a usable, if odd, type.
  component_->ReplyUnits("GetIntegrationTypeInfo",
                         u"<Type>Odd\xDC01</Type><BaseName>Od</BaseName><ConnectionType>None</ConnectionType>");
  const std::unique_ptr<CIntegration> odd = MakeProxy(true);
  EXPECT_EQ(odd->GetType(), "Odd" + replacement);
}

TEST_F(BrokenComponentsTest, EveryComponentObjectIsReleasedAfterFailures) {
  for (const char* method : {"GetIcons", "IsControlDataValid", "GetBarcode", "RunCommand"}) {
    component_->Throw(method, "bug");
  }
  // The fixture's own proxy was created before this point and outlives the count, so neither its
  // creation nor its release shows up in the numbers below.
  component_->ClearCalls();
  {
    // The inner scope ends the proxy's life before the calls are counted, since its objects are
    // released when it goes.
    const std::unique_ptr<CIntegration> proxy = MakeProxy(true);  // its icons throw
    ASSERT_TRUE(proxy->CreateAssemblyChangeDeviceInterface(
        component_->ProgId(), platform::com::FormatGuid(IAssemblyChange::kIid)));
    std::string barcode;
    EXPECT_FALSE(proxy->IsControlDataValid(kDevice, "x"));
    EXPECT_EQ(proxy->GetBarcode(kDevice, "arg", barcode), E_UNEXPECTED);
    EXPECT_EQ(proxy->RunCommand(kDevice, "a", "b"), E_UNEXPECTED);
  }
  int created = 0;
  int destroyed = 0;
  for (const std::string& method : component_->Methods()) {
    created += method == "CreateInstance";
    destroyed += method == "Destroyed";
  }
  // The exact number keeps the next check from passing on nothing at all, as zero created and zero
  // destroyed would also be equal.
  EXPECT_EQ(created, 2);  // the integration and the assembly change interface
  EXPECT_EQ(destroyed, created);
}

TEST_F(BrokenComponentsTest, ACatalogueThatNamesTheOtherInterfaceIsRefusedBeforeAnyCall) {
  // The component serves both interfaces; an entry with the two identifiers
  // swapped would have each called through the other's slots.
  const std::string integrationIid = platform::com::FormatGuid(IIntegration::kIid);
  const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
  // The code 80004002 is E_NOINTERFACE. The message names the identifier that was asked for, so
  // the two refusals below differ in that part alone.
  const auto refused = [&](const std::string& iid) {
    return "CoCreateInstance failed for CLSID: Test.Broken, IID: " + iid + "; error in file, " +
           CIntegrationManager::GetIntegrationGuidFileName() +
           ", dll for ProgId Test.Broken is not registered, or not installed in GAC (hr=80004002).";
  };
  component_->ClearCalls();
  // Starts as true so that the refusal has to clear it.
  bool success = true;
  CIntegration swapped(component_->ProgId(), assemblyChangeIid, scriptable::ModulePath(), success);
  EXPECT_FALSE(success);
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{refused(assemblyChangeIid)});
  // A refused replacement does not leave the earlier interface in place: afterwards the proxy
  // reports no assembly change support and its list command answers E_POINTER without reaching the
  // component.
  EXPECT_FALSE(proxy_->CreateAssemblyChangeDeviceInterface(component_->ProgId(), integrationIid));
  EXPECT_EQ(TakeAlerts(), std::vector<std::string>{refused(integrationIid)});
  EXPECT_FALSE(proxy_->SupportsAssemblyChange());
  CStringArray commands;
  EXPECT_EQ(proxy_->GetLoadCommandList(kDevice, commands), E_POINTER);
  // Nothing was created or called; the assembly change interface held before
  // was let go.
  EXPECT_EQ(component_->Methods(), std::vector<std::string>{"Destroyed"});
}

}  // namespace
