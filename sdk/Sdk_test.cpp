// The SDK seen from the library's side: a component class driven through its
// COM interfaces (bookkeeping, defaults, the setup-edit convention, the
// reply builders), the module functions the macro exports, setup texts, and
// bitmaps read back by the library's own bitmap readers.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/BitmapSources.h"
#include "platform/com/Bstr.h"
#include "platform/gdi/Bitmap.h"
#include "sdk/Bitmap.h"
#include "sdk/Component.h"
#include "sdk/Module.h"
#include "sdk/Reply.h"
#include "sdk/Setup.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace sdk = integrations::sdk;
using platform::com::Bstr;

// The devices' state files go to a directory of this run's own.
class StateDirectory final : public ::testing::Environment {
 public:
  void SetUp() override {
    host_.emplace();
    state_.emplace("INTEGRATION_STATE_DIRECTORY", host_->PathOf("state"));
  }
  void TearDown() override {
    state_.reset();
    host_.reset();
  }

 private:
  std::optional<testing_support::TestHost> host_;
  std::optional<testing_support::ScopedEnvironment> state_;
};
[[maybe_unused]] ::testing::Environment* const kStateDirectory =
    ::testing::AddGlobalTestEnvironment(new StateDirectory());

// The three identifiers differ only in their first field, so a factory lookup has to compare the
// whole value to tell them apart.
constexpr CLSID kPumpClsid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kLoaderClsid = {0x11111112, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kLoaderChangeClsid = {0x11111113, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Component keeps one of these for each device and hands it to the hooks as device.state.
struct PumpState {
  int starts = 0;
};

// A component without assembly change whose hooks fail on request.
class Pump final : public sdk::Component<Pump, PumpState> {
 public:
  // The assembly change fields stay empty, which the module templates take as having none, and
  // errorResponseOptions stays unset, so the catalogue test expects 0 for this class.
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Test.Pump";
    info.clsid = kPumpClsid;
    info.postErrorAction = true;
    return info;
  }
  // The ampersand shows where escaping happens: XML replies carry it as an entity, error texts
  // carry it as it stands. The empty fields check that their tags are left out of the reply.
  sdk::TypeInfo OnTypeInfo() override { return {"Pump & Co", "Pump", "", "", "Serial", {}}; }
  // The order here is the order of the elements in a produced setup, and the second field is the
  // default used when a setup lacks the parameter.
  std::vector<sdk::SetupParameter> OnSetupParameters() override {
    return {{"Speed", "5", sdk::IntegerRange(1, 10)}, {"Mode", "a", sdk::OneOf({"a", "b"})}};
  }
  // Only the component's own function is listed; SetupEdit is added to the reply outside this
  // hook.
  std::vector<std::string> OnFunctionList(Device&) override { return {"Flow"}; }
  // The first startup argument picks the outcome: a full failure, a failure without a text, a
  // standard exception or an allocation failure. Each of these leaves before the counter, so it
  // counts successful starts alone.
  sdk::Result OnStartup(Device& device, const std::string& first, const std::string&,
                        const std::string&) override {
    if (first == "fail") return sdk::Result::Failure(E_FAIL, 2, 6, "the pump is jammed");
    if (first == "silent") return sdk::Result::Failure(E_FAIL, "");
    if (first == "throw") throw std::runtime_error("valve");
    if (first == "memory") throw std::bad_alloc();
    ++device.state.starts;
    return sdk::Result::Success();
  }
  sdk::Result OnGetControlData(Device& device, const std::string& function,
                               std::string* data) override {
    // Names this class does not know go on to the base class's hook, which keeps the common
    // refusal text.
    if (function != "Starts") return Component::OnGetControlData(device, function, data);
    *data = std::to_string(device.state.starts);
    return sdk::Result::Success();
  }
};

// A component with assembly change and bitmap resources.
class Loader final : public sdk::Component<Loader> {
 public:
  // Naming an assembly change class is what gives this component a second CLSID in the module
  // functions and a second ProgID in the catalogue.
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Test.Loader";
    info.clsid = kLoaderClsid;
    info.assemblyChangeProgId = "Test.Loader.AssemblyChange";
    info.assemblyChangeClsid = kLoaderChangeClsid;
    info.errorResponseOptions = true;
    return info;
  }
  // The numbers 7 and 8 are the ones GetIcons reports and BitmapResource looks up. The large
  // picture is 32 by 30, not square, so a swap of width and height would show.
  static sdk::Bitmaps Bitmaps() {
    return {7, sdk::Canvas(16, 16).PackedDib(), 8, sdk::Canvas(32, 30).PackedDib()};
  }
  // The reverse of Pump: display names and a connection list are given and the connection type is
  // empty, so between them the two classes exercise the optional tags both present and absent.
  sdk::TypeInfo OnTypeInfo() override {
    return {"Loader", "Loader", "Short", "Long", "", {"A", "B"}};
  }
  // The angle brackets in the second command check that list items are escaped too.
  sdk::Result OnLoadCommandList(Device&, std::vector<std::string>* commands) override {
    *commands = {"Open", "Load <plate>"};
    return sdk::Result::Success();
  }
};

std::string Text(const Bstr& text) { return text.ToUtf8(); }
// The result owns its text. Used as In("x").get() inside a call, the temporary lives until the
// call's full expression ends, so the pointer must not be stored for later.
Bstr In(const char* text) { return Bstr::FromUtf8(text); }

// An object of `T` as the factory makes it; released at the end of the test.
template <typename T>
class Object {
 public:
  Object() : object_(new T()) {}
  // The object is reference counted, so the test gives up its reference through Release and does
  // not delete it. References obtained through QueryInterface have to be released separately.
  ~Object() { object_->Release(); }
  T* operator->() const { return object_; }
  T* get() const { return object_; }

 private:
  T* object_;
};

// Asks for the pending error of one instance; an empty instance name asks for the module's last
// error. EXPECT is used because ASSERT returns without a value and so cannot stand in a function
// that returns a string.
std::string LastError(IIntegration* component, const char* instance) {
  Bstr text;
  EXPECT_EQ(component->GetLastError(In(instance).get(), text.out()), S_OK);
  return Text(text);
}

// One failure sets three answers at once: Pump's "fail" case carries the text, action 2 and
// options 6, and each is read back through its own method.
TEST(SdkComponentTest, AFailureIsTheDevicesPendingErrorUntilTheNextSuccessfulAction) {
  Object<Pump> pump;
  const Bstr device = In("Pump_1");
  EXPECT_EQ(pump->Startup(device.get(), In("fail").get(), In("COM1").get(), In("").get()), E_FAIL);
  EXPECT_EQ(LastError(pump.get(), "Pump_1"), "the pump is jammed");
  EXPECT_EQ(LastError(pump.get(), ""), "the pump is jammed") << "the module's last error";
  EXPECT_EQ(LastError(pump.get(), "Pump_2"), "") << "another device has no pending error";
  Bstr reply;
  EXPECT_EQ(pump->GetErrorAction(device.get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply), "<Action>2</Action>");
  std::int32_t options = 0;
  EXPECT_EQ(pump->GetErrorResponseOptions(device.get(), &options), S_OK);
  EXPECT_EQ(options, 6);

  // A query keeps the error; a successful action clears it.
  EXPECT_EQ(pump->GetFunctionList(device.get(), reply.out()), S_OK);
  EXPECT_EQ(LastError(pump.get(), "Pump_1"), "the pump is jammed");
  // The first argument is now empty, so the hook succeeds, and that success resets the text to
  // empty and the action to 0.
  EXPECT_EQ(pump->Startup(device.get(), In("").get(), In("COM1").get(), In("").get()), S_OK);
  EXPECT_EQ(LastError(pump.get(), "Pump_1"), "");
  EXPECT_EQ(pump->GetErrorAction(device.get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply), "<Action>0</Action>");
}

// The cases share one object and one device, so each text must also replace the one left by the
// case before it.
TEST(SdkComponentTest, ExceptionsAndSilentFailuresBecomeResultCodesWithATextForTheOperator) {
  Object<Pump> pump;
  struct Case {
    const char* first;
    HRESULT code;
    const char* text;
  };
  // An exception's message is kept after the prefix "internal error: ". For a failure without a
  // text, one is made from the result code, E_FAIL being 80004005 in hexadecimal.
  for (const Case& c : {Case{"throw", E_UNEXPECTED, "internal error: valve"},
                        Case{"memory", E_OUTOFMEMORY, "out of memory"},
                        Case{"silent", E_FAIL, "the operation failed (hr=80004005)"}}) {
    EXPECT_EQ(pump->Startup(In("Pump_1").get(), In(c.first).get(), In("").get(), In("").get()),
              c.code)
        << c.first;
    EXPECT_EQ(LastError(pump.get(), "Pump_1"), c.text);
  }
  // A failed method leaves its text out null.
  Bstr data = In("left over");
  // The text starts filled, so a null afterwards is not merely its initial state.
  EXPECT_EQ(pump->GetControlData(In("Pump_1").get(), In("Nothing").get(), data.out()),
            E_INVALIDARG);
  EXPECT_TRUE(data.IsNull());
  // The refusal lists the same names in the same order as GetFunctionList, including SetupEdit.
  EXPECT_EQ(LastError(pump.get(), "Pump_1"),
            "Pump & Co has no control data function 'Nothing'; its functions are: Flow, "
            "SetupEdit");
}

TEST(SdkComponentTest, RepliesAreBuiltWithEveryTagTheLibraryReads) {
  Object<Pump> pump;
  Object<Loader> loader;
  Bstr reply;
  struct Case {
    IIntegration* component;
    // These methods take nothing but the reply, so one pointer type covers them. The calling
    // convention is part of that type and must be repeated here.
    HRESULT (COM_CALL IIntegration::*method)(BSTR*);
    const char* expected;
  };
  for (const Case& c : {
           Case{pump.get(), &IIntegration::GetIntegrationTypeInfo,
                "<Type>Pump &amp; Co</Type><BaseName>Pump</BaseName>"
                "<ConnectionType>Serial</ConnectionType>"},
           Case{loader.get(), &IIntegration::GetIntegrationTypeInfo,
                "<Type>Loader</Type><BaseName>Loader</BaseName><ShortDisplayName>Short"
                "</ShortDisplayName><LongDisplayName>Long</LongDisplayName><ConnectionList>"
                "<Connection>A</Connection><Connection>B</Connection></ConnectionList>"},
           Case{pump.get(), &IIntegration::GetIcons, "<Small>0</Small><Large>0</Large>"},
           Case{loader.get(), &IIntegration::GetIcons, "<Small>7</Small><Large>8</Large>"},
           Case{pump.get(), &IIntegration::HasSystemSetupDialog,
                "<HasSystemSetupDialog>false</HasSystemSetupDialog>"},
           Case{pump.get(), &IIntegration::HasSingleDeckLocation,
                "<HasSingleDeckLocation>false</HasSingleDeckLocation>"},
           Case{loader.get(), &IIntegration::HasSingleDeckLocation,
                "<HasSingleDeckLocation>true</HasSingleDeckLocation>"},
       }) {
    // The pointer names an interface method, but the call is virtual, so it runs the
    // implementation of the component in the case.
    EXPECT_EQ((c.component->*c.method)(reply.out()), S_OK);
    EXPECT_EQ(Text(reply), c.expected);
  }
  const Bstr device = In("Pump_1");
  EXPECT_EQ(pump->GetFunctionList(device.get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply),
            "<FunctionList><Function>Flow</Function><Function>SetupEdit</Function></FunctionList>");
  // This reply and the next come from defaults, as Pump overrides no hook for a control or for
  // checking control data.
  EXPECT_EQ(pump->GetActiveXControl(device.get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply), "<ControlName>None</ControlName>");
  EXPECT_EQ(pump->IsControlDataValid(device.get(), In("x").get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply), "<Valid>true</Valid>");
  // A null command text reaches the hook as no command.
  EXPECT_EQ(pump->RunCommand(device.get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(LastError(pump.get(), "Pump_1"),
            "RunCommand for 'Pump_1' failed: no command was given");
}

// Walks an edit through its whole life: refused or queued by SetControlData, read back by
// GetControlData, applied and cleared by EditSystemSetup.
TEST(SdkComponentTest, SetupEditsAreCheckedQueuedAndAppliedByTheNextEdit) {
  Object<Pump> pump;
  const Bstr device = In("Pump_1");
  const Bstr setupEdit = In("SetupEdit");
  struct Refused {
    const char* edit;
    const char* why;
  };
  // The refusals cover an unknown key, a value outside its validator's range and a text without an
  // equals sign. None may enter the queue, which the read back further down confirms by showing
  // just the two accepted edits.
  for (const Refused& r :
       {Refused{"Colour=red",
                "Pump & Co has no setup parameter 'Colour'; its parameters are: Speed, Mode"},
        Refused{"Speed=11",
                "setup parameter Speed of Pump & Co: '11' is not a whole number from "
                "1 to 10"},
        Refused{"Speed", "setup edit 'Speed': a setup edit has the form KEY=VALUE"}}) {
    EXPECT_EQ(pump->SetControlData(device.get(), setupEdit.get(), In(r.edit).get()), E_INVALIDARG);
    EXPECT_EQ(LastError(pump.get(), "Pump_1"), r.why);
  }
  // Spaces around key and value are dropped and the key matches in any case; the queue then holds
  // the declared spelling, so " speed = 7 " reads back as Speed=7.
  EXPECT_EQ(pump->SetControlData(device.get(), setupEdit.get(), In(" speed = 7 ").get()), S_OK);
  EXPECT_EQ(pump->SetControlData(device.get(), setupEdit.get(), In("Mode=b").get()), S_OK);
  Bstr text;
  EXPECT_EQ(pump->GetControlData(device.get(), setupEdit.get(), text.out()), S_OK);
  EXPECT_EQ(Text(text), "Speed=7\nMode=b");

  // Applied to the host's setup, missing parameters joining with defaults.
  EXPECT_EQ(pump->EditSystemSetup(
                device.get(), In("<SystemData><Speed>2</Speed></SystemData>").get(), text.out()),
            S_OK);
  EXPECT_EQ(Text(text), "<SystemData><Speed>7</Speed><Mode>b</Mode></SystemData>");
  // The queue is empty now: the next edit answers the setup it is given,
  // or, given none, the one it produced last.
  EXPECT_EQ(pump->EditSystemSetup(device.get(), In("").get(), text.out()), S_OK);
  EXPECT_EQ(Text(text), "<SystemData><Speed>7</Speed><Mode>b</Mode></SystemData>");
  // This device has no queued edit and no earlier setup, so it gets the defaults 5 and a. Queue
  // and last setup are thus kept for each device.
  EXPECT_EQ(pump->EditSystemSetup(In("Pump_2").get(), In("").get(), text.out()), S_OK);
  EXPECT_EQ(Text(text), "<SystemData><Speed>5</Speed><Mode>a</Mode></SystemData>");
  // Edits cannot be applied to a setup that is not flat.
  EXPECT_EQ(pump->SetControlData(device.get(), setupEdit.get(), In("Speed=3").get()), S_OK);
  EXPECT_EQ(pump->EditSystemSetup(device.get(), In("<SystemData><a><b/></a></SystemData>").get(),
                                  text.out()),
            E_INVALIDARG);
  EXPECT_TRUE(text.IsNull());
}

TEST(SdkComponentTest, AssemblyChangeIsAnsweredOnlyByClassesThatHaveIt) {
  Object<Pump> pump;
  Object<Loader> loader;
  void* place = nullptr;
  EXPECT_EQ(pump->QueryInterface(IAssemblyChange::kIid, &place), E_NOINTERFACE);
  EXPECT_EQ(place, nullptr);
  // ASSERT, because the pointer is dereferenced right below.
  ASSERT_EQ(loader->QueryInterface(IAssemblyChange::kIid, &place), S_OK);
  // The cast from void is valid only because QueryInterface was asked for exactly this interface;
  // the pointer must be cast to the type whose identifier was requested.
  auto* change = static_cast<IAssemblyChange*>(place);
  const Bstr device = In("Loader_1");
  Bstr reply;
  EXPECT_EQ(change->GetLoadCommandList(device.get(), reply.out()), S_OK);
  EXPECT_EQ(
      Text(reply),
      "<CommandList><Command>Open</Command><Command>Load &lt;plate&gt;</Command></CommandList>");
  EXPECT_EQ(change->HasBarcodeReader(device.get(), reply.out()), S_OK);
  EXPECT_EQ(Text(reply), "<HasBarcodeReader>false</HasBarcodeReader>");
  // Loader does not override this operation, so it fails with E_NOTIMPL. The failure is raised on
  // the assembly change interface but read through IIntegration.
  EXPECT_EQ(change->LoadFromDevice(device.get(), In("A1").get()), E_NOTIMPL);
  // The pending error is the device's, whichever object of the class is asked.
  Object<Loader> other;
  EXPECT_EQ(LastError(other.get(), "Loader_1"), "LoadFromDevice is not supported by 'Loader_1'");
  // Gives back the reference QueryInterface added; the holder releases only its own.
  change->Release();
}

// The catalogue callback's copy of each entry.
struct Described {
  // These are owned strings because the entry's pointers are not guaranteed to last beyond the
  // callback.
  std::vector<std::string> progIds, assemblyChangeProgIds;
  std::vector<std::int32_t> errorResponseOptions;
};
void Collect(void* context, const IntegrationCatalogueEntry* entry) {
  auto* described = static_cast<Described*>(context);
  described->progIds.push_back(entry->progId);
  // The pointer is null for a class without assembly change, and building a string from null is
  // undefined, so a marker stands in for it.
  described->assemblyChangeProgIds.push_back(
      entry->assemblyChangeProgId != nullptr ? entry->assemblyChangeProgId : "(none)");
  described->errorResponseOptions.push_back(entry->getErrorResponseOptionsSupported);
  EXPECT_EQ(entry->size, sizeof(IntegrationCatalogueEntry));
  EXPECT_EQ(std::string(entry->iid), platform::com::FormatGuid(IIntegration::kIid));
}

TEST(SdkModuleTest, TheModuleFunctionsServeEveryListedClass) {
  namespace module = sdk::module;
  Described described;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((module::Describe<Pump, Loader>(&Collect, &described)), 2);
  EXPECT_EQ(described.progIds, (std::vector<std::string>{"Test.Pump", "Test.Loader"}));
  EXPECT_EQ(described.assemblyChangeProgIds,
            (std::vector<std::string>{"(none)", "Test.Loader.AssemblyChange"}));
  EXPECT_EQ(described.errorResponseOptions, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ((module::Describe<Pump, Loader>(nullptr, nullptr)), E_POINTER);

  // Three identifiers for two classes: the last one must also lead to Loader, and the object it
  // creates still answers IIntegration.
  for (const CLSID& clsid : {kPumpClsid, kLoaderClsid, kLoaderChangeClsid}) {
    void* factory = nullptr;
    ASSERT_EQ((module::GetClassObject<Pump, Loader>(clsid, IClassFactory::kIid, &factory)), S_OK);
    void* object = nullptr;
    EXPECT_EQ(
        static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IIntegration::kIid, &object),
        S_OK);
    static_cast<IUnknown*>(object)->Release();
    static_cast<IUnknown*>(factory)->Release();
  }
  // Starting from a non-null value shows that the lookup itself cleared the pointer. The interface
  // identifier serves as a CLSID that no class has.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ((module::GetClassObject<Pump, Loader>(IIntegration::kIid, IClassFactory::kIid, &none)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);

  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  // Number 8 is Loader's large bitmap, so the search must pass over Pump, which has none, and go
  // on to the next class.
  EXPECT_EQ((module::BitmapResource<Pump, Loader>(8, &data, &size)), 1);
  const platform::gdi::BitmapHandle large =
      platform::gdi::Bitmap::CreateFromPackedDib(std::span(data, size));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->Width(), 32);
  EXPECT_EQ(large->Height(), 30);
  // Zero is turned away before any class is asked; 1 and 9 are ordinary numbers that no class
  // uses.
  for (std::int32_t missing : {0, 1, 9}) {
    EXPECT_EQ((module::BitmapResource<Pump, Loader>(missing, &data, &size)), 0) << missing;
  }
}

TEST(SdkSetupTest, FlatSetupTextsAreReadAndWrittenAsKeyValuePairs) {
  struct Case {
    const char* text;
    bool flat;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // The refused texts each break one rule: an attribute, a nested element, a mismatched end tag,
  // an unknown entity, text after the root, another root name and no text at all. A declaration,
  // whitespace between elements and an empty root are accepted.
  const Case cases[] = {
      {"<SystemData><a>1</a><b>x &amp; &lt;y&gt;</b></SystemData>",
       true,
       {{"a", "1"}, {"b", "x & <y>"}}},
      {"<?xml version=\"1.0\"?>\n<SystemData>\n  <a></a>\n</SystemData>\n", true, {{"a", ""}}},
      {"<SystemData/>", true, {}},
      {"<SystemData><a x=\"1\">1</a></SystemData>", false, {}},
      {"<SystemData><a><b>1</b></a></SystemData>", false, {}},
      {"<SystemData><a>1</b></SystemData>", false, {}},
      {"<SystemData><a>&bogus;</a></SystemData>", false, {}},
      {"<SystemData><a>1</a></SystemData>tail", false, {}},
      {"<Other/>", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<sdk::SetupEntry> entries;
    std::string reason;
    EXPECT_EQ(sdk::ParseFlatSetup(c.text, &entries, &reason), c.flat) << c.text;
    // A refusal has to come with a reason, and the entries are not looked at in that case.
    if (!c.flat) {
      EXPECT_FALSE(reason.empty()) << c.text;
      continue;
    }
    // ASSERT, since the loop indexes both lists by the same position.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, c.entries[i].first);
      EXPECT_EQ(entries[i].value, c.entries[i].second);
    }
  }
  const std::string written = sdk::FormatFlatSetup({{"a", "x & \"<y>\""}, {"b", ""}});
  EXPECT_EQ(written, "<SystemData><a>x &amp; &quot;&lt;y&gt;&quot;</a><b></b></SystemData>");
  // The key is found in any case and the value comes back decoded, so writing and reading are a
  // round trip.
  EXPECT_EQ(sdk::SetupValue(written, "A"), "x & \"<y>\"");
  EXPECT_EQ(sdk::SetupValue(written, "c", "none"), "none");
  // A text that cannot be parsed gives the fallback, just as a missing key does, so this call
  // alone does not tell the two apart.
  EXPECT_EQ(sdk::SetupValue("not flat", "a", "none"), "none");
}

TEST(SdkSetupTest, ValidatorsSayWhyAValueIsRefused) {
  struct Case {
    sdk::Validator validate;
    const char* value;
    const char* why;  // empty: valid
  };
  // The accepted values show that surrounding spaces, a plus sign and another letter case are
  // tolerated. "nan" matters because it compares false with both bounds, so a check that only
  // looks for values below or above the range would let it through.
  const Case cases[] = {
      {sdk::IntegerRange(1, 10), " +7 ", ""},
      {sdk::IntegerRange(1, 10), "7.5", "'7.5' is not a whole number from 1 to 10"},
      {sdk::IntegerRange(-5, 5), "-6", "'-6' is not a whole number from -5 to 5"},
      {sdk::NumberRange(4, 40), "22.5", ""},
      {sdk::NumberRange(4, 40), "41", "'41' is not a number from 4 to 40"},
      {sdk::NumberRange(0.5, 2.25), "nan", "'nan' is not a number from 0.5 to 2.25"},
      {sdk::OneOf({"Code128", "Code39"}), " code39 ", ""},
      {sdk::OneOf({"Code128", "Code39"}), "EAN", "'EAN' is not one of Code128, Code39"},
      {sdk::PlainText(4), "", "the value is empty"},
      {sdk::PlainText(4), "abcde", "the value is longer than 4 characters"},
      {sdk::PlainText(4), "a\tb", "the value holds a control character"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.validate(c.value), c.why) << c.value;
}

TEST(SdkBitmapTest, PicturesAreReadBackByTheLibrarysBitmapReaders) {
  testing_support::TestHost host;
  // The picture is wider than it is high, and the colours set below differ in each channel, so
  // swapped axes, flipped rows or exchanged red and blue would all fail the comparison.
  sdk::Canvas canvas(5, 3);
  canvas.Fill(1, 0, 3, 2, {10, 20, 30});
  canvas.Set(4, 2, {200, 100, 50});
  canvas.Fill(-10, -10, 0, 0, {1, 1, 1});  // wholly outside: nothing
  const std::vector<std::uint8_t> dib = canvas.PackedDib();

  // The same picture is read by two routes, as resource bytes without a file header and as a
  // complete file, and both must agree with the canvas pixel by pixel.
  const platform::gdi::BitmapHandle resource = platform::gdi::Bitmap::CreateFromPackedDib(dib);
  ASSERT_TRUE(resource);
  const std::vector<std::uint8_t> file = sdk::BitmapFile(dib);
  std::istringstream stream(std::string(file.begin(), file.end()));
  const platform::gdi::BitmapHandle fromFile = integration_bitmaps::ReadBitmapFile(stream);
  ASSERT_TRUE(fromFile);
  for (const platform::gdi::BitmapHandle& bitmap : {resource, fromFile}) {
    // The size is asserted before the loops, which would otherwise ask for pixels that may not
    // exist.
    ASSERT_EQ(bitmap->Width(), 5);
    ASSERT_EQ(bitmap->Height(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        const sdk::Rgb expected = canvas.At(x, y);
        const platform::gdi::Rgb got = bitmap->PixelAt(x, y);
        EXPECT_EQ(got.red, expected.red) << x << "," << y;
        EXPECT_EQ(got.green, expected.green) << x << "," << y;
        EXPECT_EQ(got.blue, expected.blue) << x << "," << y;
      }
    }
  }
  // No call painted this pixel: the first fill starts at x 1 and the last lies outside, so it
  // keeps the canvas's initial colour.
  EXPECT_EQ(canvas.At(0, 0), sdk::kTransparent);

  std::vector<std::uint8_t> back;
  EXPECT_TRUE(sdk::PackedDibFromBitmapFile(file, &back));
  EXPECT_EQ(back, dib);
  // A file only one byte short must be refused, so the reader has to check the length and not just
  // the headers.
  std::vector<std::uint8_t> cut(file.begin(), file.end() - 1);
  EXPECT_FALSE(sdk::PackedDibFromBitmapFile(cut, &back)) << "a cut file";
  std::vector<std::uint8_t> unsigned_ = file;
  unsigned_[0] = 'X';
  EXPECT_FALSE(sdk::PackedDibFromBitmapFile(unsigned_, &back)) << "no BM signature";

  const std::string path = host.Root() + "/picture.bmp";
  host.WriteFile("picture.bmp", std::string(file.begin(), file.end()));
  // Emptied first, so that the comparison proves the load filled it and not the earlier
  // conversion.
  back.clear();
  EXPECT_TRUE(sdk::LoadPackedDibFromFile(path, &back));
  EXPECT_EQ(back, dib);
  host.WriteFile("cut.bmp", std::string(cut.begin(), cut.end()));
  EXPECT_FALSE(sdk::LoadPackedDibFromFile(host.Root() + "/cut.bmp", &back));
  EXPECT_FALSE(sdk::LoadPackedDibFromFile(host.Root() + "/missing.bmp", &back));
  EXPECT_FALSE(sdk::LoadPackedDibFromFile(host.Root(), &back)) << "a directory";

  // Six pixels: 2 by 4 would need eight, a width of zero is refused although six are at hand, and
  // 3 by 2 fits exactly.
  const std::vector<sdk::Rgb> pixels(6);
  EXPECT_TRUE(sdk::PackedDib(2, 4, pixels).empty()) << "too few pixels";
  EXPECT_TRUE(sdk::PackedDib(0, 6, pixels).empty());
  EXPECT_FALSE(sdk::PackedDib(3, 2, pixels).empty());
}

TEST(SdkReplyTest, ValuesAreEscapedSoNoValueOpensOrClosesAnElement) {
  // The calls chain on one temporary, and Text returns a reference into it, which stays valid
  // until the whole expression ends. The empty list item is still written as an empty element.
  EXPECT_EQ(sdk::Reply()
                .Value("Type", "a<b>&\"c\"")
                .Bool("Valid", false)
                .Number("Action", -3)
                .List("FunctionList", "Function", {"x", ""})
                .Text(),
            "<Type>a&lt;b&gt;&amp;&quot;c&quot;</Type><Valid>false</Valid><Action>-3</Action>"
            "<FunctionList><Function>x</Function><Function></Function></FunctionList>");
}

}  // namespace
