// Components in a process of their own: a component that crashes, hangs or
// exits fails the one call, the host goes on, the next call works, and the
// components of other modules never notice.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "integration/ComponentCallIsolated.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "support/ComponentDescription.h"
#include "tests/components/hostile/Hostile.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

namespace isolation = integration::isolation;
using testing_support::MessageBoxCapture;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

const std::string kModule = testing_support::ModuleFile("hostile_integration");
constexpr char kDevice[] = "Hostile_1";

// A fixture whose tests share one pattern: Order() writes what the hostile component is to do, a
// call goes through hostile_, and the outcome is read back from GetLastError, events_, boxes_ or
// Calls(). The bystander from another module stays in the host's process as the control.
class IsolationTest : public ::testing::Test {
 protected:
  // The order matters: the old manager goes first, the modules are registered before the new one
  // is made, and the event handler and the orders file are in place before MakeHostile can start a
  // process.
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    host_.RegisterModule(kModule);
    host_.RegisterModule(scriptable::kModuleFileName);
    CIntegrationManager::GetSingleton();
    // The handler captures this and appends to events_, so it must be taken away before the
    // fixture dies; TearDown does so.
    CIntegration::SetComponentProcessEventHandler(
        [this](const std::string& text) { events_.push_back(text); });
    Order("");
    hostile_ = MakeHostile();
    ASSERT_TRUE(hostile_->CreateAssemblyChangeDeviceInterface(
        hostile::kAssemblyChangeProgId, platform::com::FormatGuid(IAssemblyChange::kIid)));
    // A component of another module, in the host's process.
    scripted_.emplace(scriptable::ScriptedClass::Register("Test.Bystander"));
    // The action 4 differs from the 2 expected of the hostile component, so an answer that came
    // from the wrong component would show.
    scripted_->Reply("GetIntegrationTypeInfo",
                     "<Type>Bystander</Type><BaseName>Bystander</BaseName>"
                     "<ConnectionType>None</ConnectionType>")
        .Reply("GetIcons", "<Small>0</Small><Large>0</Large>")
        .Reply("GetErrorAction", "<Action>4</Action>");
    bool ok = false;
    bystander_ = std::make_unique<CIntegration>(
        "Test.Bystander", platform::com::FormatGuid(IIntegration::kIid), scriptable::ModulePath(),
        ok);
    ASSERT_TRUE(ok);
    // Messages shown during the set-up are dropped, because tests count the remaining ones
    // exactly.
    boxes_.Clear();
  }
  // The proxies go while the handler and the manager still exist; then the handler is cleared,
  // since its lambda points into this fixture.
  void TearDown() override {
    hostile_.reset();
    bystander_.reset();
    CIntegration::SetComponentProcessEventHandler(nullptr);
    DestroyIntegrationManagerForTesting();
  }

  // A failure is noted with EXPECT_TRUE because the ASSERT macros return without a value and so
  // cannot stand in a function that returns one.
  std::unique_ptr<CIntegration> MakeHostile() {
    bool ok = false;
    auto proxy = std::make_unique<CIntegration>(
        hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid),
        testing_support::BuiltModulePath("hostile_integration"), ok);
    EXPECT_TRUE(ok);
    return proxy;
  }

  // An order is a line of a method and an action, such as "RunCommand exit". An empty text
  // withdraws it, so that the next call succeeds.
  void Order(const std::string& orders) { host_.WriteFile("orders.txt", orders); }
  std::string Calls() { return testing_support::ReadFileBytes(host_.PathOf("calls.txt")); }

  // Must stay the first member: the initialisers of orders_, calls_ and scripts_ ask it for paths,
  // and, as members are destroyed in reverse, it also outlives them.
  TestHost host_;
  ScopedEnvironment isolated_{isolation::kIsolatedVariable, kModule};
  // The limit is a text in seconds: the value "0.5" used below comes back in the message as
  // "within 0.5 s". A minute keeps slow machines from failing calls that are not meant to hang.
  ScopedEnvironment limit_{isolation::kCallLimitVariable, "60"};
  ScopedEnvironment orders_{hostile::kOrdersVariable, host_.PathOf("orders.txt")};
  ScopedEnvironment calls_{hostile::kCallsVariable, host_.PathOf("calls.txt")};
  MessageBoxCapture boxes_;
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
  std::optional<scriptable::ScriptedClass> scripted_;
  std::unique_ptr<CIntegration> hostile_;
  std::unique_ptr<CIntegration> bystander_;
  std::vector<std::string> events_;
};

// One operation of the proxy: true when it reports success.
struct Operation {
  // Serves twice: as the first word of the order and as the method name expected in the failure
  // message, so it must be spelled as both have it.
  const char* method;
  std::function<bool(CIntegration&)> call;
};

// Where a method returns a plain value or fills one in, the lambda compares it with the
// component's normal answer. GetErrorAction, for one, gives 2 when it works and 0 when its process
// fails, so "no crash of the host" alone would not count as success.
const Operation kOperations[] = {
    {"RunCommand", [](CIntegration& p) { return SUCCEEDED(p.RunCommand(kDevice, "Go", nullptr)); }},
    {"Startup",
     [](CIntegration& p) { return SUCCEEDED(p.Startup(kDevice, "a", "None", "b")); }},
    {"GetErrorAction", [](CIntegration& p) { return p.GetErrorAction(kDevice) == 2; }},
    {"GetErrorResponseOptions",
     [](CIntegration& p) {
       // Tells the proxy that the component supports the method before it is asked for the
       // options; setting it again on each call does no harm.
       p.SetSupportsGetErrorResponseOptions(true);
       return p.GetErrorResponseOptions(kDevice) == 5;
     }},
    {"GetBarcode",
     [](CIntegration& p) {
       std::string barcode;
       return SUCCEEDED(p.GetBarcode(kDevice, "1", barcode)) && barcode == "H-0001";
     }},
    {"LoadFromDevice",
     [](CIntegration& p) { return SUCCEEDED(p.LoadFromDevice(kDevice, "1")); }},
};

// One way for the process to fail. The second field is a regular expression, which is why its
// literal parentheses are escaped.
struct Failure {
  const char* action;
  const char* how;  // the pattern of what the process did, as GetLastError says it
};

const Failure kFailures[] = {
    // A sanitizer build reports the fault and exits instead of dying of it.
    {"crash", "ended \\((segmentation fault|access violation|aborted|exit code 1)\\)"},
    {"exit", "ended \\(exit code 3\\)"},
    {"hang", "did not answer within 0.5 s"},
};

// Six operations times three failures make 18 rounds on the same proxy. Each round ends with a
// successful call, which also keeps failures from following one another: two in a row would bring
// the pause tested in FailuresInARowWaitBeforeTheNextStart.
TEST_F(IsolationTest, AFailingProcessFailsOneCallAndTheNextCallWorks) {
  for (const Operation& operation : kOperations) {
    for (const Failure& failure : kFailures) {
      SCOPED_TRACE(std::string(operation.method) + " " + failure.action);
      // A crash report (a sanitizer's, a debugger's) may take its time; only
      // a hang is to meet the short limit.
      const bool hang = std::string(failure.action) == "hang";
      // Replaces the fixture's limit for this round only and puts it back at the end of the loop
      // body.
      ScopedEnvironment limit(isolation::kCallLimitVariable, hang ? "0.5" : "60");
      // Proves that the operation works under this round's limit, so that the failure below can
      // only come from the order.
      ASSERT_TRUE(operation.call(*hostile_));
      events_.clear();
      Order(std::string(operation.method) + " " + failure.action + "\n");

      EXPECT_FALSE(operation.call(*hostile_));
      // Read once and kept, because reading uses the message up: the second GetLastError below
      // already gets the component's own text.
      const std::string said = hostile_->GetLastError(kDevice);
      // For GetErrorAction and a hang this becomes: the component process of the module "did not
      // answer within 0.5 s during GetErrorAction for 'Hostile_1' and was ended". The last words
      // appear only for a hang, as the other processes ended by themselves.
      const std::string pattern = "the component process of " + kModule + " " + failure.how +
                                  " during " + operation.method + " for '" + kDevice + "'" +
                                  (hang ? " and was ended" : "");
      // regex_match wants the whole text to fit, so additional words before or after the sentence
      // fail the test too.
      EXPECT_TRUE(std::regex_match(said, std::regex(pattern))) << said;
      ASSERT_EQ(events_.size(), 1u);
      EXPECT_EQ(events_[0], said);
      // Told once: the next question goes to the component again.
      EXPECT_EQ(hostile_->GetLastError(kDevice), hostile::kLastErrorText);

      // The other module's component was never touched.
      EXPECT_EQ(bystander_->GetErrorAction("Bystander_1"), 4);

      Order("");
      EXPECT_TRUE(operation.call(*hostile_));
    }
  }
}

TEST_F(IsolationTest, TheProxySaysWhichComponentsAreIsolated) {
  EXPECT_TRUE(hostile_->IsIsolated());
  EXPECT_FALSE(bystander_->IsIsolated());
}

// Enhanced security is switched on before the failing call, and exactly one row is then expected
// in the trail.
TEST_F(IsolationTest, TheFailureIsAnEventOfAnAuditTrailThatStaysSound) {
  host_.SetEnhancedSecurity(true);
  Order("RunCommand exit\n");
  EXPECT_FALSE(SUCCEEDED(hostile_->RunCommand(kDevice, "Go", nullptr)));
  std::vector<std::pair<std::int32_t, std::string>> rows;
  // The lambda captures nothing so that it can convert to a plain function pointer; the vector
  // travels through the context argument instead. The text is built from pointer and length rather
  // than read up to a terminator.
  ASSERT_EQ(OrqReadAuditTrail(
                [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
                  static_cast<decltype(rows)*>(context)->emplace_back(
                      row->kind, std::string(row->text, row->textLength));
                  return 0;
                },
                &rows),
            kOrqOk);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, kOrqComponentProcessEvent);
  // The row holds the event's sentence with a capital first letter and a full stop, unlike the
  // text that the handler and GetLastError give.
  EXPECT_EQ(rows[0].second, "The component process of " + kModule +
                                " ended (exit code 3) during RunCommand for 'Hostile_1'.");
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.sound, 1);
  // No saved event is owed for it: the configuration did not change.
  EXPECT_EQ(report.notApplied, 0);
}

TEST_F(IsolationTest, TheProxysOwnMessagesAreShownForAFailedCall) {
  Order("GetErrorAction crash\n");
  EXPECT_EQ(hostile_->GetErrorAction(kDevice), 0);
  const std::vector<std::string> texts = boxes_.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("GetErrorAction"), std::string::npos) << texts[0];
}

// The first two calls reach the component and fail, the third is refused during the pause, and the
// fourth comes after it. No successful call may be put between the first two, or they would no
// longer be failures in a row.
TEST_F(IsolationTest, FailuresInARowWaitBeforeTheNextStart) {
  Order("RunCommand exit\n");
  EXPECT_FALSE(SUCCEEDED(hostile_->RunCommand(kDevice, "1", nullptr)));
  // The first failure restarts at once; the second asks for a pause.
  EXPECT_FALSE(SUCCEEDED(hostile_->RunCommand(kDevice, "2", nullptr)));
  // A snapshot of the component's own log; if it is unchanged after the third call, that call was
  // refused before reaching the component.
  const std::string before = Calls();
  EXPECT_EQ(hostile_->RunCommand(kDevice, "3", nullptr), isolation::kComponentProcessFailed);
  EXPECT_EQ(Calls(), before) << "a call reached the component during the pause";
  EXPECT_TRUE(std::regex_match(
      hostile_->GetLastError(kDevice),
      std::regex("the component process of " + kModule +
                 " failed 2 times in a row and is started again in 0\\.[0-9] s; nothing was "
                 "called during RunCommand for 'Hostile_1'")));
  EXPECT_EQ(events_.size(), 2u) << "a refused start is no new event";

  Order("");
  // The sleep has to outlast what is left of the pause, or the fourth call would be refused like
  // the third.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(hostile_->RunCommand(kDevice, "4", nullptr), S_OK);
}

TEST_F(IsolationTest, ACrashWhileCreatingIsTheCreationsFailure) {
  Order("GetIntegrationTypeInfo crash\n");
  // Starts as true so that the false checked below must have been set by the constructor.
  bool ok = true;
  CIntegration proxy(hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid),
                     testing_support::BuiltModulePath("hostile_integration"), ok);
  EXPECT_FALSE(ok);
  // The type query's failure shows the component's last error: what the
  // process did.
  const std::vector<std::string> texts = boxes_.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("during GetIntegrationTypeInfo"), std::string::npos) << texts[0];
  // The proxy made before still works, in a process started again.
  Order("");
  EXPECT_EQ(hostile_->RunCommand(kDevice, "Go", nullptr), S_OK);
}

// The surrogate variable names the program to start as the component's process. With a path where
// nothing lies, no process comes up, and both the flag and the last event must tell.
TEST_F(IsolationTest, AProgramThatCannotRunFailsTheCreation) {
  // With the old process gone, the new proxy has to start one and so meets the changed variable.
  hostile_.reset();  // its process ends with it
  ScopedEnvironment missing(isolation::kSurrogateVariable, host_.PathOf("no-such-program"));
  bool ok = true;
  CIntegration proxy(hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid),
                     testing_support::BuiltModulePath("hostile_integration"), ok);
  EXPECT_FALSE(ok);
  ASSERT_FALSE(events_.empty());
  EXPECT_NE(events_.back().find("could not be started"), std::string::npos) << events_.back();
}

TEST_F(IsolationTest, AProcessThatBreaksTheProtocolIsEndedAndItsCallFails) {
  hostile_.reset();  // its process ends with it
  ScopedEnvironment fake(isolation::kSurrogateVariable,
                         testing_support::BuiltProgramPath("fake_surrogate"));
  {
    ScopedEnvironment mode("FAKE_SURROGATE_MODE", "hello");
    bool ok = true;
    CIntegration proxy(hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid),
                       testing_support::BuiltModulePath("hostile_integration"), ok);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), "the component process of " + kModule +
                                  " sent a malformed reply during CoCreateInstance and was ended");
  }
  struct Case {
    const char* mode;
    const char* event;
  };
  for (const Case& c : {Case{"length", "sent a malformed reply during GetIntegrationTypeInfo"},
                        Case{"mismatch", "sent a malformed reply during GetIntegrationTypeInfo"}}) {
    SCOPED_TRACE(c.mode);
    events_.clear();
    ScopedEnvironment mode("FAKE_SURROGATE_MODE", std::string(c.mode));
    bool ok = true;
    CIntegration proxy(hostile::kProgId, platform::com::FormatGuid(IIntegration::kIid),
                       testing_support::BuiltModulePath("hostile_integration"), ok);
    EXPECT_FALSE(ok) << "a type query without a reply is no usable integration";
    ASSERT_FALSE(events_.empty());
    // The first event is compared, so any that follow from the same creation do not matter.
    EXPECT_EQ(events_.front(),
              "the component process of " + kModule + " " + c.event + " and was ended");
  }
}

// The setting is a list separated by semicolons, in which a star stands for every module and an
// entry may be a file name or a full path. Blanks around entries do not count: "other.so; *"
// isolates, while " ; " holds no entry and isolates nothing.
TEST_F(IsolationTest, TheChoiceOfModules) {
  struct Case {
    const char* setting;
    bool isolated;
  };
  const std::string path = testing_support::BuiltModulePath("hostile_integration");
  for (const Case& c : {Case{"", false}, Case{"*", true}, Case{"other.so; *", true},
                        Case{"other.so", false}, Case{" ; ", false}}) {
    ScopedEnvironment setting(isolation::kIsolatedVariable, std::string(c.setting));
    EXPECT_EQ(isolation::IsolationOf(path) != isolation::Isolation::kInProcess, c.isolated)
        << c.setting;
  }
  ScopedEnvironment byName(isolation::kIsolatedVariable, "x;" + kModule + ";y");
  EXPECT_EQ(isolation::IsolationOf(path), isolation::Isolation::kSetting);
  ScopedEnvironment byPath(isolation::kIsolatedVariable, path);
  EXPECT_EQ(isolation::IsolationOf(path), isolation::Isolation::kSetting);
  // Takes the variable away altogether. It stays away to the end of the test, so that the checks
  // of the description file below cannot be answered by the setting.
  ScopedEnvironment unset(isolation::kIsolatedVariable, std::nullopt);
  EXPECT_EQ(isolation::IsolationOf(path), isolation::Isolation::kInProcess);

  // The description file beside a module asks for it; a broken one does not.
  const std::string copy = host_.PathOf("Integrations/" + kModule);
  // A copy in the host's tree, so that a description can be put beside it without touching the
  // built module.
  testing_support::CopyFile(path, copy);
  const std::string description = component_description::PathBeside(copy);
  const std::string entry = "<Integration><ProgId>Test.Hostile</ProgId><IID>" +
                            platform::com::FormatGuid(IIntegration::kIid) + "</IID></Integration>";
  struct Described {
    std::string text;
    isolation::Isolation isolation;
  };
  for (const Described& d :
       {Described{"<IntegrationDescription>" + entry + "<Isolated>true</Isolated>"
                  "</IntegrationDescription>",
                  isolation::Isolation::kDescription},
        Described{"<IntegrationDescription>" + entry + "<Isolated>false</Isolated>"
                  "</IntegrationDescription>",
                  isolation::Isolation::kInProcess},
        Described{"<IntegrationDescription>" + entry + "<Isolated>yes</Isolated>"
                  "</IntegrationDescription>",
                  isolation::Isolation::kInProcess}}) {
    // Each round rewrites the same file, so an answer remembered from the round with "true" would
    // fail in the next one.
    host_.WriteFile("Integrations/" + platform::path::FileNamePart(description), d.text);
    EXPECT_EQ(isolation::IsolationOf(copy), d.isolation) << d.text;
  }
  // A module of the host's own machine is never isolated for its machine.
  EXPECT_NE(isolation::IsolationOf(path), isolation::Isolation::kArchitecture);
}

}  // namespace
