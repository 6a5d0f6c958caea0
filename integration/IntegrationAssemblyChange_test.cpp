// The proxy's assembly change operations, driven through the real runtime
// against the scriptable test integration and the real text scanner.

#include <gtest/gtest.h>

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

// Each test scripts an answer for a component method, calls the matching proxy operation, then
// compares the returned value, the caller's variables, the alert boxes and the recorded calls with
// what is expected. SetUp asks the proxy for the IAssemblyChange interface first and then empties
// both logs, so a test sees only its own calls and boxes. Operations of the same shape sit in
// tables, and one test body loops over each table. ExpectAlerts empties the box log after
// comparing, so the checks inside such a loop do not add up.
class ProxyAssemblyChangeTest : public testing_support::ScriptedProxyTest {
 protected:
  ProxyAssemblyChangeTest() : ScriptedProxyTest("Test.AssemblyChange", "Loader", "Ld") {}

  // The base set-up runs first because proxy_ and component_ are used straight after it. The
  // clearing comes last, so that nothing recorded while the interface was being created counts as
  // part of a test.
  void SetUp() override {
    ScriptedProxyTest::SetUp();
    // A fatal failure here keeps the test body from running against a proxy that lacks the
    // interface.
    ASSERT_TRUE(proxy_->CreateAssemblyChangeDeviceInterface(
        component_->ProgId(), platform::com::FormatGuid(IAssemblyChange::kIid)));
    component_->ClearCalls();
    boxes_.Clear();
  }

  // Comparing whole vectors checks number, order and wording together, so an empty list asserts
  // that no box appeared.
  void ExpectAlerts(const std::vector<std::string>& texts) {
    EXPECT_EQ(boxes_.Texts(), texts);
    for (const auto& box : boxes_.Boxes()) EXPECT_EQ(box.style, MessageBoxStyle::kAlert);
    boxes_.Clear();
  }

  // The "for device" family: two blanks after the colon.
  std::string ForDevice(const std::string& first, const std::string& rest) {
    // The caller chooses the quoted name: the command list tests pass the integration's name
    // "Loader", the others the device "Ld_1". The blanks and line breaks are part of the compared
    // text.
    return "Integration DLL error:  for device '" + first + "';\ndll: '" + Path() + "';\n" + rest;
  }
};

// Both command lists, through one signature.
struct CommandListOperation {
  const char* method;
  HRESULT (CIntegration::*call)(const std::string&, CStringArray&);
};
// The method name serves three ends: it scripts the answer, it is compared with the recorded call,
// and it appears in the expected messages. It must therefore match the interface method exactly.
constexpr CommandListOperation kCommandLists[] = {
    {"GetLoadCommandList", &CIntegration::GetLoadCommandList},
    {"GetUnloadCommandList", &CIntegration::GetUnloadCommandList},
};

TEST_F(ProxyAssemblyChangeTest, CommandListsKeepEveryNonEmptyCommandInOrder) {
  for (const CommandListOperation& op : kCommandLists) {
    SCOPED_TRACE(op.method);
    Component().ClearCalls();
    // S_FALSE is a success code, so the reply is still parsed and the code comes back as it is. Of
    // the three elements the middle one is empty and is dropped; the third has blanks inside its
    // tags and is still found.
    Component().Answer(op.method, S_FALSE,
                       "<CommandList><Command>Load A</Command><Command></Command>"
                       "< Command >Load B</ Command ></CommandList>");
    // The old entry shows that a successful call replaces the list instead of adding to it.
    CStringArray commands = {"stale"};
    EXPECT_EQ((Proxy().*op.call)("Ld_1", commands), S_FALSE);
    EXPECT_EQ(commands, (CStringArray{"Load A", "Load B"}));
    ExpectAlerts({});
    const std::vector<Call> calls = Component().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, op.method);
    ASSERT_EQ(calls[0].arguments.size(), 1u);
    EXPECT_EQ(calls[0].Text(0), "Ld_1");
  }
}

// The component reports S_OK, but a reply that yields no command turns the result into E_FAIL. The
// old entry is gone afterwards, unlike after a call that itself failed.
TEST_F(ProxyAssemblyChangeTest, CommandListsWithoutACommandFailAndLeaveTheListEmpty) {
  for (const CommandListOperation& op : kCommandLists) {
    // Three ways to have no command: elements that are all empty, a list without elements, and no
    // text at all. They share one message.
    for (const char* reply : {"<CommandList><Command></Command><Command></Command></CommandList>",
                              "<CommandList></CommandList>", ""}) {
      SCOPED_TRACE(std::string(op.method) + " " + reply);
      Component().Answer(op.method, S_OK, reply);
      CStringArray commands = {"stale"};
      EXPECT_EQ((Proxy().*op.call)("Ld_1", commands), E_FAIL);
      EXPECT_TRUE(commands.empty());
      // Names the integration's type, not the device.
      ExpectAlerts({ForDevice("Loader", "<Command> key or <CommandList> key is missing from "
                                        "response to " +
                                            std::string(op.method) + " request.")});
    }
  }
}

// The limit is 49 characters, so the 49-character command passes without a box and the
// 50-character one is the shortest that is reported. Exceeding it is only a warning: the result
// stays S_OK and all three commands are returned in reply order.
TEST_F(ProxyAssemblyChangeTest, OverLongCommandsAreReportedOneByOneAndKept) {
  const std::string ok49(49, 'a');
  const std::string long50(50, 'b');
  const std::string long60(60, 'c');
  // The length is taken from the command itself, so the two expected texts contain length(60) and
  // length(50).
  auto lengthMessage = [&](const std::string& command) {
    return "Integration DLL error: Load Command '" + command + "' length(" +
           std::to_string(command.size()) + ") exceeds character limit(49) for integration: "
           "'Loader';\ndll: '" + Path() + "'.";
  };
  for (const CommandListOperation& op : kCommandLists) {
    SCOPED_TRACE(op.method);
    Component().Answer(op.method, S_OK,
                       "<CommandList><Command>" + long60 + "</Command><Command>" + ok49 +
                           "</Command><Command>" + long50 + "</Command></CommandList>");
    CStringArray commands;
    EXPECT_EQ((Proxy().*op.call)("Ld_1", commands), S_OK);
    EXPECT_EQ(commands, (CStringArray{long60, ok49, long50}));
    // The same "Load Command" text for both lists.
    ExpectAlerts({lengthMessage(long60), lengthMessage(long50)});
  }
}

TEST_F(ProxyAssemblyChangeTest, AFailingCommandListLeavesTheCallersListAlone) {
  for (const CommandListOperation& op : kCommandLists) {
    SCOPED_TRACE(op.method);
    // The reply holds a usable command on purpose: the failing code alone must stop it from being
    // read, and the caller's entry must survive.
    Component().Answer(op.method, E_FAIL, "<CommandList><Command>x</Command></CommandList>");
    CStringArray commands = {"kept"};
    EXPECT_EQ((Proxy().*op.call)("Ld_1", commands), E_FAIL);
    EXPECT_EQ(commands, (CStringArray{"kept"}));
    ExpectAlerts({CallFailed(op.method, "80004005")});
  }
}

// The three Boolean questions, through one signature.
struct BooleanOperation {
  const char* method;
  // Lambdas without captures convert to this plain function pointer. All take an argument so that
  // the signatures agree; the HasBarcodeReader entry ignores it, and hasArgument tells the test to
  // expect only the device name in the recorded call.
  bool (*call)(CIntegration&, const std::string& device, const std::string& argument);
  bool hasArgument;
};
const BooleanOperation kBooleans[] = {
    {"HasBarcodeReader",
     [](CIntegration& p, const std::string& d, const std::string&) { return p.HasBarcodeReader(d); },
     false},
    {"IsEmpty",
     [](CIntegration& p, const std::string& d, const std::string& a) { return p.IsEmpty(d, a); },
     true},
    {"IsFull",
     [](CIntegration& p, const std::string& d, const std::string& a) { return p.IsFull(d, a); },
     true},
};

// Runs ten replies against each of the three operations. Case and surrounding blanks do not matter
// to a true value, and a failing code gives false even when the reply says true.
TEST_F(ProxyAssemblyChangeTest, BooleanReplies) {
  enum Box { kNone, kMissing, kEmpty, kFailed };
  struct Case {
    HRESULT code;
    std::string value;  // the element's content; "-" leaves the element out
    bool expected;
    Box box;
  };
  const Case cases[] = {
      {S_OK, " TRUE ", true, kNone},   {S_FALSE, "Yes", true, kNone},
      {S_OK, "1", true, kNone},        {S_OK, "no", false, kNone},
      {S_OK, "0", false, kNone},       {S_OK, "false", false, kNone},
      // The emptiness test comes before trimming: blanks alone are false, silently.
      {S_OK, "   ", false, kNone},     {S_OK, "", false, kEmpty},
      {S_OK, "-", false, kMissing},    {E_FAIL, "true", false, kFailed},
  };
  for (const BooleanOperation& op : kBooleans) {
    const std::string tag = op.method;
    for (const Case& c : cases) {
      SCOPED_TRACE(tag + " '" + c.value + "'");
      Component().ClearCalls();
      // For IsFull and "1" this builds <IsFull>1</IsFull>. The "-" case puts true into a different
      // element, so it also shows that the value is looked up by tag.
      const std::string reply =
          c.value == "-" ? "<Other>true</Other>" : "<" + tag + ">" + c.value + "</" + tag + ">";
      Component().Answer(op.method, c.code, reply);
      EXPECT_EQ(op.call(Proxy(), "Ld_1", "slot 3"), c.expected);
      switch (c.box) {
        case kNone:
          ExpectAlerts({});
          break;
        case kMissing:
          ExpectAlerts({ForDevice("Ld_1", "<" + tag + "> key is missing from response to " + tag +
                                              " request; assuming false.")});
          break;
        case kEmpty:
          ExpectAlerts({ForDevice("Ld_1", tag + " returned an empty string for the <" + tag +
                                              "> key; assuming false.")});
          break;
        case kFailed:
          ExpectAlerts({CallFailed(tag, "80004005")});
          break;
      }
      const std::vector<Call> calls = Component().CallsOf(op.method);
      ASSERT_EQ(calls.size(), 1u);
      const std::vector<std::string> expectedArguments =
          op.hasArgument ? std::vector<std::string>{"Ld_1", "slot 3"}
                         : std::vector<std::string>{"Ld_1"};
      // The sizes must agree before the loop indexes into the recorded arguments.
      ASSERT_EQ(calls[0].arguments.size(), expectedArguments.size());
      for (std::size_t i = 0; i < expectedArguments.size(); ++i) {
        EXPECT_EQ(calls[0].Text(i), expectedArguments[i]);
      }
    }
  }
}

// The barcode variable is carried from step to step, so each step also shows what the previous
// content turns into.
TEST_F(ProxyAssemblyChangeTest, GetBarcode) {
  std::string barcode = "old";
  Component().Answer("GetBarcode", S_FALSE, "<BarcodeId> AB 12 </BarcodeId>");
  EXPECT_EQ(Proxy().GetBarcode("Ld_1", "rack 2", barcode), S_FALSE);
  EXPECT_EQ(barcode, " AB 12 ");  // untrimmed
  ExpectAlerts({});
  const std::vector<Call> calls = Component().CallsOf("GetBarcode");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Text(0), "Ld_1");
  EXPECT_EQ(calls[0].Text(1), "rack 2");

  // A failing call returns before the barcode is touched, so the value of the first step is still
  // there.
  Component().Answer("GetBarcode", E_FAIL, "<BarcodeId>X</BarcodeId>");
  EXPECT_EQ(Proxy().GetBarcode("Ld_1", "rack 2", barcode), E_FAIL);
  EXPECT_EQ(barcode, " AB 12 ");
  ExpectAlerts({CallFailed("GetBarcode", "80004005")});

  // A similar tag does not count as <BarcodeId>. S_OK becomes E_FAIL and, unlike after a failing
  // call, the old barcode is cleared.
  Component().Answer("GetBarcode", S_OK, "<Barcode>X</Barcode>");
  EXPECT_EQ(Proxy().GetBarcode("Ld_1", "rack 2", barcode), E_FAIL);
  EXPECT_EQ(barcode, "");
  ExpectAlerts({ForDevice("Ld_1", "<BarcodeId> key is missing from response to GetBarcode request.")});

  // The previous step left the text empty, so it is filled again; otherwise the check for an empty
  // barcode would prove nothing.
  barcode = "old";
  Component().Answer("GetBarcode", S_OK, "<BarcodeId></BarcodeId>");
  EXPECT_EQ(Proxy().GetBarcode("Ld_1", "rack 2", barcode), E_FAIL);
  EXPECT_EQ(barcode, "");
  ExpectAlerts({ForDevice("Ld_1", "GetBarcode returned an empty string for the <BarcodeId> key.")});
}

struct CodeOperation {
  const char* method;
  HRESULT (CIntegration::*call)(const std::string&, const std::string&);
  // Tells whether a failing code also raises an alert box. The code is returned to the caller
  // either way.
  bool reportsFailure;
};
constexpr CodeOperation kCodeOperations[] = {
    {"EnableBarcode", &CIntegration::EnableBarcode, true},
    {"SetEmpty", &CIntegration::SetEmpty, true},
    {"SetNotEmpty", &CIntegration::SetNotEmpty, true},
    {"LoadFromDevice", &CIntegration::LoadFromDevice, false},
    {"UnloadToDevice", &CIntegration::UnloadToDevice, false},
    {"PrepareToUnload", &CIntegration::PrepareToUnload, false},
};

TEST_F(ProxyAssemblyChangeTest, CodeReturningOperationsHandTheCodeBack) {
  for (const CodeOperation& op : kCodeOperations) {
    SCOPED_TRACE(op.method);
    Component().ClearCalls();
    Component().Result(op.method, S_FALSE);
    EXPECT_EQ((Proxy().*op.call)("Ld_1", "position 7"), S_FALSE);
    ExpectAlerts({});
    // The top bit makes this a failure code, and the cast is needed because HRESULT is signed.
    // Being different from E_FAIL, it shows that the component's own code is passed on.
    Component().Result(op.method, static_cast<HRESULT>(0x80000001u));
    EXPECT_EQ((Proxy().*op.call)("Ld_1", ""), static_cast<HRESULT>(0x80000001u));
    if (op.reportsFailure) {
      ExpectAlerts({CallFailed(op.method, "80000001")});
    } else {
      ExpectAlerts({});
    }
    // Calls of every method are fetched, so an additional call to some other method would break
    // the count of two.
    const std::vector<Call> calls = Component().Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) EXPECT_EQ(call.method, op.method);
    EXPECT_EQ(calls[0].Text(0), "Ld_1");
    EXPECT_EQ(calls[0].Text(1), "position 7");
    EXPECT_FALSE(calls[1].IsNull(1));  // an empty argument goes as an empty text
    EXPECT_EQ(calls[1].Text(1), "");
  }
}

// This proxy never asked for the assembly change interface. Operations with a result code answer
// E_POINTER, the Boolean ones answer false, and the caller's variables stay as they were.
TEST_F(ProxyAssemblyChangeTest, WithoutTheInterfaceNothingIsCalled) {
  std::unique_ptr<CIntegration> plain = MakeProxy();
  Component().ClearCalls();
  boxes_.Clear();
  CStringArray commands = {"kept"};
  std::string barcode = "kept";
  EXPECT_EQ(plain->GetLoadCommandList("Ld_1", commands), E_POINTER);
  EXPECT_EQ(plain->GetUnloadCommandList("Ld_1", commands), E_POINTER);
  EXPECT_EQ(commands, (CStringArray{"kept"}));
  EXPECT_EQ(plain->GetBarcode("Ld_1", "a", barcode), E_POINTER);
  EXPECT_EQ(barcode, "kept");
  for (const BooleanOperation& op : kBooleans) EXPECT_FALSE(op.call(*plain, "Ld_1", "a"));
  for (const CodeOperation& op : kCodeOperations) EXPECT_EQ(((*plain).*op.call)("Ld_1", "a"), E_POINTER);
  EXPECT_FALSE(plain->SupportsAssemblyChange());
  EXPECT_TRUE(Component().Calls().empty());
  // Even the operations that normally report a failing code stay silent here.
  ExpectAlerts({});
}

}  // namespace
