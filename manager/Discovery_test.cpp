// Discovery: the updater run, the positional catalogue, the registration of
// proxies with their assembly change interface and flags, and every message
// of a catalogue that cannot be read.

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/orqextapp/Orqextapp.h"
#include "support/ProcessStarter.h"
#include "tests/components/described/Described.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using platform::ui::MessageBoxStyle;
using scriptable::ScriptedClass;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// The order matches the positions Discover reads. Entry indexes this array by field position, so a
// list handed to it may hold at most these eight fields, and a new catalogue field needs its name
// added here at the same position.
constexpr const char* kFieldNames[] = {"ProgId",
                                       "IID",
                                       "DllPath",
                                       "AssemblyChangeProgId",
                                       "AssemblyChangeIID",
                                       "PreErrorActionSupported",
                                       "PostErrorActionSupported",
                                       "GetErrorResponseOptionsSupported"};

// An entry holding the given fields in order, named as the updater names
// them (the reader looks at positions only).
std::string Entry(const std::vector<std::string>& fields) {
  std::string text = "  <Integration>\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The values go in as raw markup, without escaping. A flag can therefore be given as a CDATA
    // section, but a value holding a plain "&" or "<" would break the document.
    text += std::string("    <") + kFieldNames[i] + ">" + fields[i] + "</" + kFieldNames[i] + ">\n";
  }
  return text + "  </Integration>\n";
}

// Entries are joined as they are, so a test can pass an empty element or an XML comment in place
// of a real entry.
std::string Catalogue(const std::vector<std::string>& entries) {
  std::string text = "<?xml version=\"1.0\"?>\n<IntegrationGUIDs>\n";
  for (const std::string& entry : entries) text += entry;
  return text + "</IntegrationGUIDs>\n";
}

std::string IntegrationIid() { return platform::com::FormatGuid(IIntegration::kIid); }
std::string AssemblyChangeIid() { return platform::com::FormatGuid(IAssemblyChange::kIid); }

// The enhanced-security services the updater's start asks for, as
// "code:argument" texts; enhanced security answers on.
std::vector<std::string> serviceCalls;

// Stands in for the host's service function. The variable arguments carry no type information, so
// each branch must read exactly the type that the starter passes for that code; a code without a
// branch is recorded alone and its arguments are left unread. It has to be a plain function to be
// installed as the service, which is why the calls go to a namespace variable and not to the
// fixture.
std::int32_t RecordingService(std::int32_t code, ...) {
  va_list args;
  va_start(args, code);
  std::string call = std::to_string(code);
  if (code == kOrqServiceIsEnhancedSecurity) {
    *va_arg(args, std::int32_t*) = 1;
  } else if (code == kOrqServiceAnnounceStart) {
    call += std::string(":") + va_arg(args, const char*);
  } else if (code == kOrqServiceProcessCreation) {
    // An integer argument joins the text after a colon: code 23 with argument 2 is recorded as
    // "23:2".
    call += ":" + std::to_string(va_arg(args, std::int32_t));
  }
  va_end(args);
  serviceCalls.push_back(call);
  return 0;
}

// Each test builds a host tree with an updater and a catalogue, then calls Manager and checks
// three things: the proxies found by type, the captured message boxes and the calls the scripted
// components recorded. The manager is a process-wide singleton, so the fixture destroys it on both
// sides of every test.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manager left over from elsewhere would be returned as it is, holding proxies from another
    // catalogue.
    DestroyIntegrationManagerForTesting();
    // Replies are read through the text scanner component.
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    // An updater that succeeds and leaves the hand-written catalogue alone.
    InstallUpdater({});
  }
  // TearDown runs before the fixture's members are destroyed, so the proxies are released while
  // the host tree, the scripts and the box capture still exist.
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // The "bin/.." part is kept because the expected messages are compared as text with what
  // Discover tells, and it quotes the path in this spelling. WriteCatalogue reaches the same file
  // by the shorter path.
  std::string CataloguePath() const {
    return host_.PathOf("bin/../Integrations/IntegrationGUIDS.xml");
  }
  std::string UpdaterPath() const {
    return host_.PathOf("bin/../Integrations/") +
           testing_support::ProgramFile("UpdateIntegrationGUIDs");
  }

  // The updater: the scripted tool running `steps` (ScriptedTool.cpp), the
  // same on every backend.
  void InstallUpdater(const std::vector<std::string>& steps) {
    // The scripted tool is copied to the updater's name and its steps are written beside it, under
    // the base name without the program file's ending. A later call replaces what SetUp installed,
    // so a test can change the steps at any time before discovery runs.
    testing_support::CopyFile(testing_support::BuiltProgramPath("scripted_tool"), UpdaterPath());
    std::string text;
    for (const std::string& step : steps) text += step + "\n";
    testing_support::WriteFileBytes(
        host_.PathOf("bin/../Integrations/UpdateIntegrationGUIDs.steps"), text);
  }
  void WriteCatalogue(const std::string& text) {
    host_.WriteFile("Integrations/IntegrationGUIDS.xml", text);
  }

  // A scripted integration component of type `type` whose type query and
  // icons succeed.
  ScriptedClass Component(const std::string& progId, const std::string& type) {
    ScriptedClass component = ScriptedClass::Register(progId);
    // The Type text becomes the key under which the proxy is registered and which FindIntegration
    // takes. The ProgId serves only to create the component, so the two may differ, as in
    // "Test.Hotel" and "Hotel".
    component.Reply("GetIntegrationTypeInfo",
                    "<Type>" + type + "</Type><BaseName>" + progId +
                        "</BaseName><ConnectionType>TCP</ConnectionType>");
    return component;
  }

  // The five fields every complete entry starts with, for a component served
  // by the scriptable module.
  std::vector<std::string> Fields(const ScriptedClass& component,
                                  const std::string& assemblyChangeProgId = "none",
                                  const std::string& assemblyChangeIid = "none") const {
    // Fields four and five must be present even when there is no assembly change interface, since
    // Discover ends the reading if either is missing. With "none" in field four it skips the
    // creation. An entry may end here; pre and post error action are then switched off.
    return {component.ProgId(), IntegrationIid(), scriptable::ModulePath(), assemblyChangeProgId,
            assemblyChangeIid};
  }

  // The first call after the singleton was destroyed creates the manager and runs discovery, so
  // the updater, the catalogue, the components and the environment must be in place before it.
  // Later calls return the same manager without reading again.
  CIntegrationManager* Manager() { return CIntegrationManager::GetSingleton(); }

  // The texts of the plain boxes (discovery's own) in order.
  std::vector<std::string> PlainTexts() const {
    // Discover tells everything through plain boxes, so this list is the complete record of its
    // own messages. Boxes raised while a proxy is created have the alert style and are left to
    // AlertTexts.
    std::vector<std::string> texts;
    for (const auto& box : boxes_.Boxes()) {
      // (The updater's output, which they quote, as text.)
      if (box.style == MessageBoxStyle::kPlain)
        texts.push_back(testing_support::FromTextMode(box.text));
    }
    return texts;
  }
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : boxes_.Boxes()) {
      if (box.style == MessageBoxStyle::kAlert) texts.push_back(box.text);
    }
    return texts;
  }

  // Mirrors TellMissingField. The message for a missing ProgId has no ProgId to quote and ends in
  // a full stop, so the tests spell that one out.
  std::string Missing(const std::string& field, const std::string& progId) const {
    return "Missing " + field + " entry in file, " + CataloguePath() + ", for ProgId " + progId;
  }
  std::string ComErrorText() const {
    return "COM error processing file, " + CataloguePath() +
           ", description: the node does not exist";
  }

  // Must be declared before scripts_, whose initializer asks it for a path; members are built in
  // order of declaration and destroyed in reverse.
  TestHost host_;
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
  MessageBoxCapture boxes_;
};

TEST_F(DiscoveryTest, RegistersEntriesWithAssemblyChangeAndFlags) {
  ScriptedClass loader = Component("Test.Loader", "Loader");
  ScriptedClass loaderChange = ScriptedClass::Register("Test.Loader.Change");
  ScriptedClass hotel = Component("Test.Hotel", "Hotel");
  ScriptedClass shaker = Component("Test.Shaker", "Shaker");

  std::vector<std::string> full = Fields(loader, loaderChange.ProgId(), AssemblyChangeIid());
  full.insert(full.end(), {"true", "TRUE", "tRuE"});
  // The identifier is unusable on purpose: if "NONE" were not matched regardless of case, the
  // creation would be tried and the proxy would be lost.
  std::vector<std::string> capitalNone = Fields(shaker, "NONE", "{not an identifier}");
  capitalNone.insert(capitalNone.end(), {"false", "yes", "1"});
  // CR LF line ends and indentation do not move the fields.
  std::string text = Catalogue({Entry(full), Entry(Fields(hotel)), Entry(capitalNone)});
  // Doubles the line ends to prove that white space between elements is not a node. If it were,
  // the first child of the document element would be blank text without children, and Discover
  // would stop at once with the missing ProgId message.
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteCatalogue(crlf);

  CIntegrationManager* manager = Manager();
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});

  CIntegration* l = manager->FindIntegration("Loader");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetPath(), scriptable::ModulePath());
  EXPECT_TRUE(l->SupportsPreErrorAction());
  EXPECT_TRUE(l->SupportsPostErrorAction());
  EXPECT_TRUE(l->SupportsGetErrorResponseOptions());
  // One creation is expected for the whole run, asked for with the identifier from field five.
  const auto created = loaderChange.CallsOf("CreateInstance");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].Text(0), AssemblyChangeIid());

  // Five fields: complete, every flag false.
  CIntegration* h = manager->FindIntegration("Hotel");
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->SupportsPreErrorAction());
  EXPECT_FALSE(h->SupportsPostErrorAction());
  EXPECT_FALSE(h->SupportsGetErrorResponseOptions());
  EXPECT_FALSE(h->SupportsAssemblyChange());

  // "NONE" creates nothing, whatever field 5 holds; "yes" and "1" are not true.
  CIntegration* s = manager->FindIntegration("Shaker");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->SupportsAssemblyChange());
  EXPECT_FALSE(s->SupportsPreErrorAction());
  EXPECT_FALSE(s->SupportsPostErrorAction());
  EXPECT_FALSE(s->SupportsGetErrorResponseOptions());
}

TEST_F(DiscoveryTest, OnlyTrueInAnyCaseEnablesAFlag) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // The padded value passes because node text is trimmed before the comparison, "truely" shows
  // that the whole text must match and not just its start, and the CDATA case shows that only the
  // text content counts, not how it is written.
  const Case cases[] = {{"true", true},   {"TRUE", true},
                        {"True", true},   {"  tRUe\n ", true},
                        {"yes", false},   {"1", false},
                        {"", false},      {"truely", false},
                        {"false", false}, {"<![CDATA[true]]>", true}};
  std::vector<std::string> entries;
  std::vector<ScriptedClass> components;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every entry needs a type of its own, because two entries of one type would remove each other
    // and leave nothing to check.
    components.push_back(Component("Test.Flag" + std::to_string(i), "Flag" + std::to_string(i)));
    std::vector<std::string> fields = Fields(components.back());
    // The same text fills all three flag fields, so one row checks the three places where Discover
    // reads a flag.
    fields.insert(fields.end(), {cases[i].text, cases[i].text, cases[i].text});
    entries.push_back(Entry(fields));
  }
  WriteCatalogue(Catalogue(entries));

  CIntegrationManager* manager = Manager();
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CIntegration* integration = manager->FindIntegration("Flag" + std::to_string(i));
    ASSERT_NE(integration, nullptr) << cases[i].text;
    EXPECT_EQ(integration->SupportsPreErrorAction(), cases[i].enabled) << cases[i].text;
    EXPECT_EQ(integration->SupportsPostErrorAction(), cases[i].enabled) << cases[i].text;
    EXPECT_EQ(integration->SupportsGetErrorResponseOptions(), cases[i].enabled) << cases[i].text;
  }
}

TEST_F(DiscoveryTest, AShortEntryEndsTheReadingWithItsMessages) {
  ScriptedClass first = Component("Test.First", "First");
  ScriptedClass cut = Component("Test.Cut", "Cut");
  ScriptedClass later = Component("Test.Later", "Later");
  // Seven fields, one short of a full entry, with both error action flags true so that a flag that
  // was read can be told from one that was never reached.
  const std::vector<std::string> cutFields = {
      cut.ProgId(), IntegrationIid(), scriptable::ModulePath(), "none", "none", "TRUE", "true"};
  const auto take = [&](std::size_t n) {
    // Keeps the first n fields; n may not exceed the seven in cutFields.
    return Entry(std::vector<std::string>(cutFields.begin(), cutFields.begin() + n));
  };
  struct Case {
    const char* name;
    std::string entry;
    std::vector<std::string> messages;
    bool cutRegistered;
    bool preErrorAction;
    bool postErrorAction;
  };
  // The point where the entry breaks off decides what remains. With fewer than three fields
  // Discover returns before it makes a proxy, with a single message. From three on the proxy is
  // already registered, and reading the missing node adds the COM error message. With six fields
  // the pre error action flag has been set from "TRUE" before field seven is found missing, so the
  // proxy stays with that flag on and the next one off. Five fields are absent from the list
  // because such an entry is complete.
  const Case cases[] = {
      {"no children",
       "  <Integration/>\n",
       {"Missing ProgId entry in file, " + CataloguePath() + "."},
       false,
       false,
       false},
      {"a comment",
       "  <!-- retired hotel -->\n",
       {"Missing ProgId entry in file, " + CataloguePath() + "."},
       false,
       false,
       false},
      {"one child", take(1), {Missing("IID", "Test.Cut")}, false, false, false},
      {"two children", take(2), {Missing("DllPath", "Test.Cut")}, false, false, false},
      {"three children",
       take(3),
       {Missing("AssemblyChangeProgId", "Test.Cut"), ComErrorText()},
       true,
       false,
       false},
      {"four children",
       take(4),
       {Missing("AssemblyChangeIID", "Test.Cut"), ComErrorText()},
       true,
       false,
       false},
      {"six children",
       take(6),
       {Missing("PostErrorActionSupported", "Test.Cut"), ComErrorText()},
       true,
       true,
       false},
      {"seven children",
       take(7),
       {Missing("GetErrorResponseOptionsSupported", "Test.Cut"), ComErrorText()},
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Manager would hand back the previous case's manager and the new catalogue
    // would not be read.
    DestroyIntegrationManagerForTesting();
    boxes_.Clear();
    // The short entry sits between two good ones: First shows that earlier registrations survive,
    // Later shows that nothing after the break is read.
    WriteCatalogue(Catalogue({Entry(Fields(first)), c.entry, Entry(Fields(later))}));

    CIntegrationManager* manager = Manager();
    EXPECT_EQ(PlainTexts(), c.messages);
    EXPECT_NE(manager->FindIntegration("First"), nullptr);
    EXPECT_EQ(manager->FindIntegration("Later"), nullptr) << "read past the short entry";
    CIntegration* registered = manager->FindIntegration("Cut");
    ASSERT_EQ(registered != nullptr, c.cutRegistered);
    if (registered != nullptr) {
      EXPECT_EQ(registered->SupportsPreErrorAction(), c.preErrorAction);
      EXPECT_EQ(registered->SupportsPostErrorAction(), c.postErrorAction);
      EXPECT_FALSE(registered->SupportsGetErrorResponseOptions());
    }
  }
}

TEST_F(DiscoveryTest, TwoEntriesOfOneTypeLeaveNeitherRegistered) {
  ScriptedClass a = Component("Test.A", "Twin");
  ScriptedClass b = Component("Test.B", "Twin");
  ScriptedClass other = Component("Test.Other", "Other");
  // Test.A is registered as "Twin". Test.B is then rejected for the same type, which makes
  // Discover retire the first proxy and destroy the second. The third entry shows that a rejection
  // does not end the reading.
  WriteCatalogue(Catalogue({Entry(Fields(a)), Entry(Fields(b)), Entry(Fields(other))}));

  CIntegrationManager* manager = Manager();
  EXPECT_EQ(manager->FindIntegration("Twin"), nullptr);
  EXPECT_NE(manager->FindIntegration("Other"), nullptr) << "the reading goes on";
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});
  const std::vector<std::string> alerts = AlertTexts();
  // Counts only the matching alert, since the scripted components raise others of their own.
  EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(),
                          [](const std::string& t) {
                            return t.find("duplicate <Type> tags") != std::string::npos;
                          }),
            1);
  // The rejected second proxy is gone at once.
  EXPECT_EQ(b.CallsOf("Destroyed").size(), 1u);
}

TEST_F(DiscoveryTest, DiscoveringAgainKeepsProxiesTheHostHoldsAlive) {
  ScriptedClass hotel = Component("Test.Hotel", "Hotel");
  WriteCatalogue(Catalogue({Entry(Fields(hotel))}));
  CIntegrationManager* manager = Manager();
  CIntegration* held = manager->FindIntegration("Hotel");
  ASSERT_NE(held, nullptr);

  // A second run finds the type taken: both proxies leave the map, but the
  // one the host holds lives on until Delete.
  manager->Discover();
  EXPECT_EQ(manager->FindIntegration("Hotel"), nullptr);
  // Both proxies use the same scripted class, so its record counts the two together: one destroyed
  // so far, and a second once Delete frees the retired proxy.
  EXPECT_EQ(hotel.CallsOf("Destroyed").size(), 1u) << "only the rejected new proxy is destroyed";
  // This call through the old pointer is valid only because Discover moved the proxy to the
  // retired list instead of deleting it.
  EXPECT_EQ(held->GetType(), "Hotel");
  manager->Delete();
  EXPECT_EQ(hotel.CallsOf("Destroyed").size(), 2u);
}

TEST_F(DiscoveryTest, AFailingAssemblyChangeCreationRemovesTheProxy) {
  ScriptedClass loader = Component("Test.Loader", "Loader");
  ScriptedClass after = Component("Test.After", "After");
  // This ProgId is never registered, so creating the assembly change interface fails after the
  // proxy has already been stored.
  std::vector<std::string> fields = Fields(loader, "Test.Unregistered.Change", AssemblyChangeIid());
  // The flags are still read for the removed proxy but set on nothing, which lets the loop move on
  // to the next entry.
  fields.insert(fields.end(), {"true", "true", "true"});
  WriteCatalogue(Catalogue({Entry(fields), Entry(Fields(after))}));

  CIntegrationManager* manager = Manager();
  EXPECT_EQ(manager->FindIntegration("Loader"), nullptr);
  EXPECT_NE(manager->FindIntegration("After"), nullptr);
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});
  // The creation's own message, once; the scripted components' missing
  // icons add alerts of their own.
  const std::vector<std::string> alerts = AlertTexts();
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // alert begins with these words.
  EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(),
                          [](const std::string& t) {
                            return t.rfind("CLSIDFromProgId(Test.Unregistered.Change) failed", 0) ==
                                   0;
                          }),
            1);
  // Destroyed during discovery itself, not retired: the proxy was made in this pass and no caller
  // can hold it yet.
  EXPECT_EQ(loader.CallsOf("Destroyed").size(), 1u);
}

TEST_F(DiscoveryTest, TellsWhyTheUpdaterOrTheCatalogueFailed) {
  ScriptedClass hotel = Component("Test.Hotel", "Hotel");
  const std::string catalogue = Catalogue({Entry(Fields(hotel))});
  const std::string readFailure = "Failure reading file, " + CataloguePath() + ".";
  const std::string missingUpdater =
      "Error discovering integration list: CreateProcess failed for " + UpdaterPath();
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> updater;  // none: no updater installed
    const char* catalogue;  // null: the catalogue above; "": none
    std::vector<std::string> messages;
    bool registered;
  };
  // The updater and the catalogue fail independently. When the updater is missing or exits with 3,
  // Discover tells it and still reads whatever catalogue is there, so Hotel is registered if an
  // earlier one exists. A text that is not well-formed XML, such as one with two document
  // elements, gives the read failure. A document element without entries gives no message at all.
  const Case cases[] = {
      {"missing updater, missing catalogue",
       std::nullopt,
       "",
       {missingUpdater, readFailure},
       false},
      {"missing updater, earlier catalogue", std::nullopt, nullptr, {missingUpdater}, true},
      {"failing updater",
       std::vector<std::string>{"out no modules readable", "err second line", "exit 3"},
       nullptr,
       {"Error discovering integration list: no modules readable\nsecond line\n"},
       true},
      {"broken catalogue",
       std::vector<std::string>{},
       "<IntegrationGUIDs><Integration>",
       {readFailure},
       false},
      {"two document elements", std::vector<std::string>{}, "<a/><b/>", {readFailure}, false},
      {"no entries",
       std::vector<std::string>{},
       "<IntegrationGUIDs>\n</IntegrationGUIDs>",
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DestroyIntegrationManagerForTesting();
    boxes_.Clear();
    // Both files go first, because SetUp and the previous case leave theirs behind and a "missing"
    // case would otherwise find them.
    testing_support::RemovePath(UpdaterPath());
    testing_support::RemovePath(CataloguePath());
    // An absent value leaves no program at all, while an empty list installs an updater that does
    // nothing and succeeds.
    if (c.updater) InstallUpdater(*c.updater);
    if (c.catalogue == nullptr) {
      WriteCatalogue(catalogue);
    } else if (*c.catalogue != '\0') {
      WriteCatalogue(c.catalogue);
    }

    CIntegrationManager* manager = Manager();
    EXPECT_EQ(PlainTexts(), c.messages);
    EXPECT_EQ(manager->FindIntegration("Hotel") != nullptr, c.registered);
  }
}

TEST_F(DiscoveryTest, AnUpdaterThatDoesNotEndInItsTimeLimitIsEndedAndTold) {
  ScriptedClass hotel = Component("Test.Hotel", "Hotel");
  WriteCatalogue(Catalogue({Entry(Fields(hotel))}));
  // It also leaves a process behind that holds its output open.
  InstallUpdater({"out scanning", "hold 5000", "sleep 30000"});
  // Has to be set before Manager, as the limit is read when the updater is prepared. The text
  // "0.5" becomes 0.5 * 1000 + 0.5 = 500.5, cut to 500 milliseconds, far below the 30000 the
  // updater sleeps.
  const testing_support::ScopedEnvironment limit("INTEGRATIONS_UPDATER_TIME_LIMIT", "0.5");
  CIntegrationManager* manager = Manager();
  // What the updater printed before it was ended is still quoted after the reason.
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{"Error discovering integration list: " +
                                                   UpdaterPath() +
                                                   " did not end within 0.5 s and was ended.\n"
                                                   "scanning\n"});
  EXPECT_NE(manager->FindIntegration("Hotel"), nullptr) << "the earlier catalogue is read";
}

TEST_F(DiscoveryTest, AnnouncesTheUpdaterStartUnderEnhancedSecurity) {
  // The record outlives a single test, so it is emptied before the calls are counted.
  serviceCalls.clear();
  const EnhancedSecurityService previous = SetEnhancedSecurityServiceForTesting(&RecordingService);
  WriteCatalogue("<IntegrationGUIDs/>");
  Manager();
  // Put back before the checks, so that a failed expectation cannot leave the recorder installed
  // for later tests.
  SetEnhancedSecurityServiceForTesting(previous);
  // The whole list is compared, so the order counts and an additional service call would fail the
  // test too.
  EXPECT_EQ(serviceCalls,
            (std::vector<std::string>{"11", "14:UpdateIntegrationGUIDs", "23:1", "23:2"}));
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});
}

TEST_F(DiscoveryTest, ReadsWhatTheUpdaterWroteForTheDirectoryItWasGiven) {
  ScriptedClass hotel = Component("Test.Hotel", "Hotel");
  host_.WriteFile("Scripts/catalogue.xml", Catalogue({Entry(Fields(hotel))}));
  // The updater writes the catalogue into the directory it is given; a stale
  // catalogue there would register nothing.
  WriteCatalogue("<IntegrationGUIDs/>");
  // "$1" stands for the updater's first argument, the integration directory that RefreshCatalogue
  // passes. The copy takes effect in the same run because the updater is waited for before the
  // catalogue is loaded.
  InstallUpdater({"copy " + host_.PathOf("Scripts/catalogue.xml") + " $1/IntegrationGUIDS.xml"});

  EXPECT_NE(Manager()->FindIntegration("Hotel"), nullptr);
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});
}

// A host tree with installed component modules and the real updater: the
// catalogue comes from the modules themselves.
TEST_F(DiscoveryTest, RealUpdaterDescribesTheInstalledModules) {
  testing_support::CopyFile(testing_support::BuiltProgramPath("UpdateIntegrationGUIDs"),
                            UpdaterPath());
  // The modules must be in place before Manager is called, since the updater describes what it
  // finds during that call.
  host_.InstallModule(described::kHotelModule);
  host_.InstallModule(described::kLoaderModule);

  CIntegrationManager* manager = Manager();
  EXPECT_EQ(PlainTexts(), std::vector<std::string>{});

  CIntegration* hotel = manager->FindIntegration(described::kHotelType);
  ASSERT_NE(hotel, nullptr);
  EXPECT_EQ(hotel->GetPath(), host_.PathOf("bin/../Integrations/") + described::kHotelModule);
  // The two modules differ in every flag except the first, so a flag written or read at a
  // neighbour's position would show up in one of them.
  EXPECT_TRUE(hotel->SupportsPreErrorAction());
  EXPECT_FALSE(hotel->SupportsPostErrorAction());
  EXPECT_TRUE(hotel->SupportsGetErrorResponseOptions());
  EXPECT_FALSE(hotel->SupportsAssemblyChange());

  CIntegration* loader = manager->FindIntegration(described::kLoaderType);
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(loader->SupportsAssemblyChange());
  EXPECT_TRUE(loader->SupportsPreErrorAction());
  EXPECT_TRUE(loader->SupportsPostErrorAction());
  EXPECT_FALSE(loader->SupportsGetErrorResponseOptions());

  // The entry that nobody serves reaches the proxy exactly as described,
  // special characters included.
  const std::vector<std::string> alerts = AlertTexts();
  // Exactly one alert: the modules that can be served raise none, and the unserved entry raises
  // its own.
  ASSERT_EQ(alerts.size(), 1u);
  // The ProgId must come back unchanged after the updater wrote it into XML and Discover read it
  // out again; an escape left in place or applied twice would alter the start of this text.
  EXPECT_EQ(
      alerts[0].rfind(std::string("CLSIDFromProgId(") + described::kEscapedProgId + ") failed", 0),
      0u)
      << alerts[0];
}

}  // namespace
