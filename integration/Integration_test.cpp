// The proxy's construction, type information, icons and capability
// questions, driven through the real runtime against the scriptable
// integration component; and the component call helper.

#include "integration/Integration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/ComponentCall.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/debug/DebugOutput.h"
#include "platform/gdi/Bitmap.h"
#include "platform/path/Path.h"
#include "support/TextScanner.h"
#include "tests/components/bitmap_resources/BitmapResources.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/BitmapBytes.h"
#include "tests/fixtures/ManagerAccess.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using platform::ui::MessageBoxStyle;
using scriptable::Call;
using scriptable::ScriptedClass;
using testing_support::CapturedBox;
using testing_support::MessageBoxCapture;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

// The braced text form of the identifier. The proxy's constructor takes it as text and the
// scripted class records the same text as the argument of CreateInstance, so tests can compare the
// two directly. Without the braces the identifier is refused, as the creation failure table shows.
const std::string kIntegrationIid = platform::com::FormatGuid(IIntegration::kIid);
const std::string kAssemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);

// A reply that passes the checks on type information: it has a type, a base name and a connection
// type, the three whose absence is reported. Both display names are given too, so their fallbacks
// to base name and type do not come into play.
constexpr char kHotelInfo[] =
    "<Type>Plate Hotel</Type><BaseName>Hotel</BaseName><ShortDisplayName>Hotel</ShortDisplayName>"
    "<LongDisplayName>Plate Hotel 3000</LongDisplayName><ConnectionType>TCP</ConnectionType>";
// Numbers of bitmap resources inside the component file. They must match what the bitmap_resources
// module holds, or the load fails with an alert. A number 0 would instead send the proxy to the
// bitmap files in the integration directory.
constexpr char kResourceIcons[] = "<Small>101</Small><Large>102</Large>";

// A 24-bit bottom-up bitmap file of `width` x `height` pixels, all one grey.
std::string BitmapFile(int width, int height) {
  // The pixel values do not matter to these tests, which compare dimensions. One flat grey is
  // enough to make a file that loads.
  return testing_support::AsString(
      testing_support::TrueColourBitmapFile(width, height, [](int, int) {
        return platform::gdi::Rgb{0x80, 0x80, 0x80};
      }));
}

// Tests recognise where a bitmap came from by its dimensions alone. This works because the four
// sources below differ in size; a new source needs a size of its own, or a wrong choice by the
// proxy would go unnoticed.
struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};
// Stands for the absence of a bitmap. It cannot be confused with a loaded one, since none of the
// sources is 0 pixels wide.
constexpr Size kNone{0, 0};
constexpr Size kFourBitResource{32, 30};
constexpr Size kTrueColourResource{3, 2};
constexpr Size kSmallFile{5, 4};
constexpr Size kLargeFile{7, 6};

// Maps an empty handle to kNone, so that one comparison covers both the presence of a bitmap and
// its origin.
Size SizeOf(const platform::gdi::BitmapHandle& bitmap) {
  return bitmap ? Size{bitmap->Width(), bitmap->Height()} : kNone;
}

// Gives each test a host with its own integration directory, a freshly built manager, a capture of
// the message boxes and a directory for scripts. The proxies under test are built directly and
// stay outside the manager unless a test registers them.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manager left from an earlier test would be returned by GetSingleton below, still tied to
    // that test's host and proxies. It has to go before this host's manager is built.
    DestroyIntegrationManagerForTesting();
    // Both modules are registered ahead of GetSingleton, because building the manager already runs
    // discovery and load.
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    host_.RegisterModule(scriptable::kModuleFileName);
    // Builds the manager in this host; whatever its discovery and load have
    // to say is not this test's concern.
    CIntegrationManager::GetSingleton();
    // Drops the boxes of the manager's start, so that the first Alerts() of a test returns what
    // the test itself caused.
    boxes_.Clear();
  }
  // Runs while the fixture's members still exist. The manager, and any proxy a test handed to it,
  // is therefore destroyed before the host, the box capture and the scripts.
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // A component file in the integration directory that holds the bitmap
  // resources 101 (32 x 30) and 102 (3 x 2). Once loaded, a module must not
  // be rewritten in place, so an existing copy is kept.
  void InstallComponentFile(const std::string& name) {
    testing_support::CopyFile(testing_support::BuiltModulePath("bitmap_resources"),
                              IntegrationDirectory() + platform::path::kSeparator + name,
                              testing_support::CopyMode::kKeepExisting);
  }
  void WriteIntegrationFile(const std::string& name, const std::string& bytes) {
    host_.WriteFile("Integrations/" + name, bytes);
  }
  std::string IntegrationDirectory() const { return host_.IntegrationDirectory(); }
  // Builds the path the way GetPath is expected to answer for a plain file name. An empty name
  // yields the directory with a trailing separator, which is what a proxy without a stored name
  // reports.
  std::string PathOf(const std::string& name) const {
    return IntegrationDirectory() + platform::path::kSeparator + name;
  }

  // A class that answers a complete type information reply and icons from
  // resources, with its component file installed as `file`.
  ScriptedClass Hotel(const std::string& progId, const std::string& file = "Hotel.so",
                      const std::string& info = kHotelInfo) {
    // The proxy looks for the component file before it creates anything, so without this copy
    // construction would stop early and the scripted class would see no call.
    InstallComponentFile(file);
    ScriptedClass hotel = ScriptedClass::Register(progId);
    // These are starting answers. A test may replace either of them afterwards through Result,
    // Answer, Reply or Throw, before or after the proxy is built.
    hotel.Reply("GetIntegrationTypeInfo", info).Reply("GetIcons", kResourceIcons);
    return hotel;
  }

  // Returns the proxy even when construction reports failure, so that tests can look at the fields
  // it was left with. Callers preset the flag to the opposite of what they expect; a constructor
  // that forgot to write it would then fail the test.
  std::unique_ptr<CIntegration> Construct(const std::string& progId, const std::string& file,
                                          bool* success, const std::string& iid = kIntegrationIid) {
    // Starts from the caller's value, so that a test sees the flag written.
    bool ok = *success;
    // The constructor takes the interface identifier before the file name, the reverse of this
    // helper's order. Both are strings, so a swap would compile.
    auto integration = std::make_unique<CIntegration>(progId, iid, file, ok);
    *success = ok;
    return integration;
  }

  // Every box shown since the last Clear must be an alert; returns the texts.
  std::vector<std::string> Alerts() {
    std::vector<std::string> texts;
    for (const CapturedBox& box : boxes_.Boxes()) {
      // A box in another style is reported with its text but still returned, so the comparison of
      // the texts goes on and shows the whole picture.
      EXPECT_EQ(box.style, MessageBoxStyle::kAlert) << box.text;
      texts.push_back(box.text);
    }
    // Reading empties the capture. Two calls in a row give the texts once and then nothing, and a
    // test can check one step at a time.
    boxes_.Clear();
    return texts;
  }

  // The order of these members matters: scripts_ is initialised from a path that host_ supplies,
  // so host_ must be constructed first. Destruction runs the other way and ends with the host.
  TestHost host_;
  MessageBoxCapture boxes_;
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
};

using Texts = std::vector<std::string>;

// --- Construction ---------------------------------------------------------------

TEST_F(ProxyTest, UsableIntegrationIsCreatedReadAndNamedByItsFile) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  // Starts false, so that the true expected below must come from the constructor.
  bool success = false;
  auto integration = Construct("Test.Hotel", "Hotel.so", &success);

  EXPECT_TRUE(success);
  EXPECT_EQ(Alerts(), Texts{});
  // The order is part of the expectation: the object is created, asked for its type, and then
  // asked for its icons, all inside the constructor.
  EXPECT_EQ(hotel.Methods(), (Texts{"CreateInstance", "GetIntegrationTypeInfo", "GetIcons"}));
  EXPECT_EQ(hotel.Calls()[0].Text(0), kIntegrationIid);
  EXPECT_EQ(integration->GetType(), "Plate Hotel");
  EXPECT_EQ(integration->GetName(), "Plate Hotel");
  EXPECT_EQ(integration->GetBaseName(), "Hotel");
  EXPECT_EQ(integration->GetShortDisplayName(), "Hotel");
  EXPECT_EQ(integration->GetLongDisplayName(), "Plate Hotel 3000");
  EXPECT_EQ(integration->GetConnectionType(), "TCP");
  // The path is kept as it was composed, with the "bin/.." step still in it. Code that compares
  // paths as text must not assume a normalised form.
  EXPECT_EQ(integration->GetPath(), host_.PathOf("bin/../Integrations/Hotel.so"));
  // Resource 101 is the 32 x 30 bitmap and 102 the 3 x 2 one, so these sizes show that small and
  // large were not exchanged.
  EXPECT_EQ(SizeOf(integration->GetBitmapHandle(CIntegration::SmallBitmap)), kFourBitResource);
  EXPECT_EQ(SizeOf(integration->GetBitmapHandle(CIntegration::LargeBitmap)), kTrueColourResource);
  // Nothing further is asked at construction; the flags start false.
  EXPECT_FALSE(integration->SupportsPreErrorAction());
  EXPECT_FALSE(integration->SupportsPostErrorAction());
  EXPECT_FALSE(integration->SupportsGetErrorResponseOptions());
}

TEST_F(ProxyTest, MissingComponentFileFailsSilentlyWithoutCreatingTheComponent) {
  ScriptedClass hotel = ScriptedClass::Register("Test.Hotel");
  // Starts true here, so a false result proves that the failure was written.
  bool success = true;
  auto integration = Construct("Test.Hotel", "Absent.so", &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(Alerts(), Texts{});
  // Not even CreateInstance was recorded: the check for the file comes before the creation, and a
  // missing file raises no alert.
  EXPECT_EQ(hotel.Methods(), Texts{});
}

TEST_F(ProxyTest, CreationFailuresNameTheIdentifiersTheCatalogueAndTheCode) {
  const std::string catalogue = host_.PathOf("bin/../Integrations/IntegrationGUIDS.xml");
  // The file has to exist, otherwise construction would end silently at the file check and none of
  // the messages below would appear.
  InstallComponentFile("Hotel.so");
  ScriptedClass refusing = ScriptedClass::Register("Test.Refusing");
  // The class is registered, so the lookup of its name succeeds and the refusal comes from the
  // creation itself.
  refusing.CreationResult(E_ACCESSDENIED);
  ScriptedClass hotel = Hotel("Test.Hotel");

  struct Case {
    std::string progId;
    std::string iid;
    std::string message;
  };
  // The rows follow the order of the steps. An unknown name stops at the class lookup with
  // 800401f3, an identifier without braces at its parsing with 80070057, a refused creation gives
  // 80070005, and an interface the object lacks gives 80004002. The code is printed in lower-case
  // hexadecimal without a prefix.
  const Case cases[] = {
      {"Test.Unregistered", kIntegrationIid,
       "CLSIDFromProgId(Test.Unregistered) failed; error in file, " + catalogue +
           ", or dll for ProgId Test.Unregistered is not registered (hr=800401f3)."},
      {"Test.Hotel", "6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01",
       "IIDFromString(6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01) failed; error in file, " + catalogue +
           " (hr=80070057)."},
      {"Test.Refusing", kIntegrationIid,
       "CoCreateInstance failed for CLSID: Test.Refusing, IID: " + kIntegrationIid +
           "; error in file, " + catalogue +
           ", dll for ProgId Test.Refusing is not registered, or not installed in GAC "
           "(hr=80070005)."},
      // An interface the component does not implement.
      {"Test.Hotel", "{00000000-0000-0000-0000-0000000000AB}",
       "CoCreateInstance failed for CLSID: Test.Hotel, IID: {00000000-0000-0000-0000-0000000000AB}"
       "; error in file, " + catalogue +
           ", dll for ProgId Test.Hotel is not registered, or not installed in GAC "
           "(hr=80004002)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progId + " " + c.iid);
    bool success = true;
    auto integration = Construct(c.progId, "Hotel.so", &success, c.iid);
    EXPECT_FALSE(success);
    EXPECT_EQ(Alerts(), Texts{c.message});
    EXPECT_EQ(integration->GetType(), "");
    EXPECT_EQ(integration->GetPath(), PathOf("")) << "no name stored before creation";
  }
  // No object was handed out, so none was asked anything.
  EXPECT_EQ(refusing.Methods(), Texts{"CreateInstance"});
  // Test.Hotel occurs in two rows but has one creation on record. The row with the unreadable
  // identifier ends before creation; the row with the foreign interface creates an object, fails
  // to get the interface, and the object is destroyed again.
  EXPECT_EQ(hotel.Methods(), (Texts{"CreateInstance", "Destroyed"}));
}

TEST_F(ProxyTest, FailedTypeQueryShowsTheComponentsErrorTextAskedWithAnEmptyName) {
  // The type query fails in all rows, and the proxy then asks GetLastError for the text to show.
  // The rows vary what GetLastError answers; its text is shown when it succeeds and replaced by
  // its error code when it fails.
  struct Case {
    const char* name;
    HRESULT lastErrorCode;
    const char* lastErrorText;
    bool typeInfoThrows;
    std::string message;
  };
  const Case cases[] = {
      {"error text", S_OK, "Motor jammed\non axis 2", false, "Motor jammed\non axis 2"},
      {"empty error text", S_OK, "", false, ""},
      {"GetLastError failing", E_FAIL, "ignored", false,
       "In CIntegration::GetTypeInfo, GetLastError returned error 80004005."},
      // A method that throws fails with E_UNEXPECTED like any other failure.
      {"type query throwing", S_OK, "Exception in type query", true, "Exception in type query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A class per row keeps the scripts and the recorded calls apart, so the index of a call below
    // does not depend on earlier rows.
    ScriptedClass hotel = Hotel(std::string("Test.") + c.name);
    hotel.Result("GetIntegrationTypeInfo", E_FAIL)
        .Answer("GetLastError", c.lastErrorCode, c.lastErrorText);
    // Makes the method throw instead of returning the scripted E_FAIL. The expected outcome is the
    // same: the error text is asked for and shown, and the text of the exception itself does not
    // appear.
    if (c.typeInfoThrows) hotel.Throw("GetIntegrationTypeInfo", "boom");
    bool success = true;
    auto integration = Construct(hotel.ProgId(), "Hotel.so", &success);
    EXPECT_FALSE(success);
    // One alert is expected in each row. For the empty error text this is a box with empty text,
    // which differs from no box at all.
    EXPECT_EQ(Alerts(), Texts{c.message});
    const std::vector<Call> calls = hotel.Calls();
    ASSERT_EQ(hotel.Methods(), (Texts{"CreateInstance", "GetIntegrationTypeInfo", "GetLastError"}));
    // The instance name is passed as an empty string and not as null. The two are recorded
    // differently, so both properties are checked.
    EXPECT_FALSE(calls[2].IsNull(0));
    EXPECT_EQ(calls[2].Text(0), "");
    EXPECT_EQ(integration->GetType(), "");
  }
}

TEST_F(ProxyTest, TypeQueryAnsweringOneFillsTheFieldsButFails) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  // 1 is S_FALSE, a success code by the COM convention, yet the proxy counts it as a failure.
  // Testing the result with SUCCEEDED would let such a component through.
  hotel.Result("GetIntegrationTypeInfo", 1);
  bool success = true;
  auto integration = Construct("Test.Hotel", "Hotel.so", &success);
  EXPECT_FALSE(success);
  EXPECT_EQ(Alerts(), Texts{});
  // The reply was parsed before the code was judged, so the fields and the path are filled
  // although the proxy is reported as unusable. Filled fields are therefore no sign of success.
  EXPECT_EQ(integration->GetType(), "Plate Hotel");
  EXPECT_EQ(integration->GetLongDisplayName(), "Plate Hotel 3000");
  EXPECT_EQ(integration->GetPath(), PathOf("Hotel.so"));
  // The icons are not asked for.
  EXPECT_EQ(hotel.Methods(), (Texts{"CreateInstance", "GetIntegrationTypeInfo"}));
}

TEST_F(ProxyTest, OtherSuccessCodesOfTheTypeQueryAreAccepted) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  hotel.Result("GetIntegrationTypeInfo", 2);
  bool success = false;
  auto integration = Construct("Test.Hotel", "Hotel.so", &success);
  EXPECT_TRUE(success);
  // The component's own code is handed back and not turned into S_OK. Callers have to compare with
  // the failing values instead of testing for S_OK.
  EXPECT_EQ(integration->GetTypeInfo(), 2);
}

TEST_F(ProxyTest, ComponentFileNameWithASeparatorIsUsedAsItStands) {
  // Lies outside the integration directory, so the file can be found only if the given path is
  // used without the directory in front of it.
  const std::string elsewhere = host_.PathOf("Vendor/Hotel.so");
  testing_support::CreateDirectories(host_.PathOf("Vendor"));
  testing_support::CopyFile(testing_support::BuiltModulePath("bitmap_resources"), elsewhere);
  ScriptedClass hotel = ScriptedClass::Register("Test.Hotel");
  hotel.Reply("GetIntegrationTypeInfo", kHotelInfo).Reply("GetIcons", kResourceIcons);
  bool success = false;
  auto integration = Construct("Test.Hotel", elsewhere, &success);
  EXPECT_TRUE(success);
  EXPECT_EQ(Alerts(), Texts{});
  EXPECT_EQ(integration->GetPath(), elsewhere);
  EXPECT_EQ(SizeOf(integration->GetBitmapHandle(CIntegration::SmallBitmap)), kFourBitResource);

  // The same name without the file there is missing.
  bool missing = true;
  // The proxy is discarded at once because only the flag is of interest. The directory exists and
  // the file does not, so it is the file that is checked.
  Construct("Test.Hotel", host_.PathOf("Vendor/Other.so"), &missing);
  EXPECT_FALSE(missing);
}

// --- Type information -------------------------------------------------------------

TEST_F(ProxyTest, TypeInformationTable) {
  // Fixes the list of serial ports, so the result does not depend on the machine. The sort ignores
  // letter case and compares as text: com1 comes before COM10, which begins with it, and COM10
  // before COM2, because the character 1 precedes 2.
  ScopedEnvironment ports("PORTKIT_SERIAL_PORTS", "COM2,com1,COM10");
  const std::string path = PathOf("Hotel.so");
  const std::string connectionMessage =
      "Integration DLL error: GetIntegrationTypeInfo() did not return a value for the "
      "<ConnectionType> tag or for the <ConnectionList> tag for Integration '" + path + "'";
  // The expected fields also show how far a rejected reply got. Connections are checked first,
  // then the type, then the base name: without a connection the type stays empty although the
  // reply has one, and without a base name the type is already stored.
  struct Case {
    const char* name;
    std::string reply;
    Texts messages;  // empty: success
    Texts connections;
    // When the reply has no display names, the short one takes the base name and the long one the
    // type. With type Hotel and base name H the result is H and Hotel.
    std::string connectionType, type, baseName, shortName, longName;
  };
  // Trimming differs by tag. " serial " is stored as "serial" and a connection type of blanks
  // counts as absent, while " Hotel " keeps its blanks as a type. Empty entries in a connection
  // list are dropped, so A, empty, B becomes A, B.
  const Case cases[] = {
      {"serial in lower case replaces the listed connections by sorted ports",
       "<Type>Hotel</Type><BaseName>H</BaseName><ConnectionType> serial </ConnectionType>"
       "<ConnectionList><Connection>LPT1</Connection></ConnectionList>",
       {}, {"com1", "COM10", "COM2"}, "serial", "Hotel", "H", "H", "Hotel"},
      {"a list without connection type",
       "<ConnectionList><Connection>A</Connection><Connection></Connection>"
       "<Connection>B</Connection></ConnectionList><Type>Hotel</Type><BaseName>H</BaseName>",
       {}, {"A", "B"}, "", "Hotel", "H", "H", "Hotel"},
      {"only empty connections and no connection type",
       "<Type>Hotel</Type><BaseName>H</BaseName>"
       "<ConnectionList><Connection></Connection><Connection></Connection></ConnectionList>",
       {connectionMessage}, {}, "", "", "", "", ""},
      {"a blank connection type and no list",
       "<Type>Hotel</Type><BaseName>H</BaseName><ConnectionType>   </ConnectionType>",
       {connectionMessage}, {}, "", "", "", "", ""},
      {"no type",
       "<BaseName>H</BaseName><ConnectionType>TCP</ConnectionType>",
       {"Integration DLL error: GetIntegrationTypeInfo() did not return a value for the <Type> "
        "tag for Integration '" + path + "'"},
       {}, "TCP", "", "", "", ""},
      {"no base name: the message names the type",
       "<Type>Plate Hotel</Type><ConnectionType>TCP</ConnectionType>",
       {"Integration DLL error: GetIntegrationTypeInfo() did not return a value for the "
        "<BaseName> tag for Integration 'Plate Hotel'"},
       {}, "TCP", "Plate Hotel", "", "", ""},
      {"type and base name are kept untrimmed; blanks inside tags are tolerated",
       "< Type > Hotel </Type><BaseName >H </ BaseName><ConnectionType>TCP</ConnectionType>"
       "<Unknown>x</Unknown>",
       {}, {}, "TCP", " Hotel ", "H ", "H ", " Hotel "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClass hotel = Hotel(std::string("Test.") + c.name, "Hotel.so", c.reply);
    // The opposite of the expected outcome, so that the flag must be written in every row.
    bool success = !c.messages.empty();
    auto integration = Construct(hotel.ProgId(), "Hotel.so", &success);
    EXPECT_EQ(success, c.messages.empty());
    EXPECT_EQ(Alerts(), c.messages);
    // The old entry must be gone afterwards: GetConnectionList replaces the caller's list and does
    // not append to it, also when there are no connections to give.
    CStringArray connections{"stale"};
    integration->GetConnectionList(connections);
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(integration->GetConnectionType(), c.connectionType);
    EXPECT_EQ(integration->GetType(), c.type);
    EXPECT_EQ(integration->GetBaseName(), c.baseName);
    EXPECT_EQ(integration->GetShortDisplayName(), c.shortName);
    EXPECT_EQ(integration->GetLongDisplayName(), c.longName);
  }
}

TEST_F(ProxyTest, DuplicateTypesAndBaseNamesAreRejectedCaseSensitively) {
  ScriptedClass firstClass = Hotel("Test.First", "First.so",
                              "<Type>Plate Hotel</Type><BaseName>Hotel</BaseName>"
                              "<ConnectionType>TCP</ConnectionType>");
  bool success = false;
  auto registered = Construct("Test.First", "First.so", &success);
  ASSERT_TRUE(success);
  // Taken before release() empties the smart pointer. It stays valid because the manager owns the
  // proxy from then on and lives until TearDown.
  CIntegration* first = registered.get();
  CIntegrationManagerTestAccess::Register(registered.release());
  // Asked again, a registered proxy finds itself, which is no duplicate.
  EXPECT_EQ(first->GetTypeInfo(), S_OK);
  EXPECT_EQ(Alerts(), Texts{});

  struct Case {
    std::string reply;
    Texts messages;
  };
  // A match in either the type or the base name is enough for rejection, and the message names the
  // registered file first and the new one second. The last row differs from the registered proxy
  // in letter case alone and is accepted.
  const Case cases[] = {
      {"<Type>Plate Hotel</Type><BaseName>Other</BaseName><ConnectionType>TCP</ConnectionType>",
       {"Integration DLL error: GetIntegrationTypeInfo() returned duplicate <Type> tags from "
        "integration dlls:\n" + PathOf("First.so") + " and\n" + PathOf("Second.so")}},
      {"<Type>Tip Loader</Type><BaseName>Hotel</BaseName><ConnectionType>TCP</ConnectionType>",
       {"Integration DLL error: GetIntegrationTypeInfo() returned duplicate <BaseName> tags from "
        "integration dlls:\n" + PathOf("First.so") + " and\n" + PathOf("Second.so")}},
      {"<Type>plate hotel</Type><BaseName>HOTEL</BaseName><ConnectionType>TCP</ConnectionType>",
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // The class is new for each row while the file stays the same; the copy already there is kept.
    // The proxies of these rows are not registered, so each is compared with the first proxy and
    // not with the previous row.
    ScriptedClass second = Hotel("Test.Second" + std::to_string(++n), "Second.so", c.reply);
    success = !c.messages.empty();
    auto integration = Construct(second.ProgId(), "Second.so", &success);
    EXPECT_EQ(success, c.messages.empty());
    EXPECT_EQ(Alerts(), c.messages);
  }
}

// --- Icons ---------------------------------------------------------------------------

TEST_F(ProxyTest, IconTable) {
  // Files of both sizes are present for the whole table. A row that ends with kNone thus shows
  // that the proxy did not fall back to them.
  WriteIntegrationFile("Hotel_small.bmp", BitmapFile(kSmallFile.width, kSmallFile.height));
  WriteIntegrationFile("Hotel_large.bmp", BitmapFile(kLargeFile.width, kLargeFile.height));
  const std::string path = PathOf("Hotel.so");
  // Expected when one of the two tags is missing. The whole reply is quoted, and the number in the
  // other tag is not used either.
  const auto invalid = [&](const std::string& reply) {
    return "Integration DLL error: GetIcons() returned invalid data:\n('" + reply +
           "')\nfor Integration '" + path + "'";
  };
  // Expected when a tag is present but its text does not begin with a number, which includes an
  // empty tag.
  const auto nonNumeric = [&](const char* tag) {
    return std::string("Integration DLL error: GetIcons() returned invalid (non-numeric) data for "
                       "the <") + tag + "> tag for Integration '" + path + "'";
  };
  const auto failedToLoad = [&](const char* tag) {
    return std::string("Integration DLL error: GetIcons() returned a value for the <") + tag +
           "> tag that failed to load for Integration '" + path + "'";
  };
  struct Case {
    std::string reply;
    HRESULT code;
    Texts messages;
    Size small, large;  // as GetBitmapHandle answers afterwards
  };
  // The number is read from the start of the text, with blanks around it allowed: "101abc" gives
  // 101 and " 102 " gives 102, but "x102" is rejected. Small is handled before Large, whatever
  // their order in the reply, so when both would fail only the small one is reported.
  const Case cases[] = {
      {kResourceIcons, S_OK, {}, kFourBitResource, kTrueColourResource},
      {"<Small>0</Small><Large>0</Large>", S_OK, {}, kSmallFile, kLargeFile},
      {"<Large> 102 </Large><Small>101abc</Small>", S_OK, {}, kFourBitResource,
       kTrueColourResource},
      // A resource number the component file lacks gives no bitmap, even
      // though a bitmap file lies beside it.
      {"<Small>0</Small><Large>999</Large>", S_OK, {failedToLoad("Large")}, kSmallFile, kNone},
      // The large bitmap is not tried after the small one failed.
      {"<Small>998</Small><Large>999</Large>", S_OK, {failedToLoad("Small")}, kNone, kNone},
      // Unusable replies store no number: both bitmaps then come from files.
      {"<Large>102</Large>", S_OK, {invalid("<Large>102</Large>")}, kSmallFile, kLargeFile},
      {"<Small>101</Small>", S_OK, {invalid("<Small>101</Small>")}, kSmallFile, kLargeFile},
      {"<Small></Small><Large>102</Large>", S_OK, {nonNumeric("Small")}, kSmallFile, kLargeFile},
      {"<Small>101</Small><Large>x102</Large>", S_OK, {nonNumeric("Large")}, kSmallFile,
       kLargeFile},
      {kResourceIcons, E_FAIL,
       {"Integration dll error, GetIcons() returned error: 80004005 for integration Plate Hotel."},
       kSmallFile, kLargeFile},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedClass hotel = Hotel("Test.Icons" + std::to_string(++n));
    hotel.Answer("GetIcons", c.code, c.reply);
    bool success = false;
    auto integration = Construct(hotel.ProgId(), "Hotel.so", &success);
    // Icons never make an integration unusable.
    EXPECT_TRUE(success);
    // The alerts are collected before a bitmap is asked for, which shows that the constructor
    // itself loads the icons and reports the failures.
    EXPECT_EQ(Alerts(), c.messages);
    EXPECT_EQ(SizeOf(integration->GetBitmapHandle(CIntegration::SmallBitmap)), c.small);
    EXPECT_EQ(SizeOf(integration->GetBitmapHandle(CIntegration::LargeBitmap)), c.large);
  }
}

// --- Capability questions ------------------------------------------------------------

TEST_F(ProxyTest, CapabilityQuestionsAskEveryTimeAndReadABooleanValue) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  bool success = false;
  auto integration = Construct("Test.Hotel", "Hotel.so", &success);
  ASSERT_TRUE(success);
  const std::string path = PathOf("Hotel.so");

  // Pairs the name of the component's method with the proxy's member function of that name, so
  // both questions run through the same table.
  struct Question {
    const char* method;
    bool (CIntegration::*ask)();
  };
  for (const Question q : {Question{"HasSystemSetupDialog", &CIntegration::HasSystemSetupDialog},
                           Question{"HasSingleDeckLocation", &CIntegration::HasSingleDeckLocation}}) {
    const std::string tag = q.method;
    // The same message serves for a missing tag, an empty one and one holding just white space.
    // The tag carries the method's name, so the text can be built from it.
    const std::string emptyMessage = "Integration DLL error: " + tag +
                                     "() returned a string without the xml tag \"<" + tag +
                                     ">\" \nfor Integration '" + path +
                                     "'. Assuming false was returned.";
    struct Case {
      HRESULT code;
      std::string reply;
      bool answer;
      Texts messages;
    };
    // Here S_FALSE is accepted, unlike in the type query. " YES " and "1" read as true, so blanks
    // and letter case do not count. A failure code outweighs the reply: with E_FAIL the answer is
    // false although the text says true.
    const Case cases[] = {
        {S_OK, "<" + tag + "> YES </" + tag + ">", true, {}},
        {S_FALSE, "<" + tag + ">1</" + tag + ">", true, {}},
        {S_OK, "<" + tag + ">no</" + tag + ">", false, {}},
        {S_OK, "<" + tag + "></" + tag + ">", false, {emptyMessage}},
        {S_OK, "<" + tag + ">\t \n</" + tag + ">", false, {emptyMessage}},
        {S_OK, "<Other>true</Other>", false, {emptyMessage}},
        {E_FAIL, "<" + tag + ">true</" + tag + ">", false,
         {"Integration DLL error: Could not execute " + tag + "() \nfor Integration '" + path +
          "'. Assuming false was returned."}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(tag + " " + c.reply);
      hotel.Answer(q.method, c.code, c.reply);
      hotel.ClearCalls();
      // Asked twice on purpose. A remembered answer would leave one recorded call instead of two,
      // and one alert instead of two.
      EXPECT_EQ((integration.get()->*q.ask)(), c.answer);
      EXPECT_EQ((integration.get()->*q.ask)(), c.answer);
      EXPECT_EQ(hotel.Methods(), (Texts{q.method, q.method}));
      Texts twice = c.messages;
      twice.insert(twice.end(), c.messages.begin(), c.messages.end());
      EXPECT_EQ(Alerts(), twice);
    }
  }
}

TEST_F(ProxyTest, AssemblyChangeComesFromItsOwnCreationAndDecidesSupport) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  // The component says yes from the beginning, so the first false below can only come from the
  // interface that has not been created yet.
  hotel.Reply("HasSingleDeckLocation", "<HasSingleDeckLocation>true</HasSingleDeckLocation>");
  ScriptedClass changer = ScriptedClass::Register("Test.Changer");
  bool success = false;
  auto integration = Construct("Test.Hotel", "Hotel.so", &success);
  ASSERT_TRUE(success);
  hotel.ClearCalls();

  // Without the interface the component is not asked.
  EXPECT_FALSE(integration->SupportsAssemblyChange());
  EXPECT_EQ(hotel.Methods(), Texts{});

  // A failed creation raises an alert and returns false, and the proxy itself stays usable: the
  // same object succeeds with another class below.
  EXPECT_FALSE(integration->CreateAssemblyChangeDeviceInterface("Test.NoChanger", kAssemblyChangeIid));
  EXPECT_EQ(Alerts(), Texts{"CLSIDFromProgId(Test.NoChanger) failed; error in file, " +
                            CIntegrationManager::GetIntegrationGuidFileName() +
                            ", or dll for ProgId Test.NoChanger is not registered (hr=800401f3)."});
  EXPECT_FALSE(integration->SupportsAssemblyChange());

  ASSERT_TRUE(integration->CreateAssemblyChangeDeviceInterface("Test.Changer", kAssemblyChangeIid));
  EXPECT_EQ(changer.Methods(), Texts{"CreateInstance"});
  EXPECT_EQ(changer.Calls()[0].Text(0), kAssemblyChangeIid);
  EXPECT_TRUE(integration->SupportsAssemblyChange());
  // The answer changes while the proxy lives. The empty value counts as false and raises one
  // alert, which shows that the earlier true was not kept.
  hotel.Reply("HasSingleDeckLocation", "<HasSingleDeckLocation></HasSingleDeckLocation>");
  EXPECT_FALSE(integration->SupportsAssemblyChange());
  EXPECT_EQ(Alerts().size(), 1u);
  // The integration interface answers the question, on every call.
  EXPECT_EQ(hotel.Methods(), (Texts{"HasSingleDeckLocation", "HasSingleDeckLocation"}));
  EXPECT_EQ(changer.Methods(), Texts{"CreateInstance"});
}

TEST_F(ProxyTest, EveryOtherInterfaceTheLibraryKnowsIsRefusedBeforeCreation) {
  // The text scanner is a real component with a layout of its own: called
  // through the integration interface's slots it would be handed other
  // arguments. No known identifier other than the wanted one reaches it.
  InstallComponentFile("Scanner.so");
  // An ordinary proxy, needed to try the second way in: the identifiers below go through the
  // constructor and through CreateAssemblyChangeDeviceInterface.
  ScriptedClass hotel = Hotel("Test.Hotel");
  bool success = false;
  auto proxy = Construct("Test.Hotel", "Hotel.so", &success);
  ASSERT_TRUE(success);
  boxes_.Clear();
  // The text expected for a refused identifier, the same from both entry points. It quotes the
  // identifier as the caller wrote it, which matters for the lower-case variant at the end.
  const auto refused = [&](const std::string& iid) {
    return "CoCreateInstance failed for CLSID: Tarsk.Parse, IID: " + iid + "; error in file, " +
           CIntegrationManager::GetIntegrationGuidFileName() +
           ", dll for ProgId Tarsk.Parse is not registered, or not installed in GAC "
           "(hr=80004002).";
  };
  // The list includes the scanner's own interface and IUnknown, which any COM object answers. A
  // plain request to the component would succeed for those, so the refusal has to be made by the
  // caller's side.
  const IID common[] = {IUnknown::kIid, IDispatch::kIid, IClassFactory::kIid, ITextScanner::kIid};
  for (const IID& known : common) {
    const std::string iid = platform::com::FormatGuid(known);
    SCOPED_TRACE(iid);
    success = true;
    auto integration = Construct("Tarsk.Parse", "Scanner.so", &success, iid);
    EXPECT_FALSE(success);
    EXPECT_EQ(Alerts(), Texts{refused(iid)});
    EXPECT_FALSE(proxy->CreateAssemblyChangeDeviceInterface("Tarsk.Parse", iid));
    EXPECT_EQ(Alerts(), Texts{refused(iid)});
  }
  // Letter case does not matter to an identifier.
  std::string lower = platform::com::FormatGuid(ITextScanner::kIid);
  // The cast to unsigned char is required by std::tolower, whose behaviour is undefined for
  // negative values other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  success = true;
  Construct("Tarsk.Parse", "Scanner.so", &success, lower);
  EXPECT_FALSE(success);
  EXPECT_EQ(Alerts(), Texts{refused(lower)});
  // The refused attempts left the proxy as it was: no assembly change interface is held, and its
  // own component has been asked nothing since construction.
  EXPECT_FALSE(proxy->SupportsAssemblyChange());
  EXPECT_EQ(hotel.Methods(), (Texts{"CreateInstance", "GetIntegrationTypeInfo", "GetIcons"}));
}

TEST_F(ProxyTest, DestructionReleasesEachHeldInterface) {
  ScriptedClass hotel = Hotel("Test.Hotel");
  ScriptedClass changer = ScriptedClass::Register("Test.Changer");
  bool success = false;
  auto plain = Construct("Test.Hotel", "Hotel.so", &success);
  ASSERT_TRUE(success);
  plain.reset();
  // The record still holds the calls made during construction, so the last entry is examined and
  // not the whole list.
  EXPECT_EQ(hotel.Methods().back(), "Destroyed");

  auto both = Construct("Test.Hotel", "Hotel.so", &success);
  ASSERT_TRUE(both->CreateAssemblyChangeDeviceInterface("Test.Changer", kAssemblyChangeIid));
  // With both records emptied, the lists below contain nothing but what the destruction caused. A
  // reference that was not released would leave its list empty.
  hotel.ClearCalls();
  changer.ClearCalls();
  both.reset();
  EXPECT_EQ(hotel.Methods(), Texts{"Destroyed"});
  EXPECT_EQ(changer.Methods(), Texts{"Destroyed"});

  // A proxy that never created its component releases nothing.
  hotel.ClearCalls();
  Construct("Test.Hotel", "Absent.so", &success).reset();
  EXPECT_EQ(hotel.Methods(), Texts{});
}

// --- The component's binary layout and the call helper ------------------------------

// Calls slot `slot` of the interface at `object` as a function of the given
// parameter types, the way a caller that knows only the layout does.
template <typename... Params>
HRESULT CallSlot(void* object, int slot, Params... params) {
  using Function = HRESULT(COM_CALL*)(void*, Params...);
  // A COM object begins with a pointer to its table of functions, and slots count from 0. IUnknown
  // takes 0 to 2 and IDispatch 3 to 6, so an interface derived from IDispatch has its first own
  // method in slot 7.
  void** vtable = *static_cast<void***>(object);
  // The signature is deduced from the arguments, so each must have exactly the type the method
  // declares. Callers pass raw BSTR values and pointers; a wrapper object would be deduced as such
  // and passed in the wrong form.
  return reinterpret_cast<Function>(vtable[slot])(object, params...);
}

// Adds direct access to the scripted component, without a proxy in between, on top of the same
// host and scripts.
class ComponentTest : public ProxyTest {
 protected:
  template <typename Interface>
  platform::com::ComPtr<Interface> Create(const ScriptedClass& c) {
    platform::com::ComPtr<Interface> object;
    EXPECT_EQ(::CoCreateInstance(c.Clsid(), nullptr, CLSCTX_INPROC_SERVER, Interface::kIid,
                                 object.OutVoid()),
              S_OK);
    // Removes the record of the creation, so that a test's own first call is entry 0. The record
    // belongs to the class and not to the object: creating a second object clears what was
    // recorded through the first.
    c.ClearCalls();
    return object;
  }
};

TEST_F(ComponentTest, SlotsOfBothInterfacesAreInContractOrder) {
  ScriptedClass c = ScriptedClass::Register("Test.Slots");
  auto integration = Create<IIntegration>(c);
  auto changer = Create<IAssemblyChange>(c);
  ASSERT_TRUE(integration && changer);
  // Four different texts, so that exchanged or dropped arguments show up in the record and not
  // just a wrong method.
  platform::com::Bstr a(u"a"), b(u"b"), d(u"d"), e(u"e");
  platform::com::Bstr out;
  // Passed by address to GetErrorResponseOptions, which records the value it finds there. The 7
  // returns as the text "7" in the expected arguments.
  std::int32_t number = 7;
  void* i = integration.Get();
  void* x = changer.Get();
  // Every call records the method name and its text arguments.
  CallSlot(i, 7, out.out());
  CallSlot(i, 8, out.out());
  CallSlot(i, 9, a.get(), b.get(), out.out());
  CallSlot(i, 10, a.get(), out.out());
  CallSlot(i, 11, a.get(), out.out());
  CallSlot(i, 12, a.get(), b.get(), d.get());
  CallSlot(i, 13, a.get(), b.get(), out.out());
  CallSlot(i, 14, a.get(), b.get(), d.get(), e.get());
  CallSlot(i, 15, a.get());
  CallSlot(i, 16, a.get(), b.get(), d.get());
  CallSlot(i, 17, a.get(), out.out());
  CallSlot(i, 18, a.get(), b.get(), out.out());
  CallSlot(i, 19, out.out());
  CallSlot(i, 20, out.out());
  CallSlot(i, 21, a.get(), out.out());
  CallSlot(i, 22, a.get(), &number);
  // The second interface numbers its own methods from 7 again, since its table starts with the
  // same seven base entries.
  CallSlot(x, 7, a.get(), out.out());
  CallSlot(x, 8, a.get(), out.out());
  CallSlot(x, 9, a.get(), b.get());
  CallSlot(x, 10, a.get(), b.get());
  CallSlot(x, 11, a.get(), b.get(), out.out());
  CallSlot(x, 12, a.get(), b.get());
  CallSlot(x, 13, a.get(), out.out());
  CallSlot(x, 14, a.get(), b.get(), out.out());
  CallSlot(x, 15, a.get(), b.get());
  CallSlot(x, 16, a.get(), b.get());
  CallSlot(x, 17, a.get(), b.get(), out.out());
  CallSlot(x, 18, a.get(), b.get());

  struct Expected {
    const char* method;
    Texts arguments;
  };
  // Must stay in the order of the calls above: sixteen for slots 7 to 22 of the first interface,
  // then twelve for slots 7 to 18 of the second. Output texts are not recorded, so a method with
  // nothing but an output has an empty list.
  const Expected expected[] = {
      {"GetIntegrationTypeInfo", {}}, {"GetIcons", {}}, {"EditSystemSetup", {"a", "b"}},
      {"GetFunctionList", {"a"}}, {"GetActiveXControl", {"a"}},
      {"SetControlData", {"a", "b", "d"}}, {"GetControlData", {"a", "b"}},
      {"Startup", {"a", "b", "d", "e"}}, {"Shutdown", {"a"}}, {"RunCommand", {"a", "b", "d"}},
      {"GetLastError", {"a"}}, {"IsControlDataValid", {"a", "b"}}, {"HasSystemSetupDialog", {}},
      {"HasSingleDeckLocation", {}}, {"GetErrorAction", {"a"}},
      {"GetErrorResponseOptions", {"a", "7"}},
      {"GetLoadCommandList", {"a"}}, {"GetUnloadCommandList", {"a"}},
      {"LoadFromDevice", {"a", "b"}}, {"UnloadToDevice", {"a", "b"}}, {"IsEmpty", {"a", "b"}},
      {"SetNotEmpty", {"a", "b"}}, {"HasBarcodeReader", {"a"}}, {"GetBarcode", {"a", "b"}},
      {"EnableBarcode", {"a", "b"}}, {"PrepareToUnload", {"a", "b"}}, {"IsFull", {"a", "b"}},
      {"SetEmpty", {"a", "b"}},
  };
  const std::vector<Call> calls = c.Calls();
  // Stops the test on a mismatch, because the loop below indexes the expected table with the
  // number of recorded calls.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].method, expected[k].method) << "call " << k;
    Texts arguments;
    for (std::size_t n = 0; n < calls[k].arguments.size(); ++n) arguments.push_back(calls[k].Text(n));
    EXPECT_EQ(arguments, expected[k].arguments) << expected[k].method;
  }
}

TEST_F(ComponentTest, ScriptedAnswersReachTheCallerExactlyAndChangeOnALiveObject) {
  ScriptedClass c = ScriptedClass::Register("Test.Answers");
  auto component = Create<IIntegration>(c);
  ASSERT_TRUE(component);
  platform::com::Bstr out;

  // The default reply is an empty BSTR, a null reply is null.
  EXPECT_EQ(component->GetIcons(out.out()), S_OK);
  // Both forms have length 0, so the length alone cannot tell an empty string from a null one.
  EXPECT_FALSE(out.IsNull());
  EXPECT_EQ(out.Length(), 0u);
  c.NullReply("GetIcons").Result("GetIcons", E_FAIL);
  EXPECT_EQ(component->GetIcons(out.out()), E_FAIL);
  EXPECT_TRUE(out.IsNull());

  // Unpaired surrogates and line breaks arrive unit by unit.
  const std::u16string units = u"<a>\xD800 \xDC00\r\n\\u</a>";
  c.ReplyUnits("GetLastError", units);
  component->GetLastError(nullptr, out.out());
  EXPECT_EQ(std::u16string(out.View()), units);
  // Lengthens the reply scripted before: the 100000 units start with the earlier text and are
  // filled up with x.
  c.ReplyLength("GetLastError", 100000);
  component->GetLastError(nullptr, out.out());
  EXPECT_EQ(out.Length(), 100000u);
  EXPECT_EQ(out.View().substr(0, units.size()), units);
  EXPECT_EQ(out.View().back(), u'x');

  c.Number("GetErrorResponseOptions", -5);
  std::int32_t options = 0;
  EXPECT_EQ(component->GetErrorResponseOptions(nullptr, &options), S_OK);
  EXPECT_EQ(options, -5);

  c.Throw("Shutdown", "scripted failure");
  // Called directly, the exception reaches the caller. Containing it is the task of CallComponent,
  // which is tested separately below.
  EXPECT_THROW(component->Shutdown(nullptr), std::runtime_error);

  // A null text argument is recorded apart from an empty one.
  platform::com::Bstr empty(u"");
  component->RunCommand(empty.get(), nullptr, empty.get());
  const Call run = c.CallsOf("RunCommand").at(0);
  EXPECT_FALSE(run.IsNull(0));
  EXPECT_TRUE(run.IsNull(1));
  EXPECT_FALSE(run.IsNull(2));
  EXPECT_EQ(c.CallsOf("ScriptError").size(), 0u);
}

// A component whose one method takes as long as the test says.
class SlowComponent {
 public:
  // Its signature with a single text argument lets CallComponent take it like a method of the real
  // interfaces. The class is unknown to MethodName, hence the name UnknownMethod in the report.
  virtual HRESULT COM_CALL Work(BSTR /*instanceName*/) noexcept {
    std::this_thread::sleep_for(duration);
    return S_OK;
  }
  std::chrono::milliseconds duration{0};
};

TEST(ComponentCallWatch, ACallThatDoesNotReturnIsToldOnceWithItsMethodAndDevice) {
  using integration::component_call_detail::MethodName;
  // The name is found from the member pointer itself, for methods of both interfaces. A pointer it
  // does not know gives a fixed text instead of null.
  EXPECT_STREQ(MethodName(&IIntegration::Startup), "Startup");
  EXPECT_STREQ(MethodName(&IIntegration::GetLastError), "GetLastError");
  EXPECT_STREQ(MethodName(&IAssemblyChange::GetBarcode), "GetBarcode");
  EXPECT_STREQ(MethodName(&IAssemblyChange::SetEmpty), "SetEmpty");
  EXPECT_STREQ(MethodName(&SlowComponent::Work), "UnknownMethod");

  std::vector<std::string> lines;
  // The component sleeps while the report falls due, so the handler may run on another thread than
  // the test. The mutex guards the list against that.
  std::mutex mutex;
  // The handler captures the local list and mutex by reference. The previous handler must be put
  // back before they go out of scope, which the last line of the test does.
  const platform::debug::DebugOutputHandler previous =
      platform::debug::SetDebugOutputHandler([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
      });
  MessageBoxCapture boxes;
  SlowComponent component;
  struct Case {
    const char* reportSeconds;
    int callMilliseconds;
    bool told;
  };
  // With a limit of 0.1 s a call of 600 ms is reported and an immediate one is not. A limit of 0
  // or a text that is not a number gives no report for a call of 300 ms, so neither is taken as an
  // immediate deadline.
  for (const Case& c : {Case{"0.1", 0, false}, Case{"0.1", 600, true}, Case{"0", 300, false},
                        Case{"not a number", 300, false}}) {
    SCOPED_TRACE(c.reportSeconds + std::string(" ") + std::to_string(c.callMilliseconds));
    // Changed in each round and effective at once, so the limit must not be read a single time and
    // remembered.
    const ScopedEnvironment limit("INTEGRATIONS_CALL_REPORT_SECONDS", c.reportSeconds);
    component.duration = std::chrono::milliseconds(c.callMilliseconds);
    boxes.Clear();
    {
      // The inner block releases the lock before the component is called. Held any longer, it
      // would block a handler that runs during the call.
      std::lock_guard<std::mutex> lock(mutex);
      lines.clear();
    }
    // The report does not disturb the call: the caller still waits for the component and receives
    // its result.
    EXPECT_EQ(integration::CallComponent(&component, &SlowComponent::Work, std::string("Hotel_1")),
              S_OK);
    const std::string told =
        "Integration dll call UnknownMethod() for device Hotel_1 has not returned after 0.1 s.";
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines, c.told ? std::vector<std::string>{told} : std::vector<std::string>{});
    // The report goes to the debug output and to a message box, once each, although the call lasts
    // six times the limit.
    EXPECT_EQ(boxes.Texts(), c.told ? std::vector<std::string>{told} : std::vector<std::string>{});
  }
  platform::debug::SetDebugOutputHandler(previous);
}

TEST_F(ComponentTest, CallHelperConvertsTextsContainsExceptionsAndResetsOuts) {
  using integration::CallComponent;
  using integration::NumberOut;
  using integration::ReplyOut;
  ScriptedClass c = ScriptedClass::Register("Test.Helper");
  auto component = Create<IIntegration>(c);
  ASSERT_TRUE(component);
  // The old text is set again before several calls, so that an empty result proves the helper
  // cleared it and did not merely leave it alone.
  std::string reply = "old";

  // Texts go as UTF-16, a null pointer as a null BSTR; the reply comes back
  // as 8-bit text with an unpaired surrogate replaced.
  c.Answer("IsControlDataValid", 3, "<Valid>yes</Valid>");
  // The 3 is an ordinary success code and must come through unchanged; the helper does not reduce
  // results to S_OK or failure.
  EXPECT_EQ(
      CallComponent(component.Get(), &IIntegration::IsControlDataValid, std::string("Hotel_1"),
                    testing_support::EightBit(u"Gr\u00FC\u00DFe"), ReplyOut(reply)),
      3);
  EXPECT_EQ(reply, "<Valid>yes</Valid>");
  const Call valid = c.CallsOf("IsControlDataValid").at(0);
  // The 8-bit text with two non-ASCII letters arrives as the UTF-16 units it was made from, so the
  // conversion follows the code page and does not widen byte by byte.
  EXPECT_EQ(valid.arguments.at(1), std::optional<std::u16string>(u"Gr\u00FC\u00DFe"));
  // An empty std::string becomes an empty BSTR that is not null, while a null character pointer
  // becomes a null BSTR. The cast gives the null a type from which the template can deduce.
  EXPECT_EQ(CallComponent(component.Get(), &IIntegration::RunCommand, std::string(),
                          static_cast<const char*>(nullptr), "go"),
            S_OK);
  const Call run = c.CallsOf("RunCommand").at(0);
  EXPECT_FALSE(run.IsNull(0));
  EXPECT_TRUE(run.IsNull(1));
  EXPECT_EQ(run.Text(2), "go");

  // The literal is split because a hexadecimal escape takes in all the hex digits that follow:
  // written together, the b would become part of the number.
  c.ReplyUnits("GetLastError", u"a\xDC00" "b").Result("GetLastError", E_FAIL);
  EXPECT_EQ(CallComponent(component.Get(), &IIntegration::GetLastError, std::string(),
                          ReplyOut(reply)),
            E_FAIL);
  // (U+FFFD is "?" in a code page that lacks it.)
  EXPECT_EQ(reply, testing_support::EightBit(u"a\uFFFDb"))
      << "a reply is handed back with a failure code too";

  c.NullReply("GetIcons");
  reply = "old";
  // A null reply is no error. It becomes an empty string, and the component's S_OK is returned.
  EXPECT_EQ(CallComponent(component.Get(), &IIntegration::GetIcons, ReplyOut(reply)), S_OK);
  EXPECT_EQ(reply, "");

  c.Throw("GetActiveXControl", "boom");
  reply = "old";
  // The exception ends in the helper and is turned into E_UNEXPECTED, so callers handle it like
  // any other failure code.
  EXPECT_EQ(CallComponent(component.Get(), &IIntegration::GetActiveXControl, std::string("H"),
                          ReplyOut(reply)),
            E_UNEXPECTED);
  EXPECT_EQ(reply, "");

  // The number is preset to 0 and read back as the component left it.
  std::int32_t options = 9;
  EXPECT_EQ(CallComponent(component.Get(), &IIntegration::GetErrorResponseOptions,
                          std::string("H"), NumberOut(options)),
            S_OK);
  EXPECT_EQ(options, 0);
  // The component found 0 and not the caller's 9, so a method that leaves the number untouched
  // yields 0 instead of an old value.
  EXPECT_EQ(c.CallsOf("GetErrorResponseOptions").at(0).Text(1), "0");
  c.Number("GetErrorResponseOptions", 12);
  CallComponent(component.Get(), &IIntegration::GetErrorResponseOptions, std::string("H"),
                NumberOut(options));
  EXPECT_EQ(options, 12);

  // No component: nothing is called and the outs are reset.
  reply = "old";
  // A typed null, so that the interface can still be deduced. The helper answers E_POINTER instead
  // of calling through it.
  IAssemblyChange* none = nullptr;
  EXPECT_EQ(CallComponent(none, &IAssemblyChange::GetBarcode, std::string("H"), std::string("1"),
                          ReplyOut(reply)),
            E_POINTER);
  EXPECT_EQ(reply, "");
}

TEST_F(ComponentTest, ModuleDescribesTheScriptedCatalogueEntries) {
  std::string error;
  // The cast is unchecked: the export's real signature has to agree with this function type, since
  // the lookup by name says nothing about it.
  const auto describe = reinterpret_cast<DescribeIntegrationCatalogueFunction>(
      platform::com::FindModuleExport(scriptable::ModulePath(), INTEGRATION_CATALOGUE_FUNCTION,
                                      &error));
  ASSERT_NE(describe, nullptr) << error;
  using Entries = std::vector<Texts>;
  // The callback crosses a C interface, so it can capture nothing; the list travels through the
  // context pointer. The texts are copied into strings within the callback, so nothing relies on
  // the entry afterwards.
  const auto collect = [describe](Entries* entries) {
    return describe(
        [](void* context, const IntegrationCatalogueEntry* e) {
          // Writes a null pointer as "(null)", which keeps it distinct from an empty text in the
          // comparison.
          const auto text = [](const char* t) { return std::string(t ? t : "(null)"); };
          static_cast<Entries*>(context)->push_back(
              {text(e->progId), text(e->iid), text(e->assemblyChangeProgId),
               text(e->assemblyChangeIid), std::to_string(e->preErrorActionSupported),
               std::to_string(e->postErrorActionSupported),
               std::to_string(e->getErrorResponseOptionsSupported)});
        },
        entries);
  };
  Entries entries;
  EXPECT_EQ(collect(&entries), 0) << "no catalogue script, no entries";

  // The second name contains an ampersand, quotes, angle brackets and a tab, characters that could
  // be damaged on the way through a script. Each flag is set differently from its neighbour, so
  // exchanged fields would be noticed.
  scriptable::DescribeCatalogue(
      {{"Test.Hotel", kIntegrationIid, "", "", true, false, true},
       {"Test.R&D \"<Loader>\"\t1", kIntegrationIid, "Test.Changer", kAssemblyChangeIid, false,
        true, false}});
  // The function returns the number of entries it delivered. Empty assembly change texts in the
  // script arrive as null pointers, as the first entry shows.
  EXPECT_EQ(collect(&entries), 2);
  EXPECT_EQ(entries, (Entries{{"Test.Hotel", kIntegrationIid, "(null)", "(null)", "1", "0", "1"},
                              {"Test.R&D \"<Loader>\"\t1", kIntegrationIid, "Test.Changer",
                               kAssemblyChangeIid, "0", "1", "0"}}));
}

}  // namespace
