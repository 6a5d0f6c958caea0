// The scriptable test integration: one component class that implements the
// integration interface and the assembly change interface, answers every
// method as the script of its class identifier says, and records every call
// it receives. Any class identifier names it; ScriptFormat.h describes the
// script and the call record. Tests drive it through Script.h.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tests/components/scriptable/ScriptFormat.h"

namespace {

namespace format = scriptable::format;

// The class that DllRegisterServer records, for a module registered by the
// registration tool; tests register further class identifiers themselves.
constexpr CLSID kDefaultClsid = {0x5C1A7E00, 0x0000, 0x4000,
                                 {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
constexpr char kDefaultProgId[] = "Test.ScriptableIntegration";

// The script parser accepts only these names, compared exactly, so each one must match the string
// that the method of ScriptedIntegration passes to Answer or Begin. A method missing here could
// not be scripted: its lines would count as unreadable and it would keep answering the defaults.
constexpr const char* kMethodNames[] = {
    // Integration interface, slots 7 to 22.
    "GetIntegrationTypeInfo", "GetIcons", "EditSystemSetup", "GetFunctionList",
    "GetActiveXControl", "SetControlData", "GetControlData", "Startup", "Shutdown", "RunCommand",
    "GetLastError", "IsControlDataValid", "HasSystemSetupDialog", "HasSingleDeckLocation",
    "GetErrorAction", "GetErrorResponseOptions",
    // Assembly change interface, slots 7 to 18.
    "GetLoadCommandList", "GetUnloadCommandList", "LoadFromDevice", "UnloadToDevice", "IsEmpty",
    "SetNotEmpty", "HasBarcodeReader", "GetBarcode", "EnableBarcode", "PrepareToUnload", "IsFull",
    "SetEmpty"};

bool IsMethodName(std::string_view name) {
  for (const char* known : kMethodNames) {
    if (name == known) return true;
  }
  return false;
}

// What one method answers. The initial values are also the answer of a method the script does not
// mention: S_OK with an empty, non-null text.
struct MethodScript {
  HRESULT result = S_OK;
  std::u16string reply;
  bool nullReply = false;
  // Absent and 0 differ: absent leaves the reply at its own length, 0 cuts it to an empty text.
  std::optional<std::int32_t> replyLength;
  std::optional<std::int32_t> number;
  std::optional<std::string> throwMessage;
};

// A parsed script file. Without a create line the factory answers S_OK for an object it could hand
// out.
struct Script {
  std::optional<HRESULT> create;
  // The transparent comparison lets Begin look up a string_view without building a std::string.
  std::map<std::string, MethodScript, std::less<>> methods;
  // Whole lines that could not be read; ScriptCache::Get writes each one to the call record as a
  // ScriptError event.
  std::vector<std::string> badLines;
};

// Asks the environment on every call instead of keeping the answer, so a test can switch
// directories while the module stays loaded. An empty value counts as unset.
std::optional<std::string> ScriptDirectory() {
  std::optional<std::string> directory = platform::environment::Find(format::kDirectoryVariable);
  if (directory && directory->empty()) return std::nullopt;
  return directory;
}

// Appends one event to the call record of `clsid`. Arguments are texts or
// null BSTRs.
void Record(const CLSID& clsid, std::string_view method,
            std::initializer_list<std::optional<std::u16string_view>> arguments) {
  const std::optional<std::string> directory = ScriptDirectory();
  // Without a directory the event is dropped silently; the calling method still goes on to answer.
  if (!directory) return;
  std::string line(method);
  for (const auto& argument : arguments) {
    line += '\t';
    if (argument) {
      line += '"' + format::Escape(*argument) + '"';
    } else {
      line += "null";
    }
  }
  line += '\n';
  // One lock for all class identifiers keeps lines from different threads whole. The stream is
  // declared after the lock, so it is flushed and closed before the lock is released, and a test
  // can read the line as soon as the call returns.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::ofstream out(format::CallsPath(*directory, clsid), std::ios::binary | std::ios::app);
  out << line;
}

// The length comes from the BSTR itself, so embedded null units are kept. The result is a view
// into the caller's string and must not outlive the call.
std::optional<std::u16string_view> Arg(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string_view(text, SysStringLen(text));
}

// Widens char by char without decoding UTF-8; meant for identifiers, numbers and other ASCII text.
std::u16string AsciiUnits(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Never fails as a whole: unreadable lines are collected and the others still apply, and a
// repeated key takes its last readable value. For example "GetIcons.result=-2147467259" splits
// into method "GetIcons", field "result" and the number whose 32 bits are 0x80004005, which is
// E_FAIL.
Script ParseScript(const std::string& text) {
  Script script;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break ends at the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      script.badLines.emplace_back(line);
      continue;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // Handled before the method names because this key has no dot and would be refused as an
    // unknown method.
    if (key == "create") {
      std::int32_t code = 0;
      if (format::ParseNumber(value, &code)) {
        script.create = code;
      } else {
        script.badLines.emplace_back(line);
      }
      continue;
    }
    const std::size_t dot = key.find('.');
    const std::string_view method = key.substr(0, dot);
    // A key without a dot gets an empty field, which matches no branch below and so makes the line
    // a bad one.
    const std::string_view field = dot == std::string_view::npos ? "" : key.substr(dot + 1);
    if (!IsMethodName(method)) {
      script.badLines.emplace_back(line);
      continue;
    }
    // This may add an entry even if the field proves bad. That changes no answer, since a fresh
    // entry equals the defaults Begin uses for a missing one.
    MethodScript& m = script.methods[std::string(method)];
    std::int32_t number = 0;
    std::u16string units;
    bool good = true;
    if (field == "result") {
      good = format::ParseNumber(value, &number);
      if (good) m.result = number;
    } else if (field == "reply") {
      good = format::Unescape(value, &units);
      if (good) m.reply = std::move(units);
    } else if (field == "nullreply") {
      // Any value other than "1" switches the null reply off and is not reported as a bad line.
      m.nullReply = value == "1";
    } else if (field == "replylength") {
      // Negative lengths are refused here because Answer converts the number to an unsigned size.
      good = format::ParseNumber(value, &number) && number >= 0;
      if (good) m.replyLength = number;
    } else if (field == "number") {
      good = format::ParseNumber(value, &number);
      if (good) m.number = number;
    } else if (field == "throw") {
      good = format::Unescape(value, &units);
      if (good) {
        std::string message;
        // The exception message is 8-bit text, so each unit outside ASCII becomes one question
        // mark.
        for (const char16_t u : units) message += u < 0x80 ? static_cast<char>(u) : '?';
        m.throwMessage = std::move(message);
      }
    } else {
      good = false;
    }
    if (!good) script.badLines.emplace_back(line);
  }
  return script;
}

// The scripts of every class identifier, re-read when their file changes.
// A file written within the last second is read again on every look-up,
// because two writes inside one timestamp tick with equal sizes cannot be
// told apart by their status; tests rewrite scripts right before a call.
class ScriptCache {
 public:
  // The current script of `clsid`; an empty script when there is no file.
  Script Get(const CLSID& clsid) {
    const std::optional<std::string> directory = ScriptDirectory();
    if (!directory) return {};
    const std::string path = format::ScriptPath(*directory, clsid);
    // The stamp is taken before the file is read. If a test replaces the file in between, the
    // newer text is stored under the older stamp, and the next look-up sees a difference and reads
    // again.
    const platform::file::FileStamp stamp = platform::file::StampOf(path);
    if (!stamp.exists) return {};
    const std::int64_t mtime = stamp.modified;
    const std::int64_t size = stamp.size;
    // Held while reading, parsing and recording bad lines. Record takes its own lock inside this
    // one; it never calls back into the cache, so the two are always taken in the same order.
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[path];
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Both times are in nanoseconds. A file changed 0.4 s ago gives 400,000,000 and is read again;
    // a time stamp in the future gives a negative difference and also counts as recent.
    const bool recent = now - mtime < 1'000'000'000;
    if (!entry.loaded || recent || entry.mtime != mtime || entry.size != size) {
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      entry.script = ParseScript(text);
      entry.loaded = true;
      entry.mtime = mtime;
      entry.size = size;
      // Bad lines are reported on every read, not once per file, so several calls within the first
      // second after a write each add their own ScriptError events.
      for (const std::string& bad : entry.script.badLines) {
        Record(clsid, "ScriptError", {AsciiUnits(bad)});
      }
    }
    // Returned as a copy, so the caller can use it after the lock is gone while another thread
    // reloads the entry.
    return entry.script;
  }

 private:
  // The loaded flag tells a new entry from one whose file really has these stamp values.
  struct Entry {
    bool loaded = false;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    Script script;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// One cache for the whole module, built on first use and shared by the factories and the objects.
ScriptCache& Scripts() {
  static ScriptCache cache;
  return cache;
}

// Each interface method only forwards its name and its input arguments to Answer, or to Begin
// where the value out is not a text. Both interfaces share one script and one call record, as both
// go by the class identifier.
class ScriptedIntegration final : public platform::com::ComObject<IIntegration, IAssemblyChange> {
 public:
  ScriptedIntegration(const CLSID& clsid, const IID& createdFor)
      : clsid_(clsid), createdFor_(createdFor) {}
  ~ScriptedIntegration() override {
    // The directory is looked up at this moment, so an object that outlives its test's directory
    // setting is recorded wherever the variable then points, or not at all.
    Record(clsid_, "Destroyed", {AsciiUnits(platform::com::FormatGuid(createdFor_))});
  }

  // --- Integration interface ---------------------------------------------------
  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    // An empty list records the method name with no arguments; pointers for the text out are never
    // recorded.
    return Answer("GetIntegrationTypeInfo", {}, reply);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) override { return Answer("GetIcons", {}, reply); }
  HRESULT COM_CALL EditSystemSetup(BSTR instanceName, BSTR currentSetup, BSTR* newSetup) override {
    return Answer("EditSystemSetup", {Arg(instanceName), Arg(currentSetup)}, newSetup);
  }
  HRESULT COM_CALL GetFunctionList(BSTR instanceName, BSTR* reply) override {
    return Answer("GetFunctionList", {Arg(instanceName)}, reply);
  }
  HRESULT COM_CALL GetActiveXControl(BSTR instanceName, BSTR* reply) override {
    return Answer("GetActiveXControl", {Arg(instanceName)}, reply);
  }
  HRESULT COM_CALL SetControlData(BSTR instanceName, BSTR functionName, BSTR controlData) override {
    // This overload has no text out, so of the script only the result code and a throw take
    // effect.
    return Answer("SetControlData", {Arg(instanceName), Arg(functionName), Arg(controlData)});
  }
  HRESULT COM_CALL GetControlData(BSTR instanceName, BSTR functionName,
                                  BSTR* controlData) override {
    return Answer("GetControlData", {Arg(instanceName), Arg(functionName)}, controlData);
  }
  HRESULT COM_CALL Startup(BSTR instanceName, BSTR firstStartText, BSTR connection,
                           BSTR secondStartText) override {
    return Answer("Startup", {Arg(instanceName), Arg(firstStartText), Arg(connection),
                              Arg(secondStartText)});
  }
  HRESULT COM_CALL Shutdown(BSTR instanceName) override {
    return Answer("Shutdown", {Arg(instanceName)});
  }
  HRESULT COM_CALL RunCommand(BSTR instanceName, BSTR firstCommand, BSTR secondCommand) override {
    return Answer("RunCommand", {Arg(instanceName), Arg(firstCommand), Arg(secondCommand)});
  }
  HRESULT COM_CALL GetLastError(BSTR instanceName, BSTR* errorText) override {
    return Answer("GetLastError", {Arg(instanceName)}, errorText);
  }
  HRESULT COM_CALL IsControlDataValid(BSTR instanceName, BSTR controlData, BSTR* reply) override {
    return Answer("IsControlDataValid", {Arg(instanceName), Arg(controlData)}, reply);
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) override {
    return Answer("HasSystemSetupDialog", {}, reply);
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) override {
    return Answer("HasSingleDeckLocation", {}, reply);
  }
  HRESULT COM_CALL GetErrorAction(BSTR instanceName, BSTR* reply) override {
    return Answer("GetErrorAction", {Arg(instanceName)}, reply);
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR instanceName, std::int32_t* options) override {
    // The number goes in as well as out, so its incoming value is recorded before it can be
    // overwritten: 3 appears as the text "3". The text needs a named variable because the argument
    // list holds only views.
    const std::u16string preset =
        options ? AsciiUnits(std::to_string(*options)) : std::u16string(u"<null pointer>");
    const MethodScript m = Begin("GetErrorResponseOptions", {Arg(instanceName), preset});
    // Checked after Begin, so a call with a null pointer still appears in the record and can still
    // throw.
    if (options == nullptr) return E_POINTER;
    // The number is stored even when the result is a failure code.
    if (m.number) *options = *m.number;
    return m.result;
  }

  // --- Assembly change interface -------------------------------------------------
  HRESULT COM_CALL GetLoadCommandList(BSTR deviceName, BSTR* reply) override {
    // The assembly change methods follow the same pattern, with a device name as their first
    // argument.
    return Answer("GetLoadCommandList", {Arg(deviceName)}, reply);
  }
  HRESULT COM_CALL GetUnloadCommandList(BSTR deviceName, BSTR* reply) override {
    return Answer("GetUnloadCommandList", {Arg(deviceName)}, reply);
  }
  HRESULT COM_CALL LoadFromDevice(BSTR deviceName, BSTR argument) override {
    return Answer("LoadFromDevice", {Arg(deviceName), Arg(argument)});
  }
  HRESULT COM_CALL UnloadToDevice(BSTR deviceName, BSTR argument) override {
    return Answer("UnloadToDevice", {Arg(deviceName), Arg(argument)});
  }
  HRESULT COM_CALL IsEmpty(BSTR deviceName, BSTR argument, BSTR* reply) override {
    return Answer("IsEmpty", {Arg(deviceName), Arg(argument)}, reply);
  }
  HRESULT COM_CALL SetNotEmpty(BSTR deviceName, BSTR argument) override {
    return Answer("SetNotEmpty", {Arg(deviceName), Arg(argument)});
  }
  HRESULT COM_CALL HasBarcodeReader(BSTR deviceName, BSTR* reply) override {
    return Answer("HasBarcodeReader", {Arg(deviceName)}, reply);
  }
  HRESULT COM_CALL GetBarcode(BSTR deviceName, BSTR argument, BSTR* reply) override {
    return Answer("GetBarcode", {Arg(deviceName), Arg(argument)}, reply);
  }
  HRESULT COM_CALL EnableBarcode(BSTR deviceName, BSTR argument) override {
    return Answer("EnableBarcode", {Arg(deviceName), Arg(argument)});
  }
  HRESULT COM_CALL PrepareToUnload(BSTR deviceName, BSTR argument) override {
    return Answer("PrepareToUnload", {Arg(deviceName), Arg(argument)});
  }
  HRESULT COM_CALL IsFull(BSTR deviceName, BSTR argument, BSTR* reply) override {
    return Answer("IsFull", {Arg(deviceName), Arg(argument)}, reply);
  }
  HRESULT COM_CALL SetEmpty(BSTR deviceName, BSTR argument) override {
    return Answer("SetEmpty", {Arg(deviceName), Arg(argument)});
  }

 private:
  // Records the call, then throws when the script says so; otherwise returns
  // the method's script.
  MethodScript Begin(std::string_view method,
                     std::initializer_list<std::optional<std::u16string_view>> arguments) {
    // Recording comes first so that a throwing call is in the record too, and so that ScriptError
    // events found by the look-up follow the call that caused it.
    Record(clsid_, method, arguments);
    const Script script = Scripts().Get(clsid_);
    const auto it = script.methods.find(method);
    MethodScript m = it == script.methods.end() ? MethodScript{} : it->second;
    // Nothing in this class catches this, so it leaves through the interface method and reaches
    // the component's caller.
    if (m.throwMessage) throw std::runtime_error(*m.throwMessage);
    return m;
  }

  HRESULT Answer(std::string_view method,
                 std::initializer_list<std::optional<std::u16string_view>> arguments) {
    return Begin(method, arguments).result;
  }

  // Fills the text out and returns the scripted code. The text is delivered with failure codes as
  // well, and the caller has to free it with SysFreeString.
  HRESULT Answer(std::string_view method,
                 std::initializer_list<std::optional<std::u16string_view>> arguments, BSTR* out) {
    MethodScript m = Begin(method, arguments);
    if (out == nullptr) return E_POINTER;
    // A null reply wins over both the reply text and the reply length.
    if (m.nullReply) {
      *out = nullptr;
      return m.result;
    }
    // With the reply "abc", a length of 5 gives "abcxx", 2 gives "ab" and 0 gives an empty but
    // non-null BSTR.
    if (m.replyLength) m.reply.resize(static_cast<std::size_t>(*m.replyLength), u'x');
    *out = SysAllocStringLen(m.reply.data(), static_cast<std::uint32_t>(m.reply.size()));
    // A failed allocation replaces the scripted code, so a very large length can end here.
    if (*out == nullptr) return E_OUTOFMEMORY;
    return m.result;
  }

  CLSID clsid_;
  // Kept only for the Destroyed event, which lets a test tell apart objects created for different
  // interfaces.
  IID createdFor_;
};

// Creates objects for the one class identifier it was asked for. It counts its own references and
// deletes itself when the last one goes.
class ScriptedFactory final : public IClassFactory {
 public:
  explicit ScriptedFactory(const CLSID& clsid) : clsid_(clsid) {}

  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(riid == IUnknown::kIid) && !(riid == IClassFactory::kIid)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG COM_CALL AddRef() noexcept override { return ++references_; }
  ULONG COM_CALL Release() noexcept override {
    // The count is taken from the decrement itself: reading the member again could see another
    // thread's change, or freed memory after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The method is noexcept, so an exception that escaped would end the process; whatever is
    // thrown in here is answered as E_OUTOFMEMORY.
    try {
      // Recorded before any check on the request, so refused creations show up as well.
      Record(clsid_, "CreateInstance", {AsciiUnits(platform::com::FormatGuid(riid))});
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      const Script script = Scripts().Get(clsid_);
      // Only failure codes stop the creation. A success code such as S_FALSE still creates the
      // object and is returned at the end.
      if (script.create && FAILED(*script.create)) return *script.create;
      auto* created = new ScriptedIntegration(clsid_, riid);
      const HRESULT hr = created->QueryInterface(riid, object);
      // Gives up the creator's own reference. After a successful QueryInterface the caller's
      // reference keeps the object alive; after a failed one this destroys it, which adds a
      // Destroyed event.
      created->Release();
      if (FAILED(hr)) return hr;
      return script.create ? *script.create : S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT COM_CALL LockServer(int) noexcept override { return S_OK; }

 private:
  // Private, so the factory can live only on the heap and end only through Release.
  ~ScriptedFactory() = default;
  CLSID clsid_;
  // Starts at 1 for the creator, DllGetClassObject, which releases it after its QueryInterface.
  std::atomic<ULONG> references_{1};
};

// One catalogue entry as the catalogue script gives it.
struct CatalogueLine {
  // Unescaped UTF-8 texts in file order; DescribeIntegrationCatalogue relies on these positions.
  std::string fields[7];
};

// Reads the catalogue script. False for a line that is not an entry of seven
// fields.
bool ReadCatalogue(const std::string& directory, std::vector<CatalogueLine>* entries) {
  std::ifstream in(format::CataloguePath(directory), std::ios::binary);
  // A missing file is a valid, empty catalogue, not an error.
  if (!in) return true;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kKey = "entry=";
    // Comparing a line shorter than the key simply fails to match, so it is refused like any other
    // foreign line.
    if (line.compare(0, kKey.size(), kKey) != 0) return false;
    CatalogueLine entry;
    std::size_t start = kKey.size();
    for (int i = 0; i < 7; ++i) {
      const std::size_t tab = line.find('\t', start);
      // Exactly six tabs are required: a tab must follow each of fields 0 to 5 and none may follow
      // field 6.
      if ((tab == std::string::npos) != (i == 6)) return false;
      std::u16string units;
      // For the last field tab is npos; the huge count that results is cut at the end of the line.
      if (!format::Unescape(std::string_view(line).substr(start, tab - start), &units)) return false;
      entry.fields[i] = platform::text::Utf16ToUtf8(units);
      start = tab + 1;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

// Describes the entries of the catalogue script of the script directory.
COMPONENT_EXPORT int32_t DescribeIntegrationCatalogue(IntegrationCatalogueCallback callback,
                                                      void* context) {
  if (callback == nullptr) return E_POINTER;
  const std::optional<std::string> directory = ScriptDirectory();
  if (!directory) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    // The whole file is read before the first callback, so one bad line means that no entry is
    // described at all.
    std::vector<CatalogueLine> entries;
    if (!ReadCatalogue(*directory, &entries)) return E_INVALIDARG;
    for (const CatalogueLine& line : entries) {
      IntegrationCatalogueEntry entry{};
      entry.size = sizeof entry;
      // These pointers borrow from the local list and end with this function; a callback that
      // keeps a text has to copy it.
      entry.progId = line.fields[0].c_str();
      entry.iid = line.fields[1].c_str();
      entry.assemblyChangeProgId = line.fields[2].empty() ? nullptr : line.fields[2].c_str();
      // Decided by the program identifier, not by its own field: an interface identifier without
      // one is passed as null.
      entry.assemblyChangeIid = line.fields[2].empty() ? nullptr : line.fields[3].c_str();
      entry.preErrorActionSupported = line.fields[4] == "1";
      entry.postErrorActionSupported = line.fields[5] == "1";
      entry.getErrorResponseOptionsSupported = line.fields[6] == "1";
      callback(context, &entry);
    }
    // The number of entries described, 0 for none; the error codes are negative, so the two cannot
    // be confused.
    return static_cast<int32_t>(entries.size());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Any class identifier names the scriptable component; without a script
// directory there is nothing to answer from, so no class is available.
COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Checked when the factory is requested; a factory already handed out keeps working if the
  // variable is cleared, but then neither records nor finds a script.
  if (!ScriptDirectory()) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ScriptedFactory(clsid);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, object);
  // As in CreateInstance, drops the creator's reference, which deletes the factory if the
  // requested interface was refused.
  factory->Release();
  return hr;
}

// The address of this function identifies the module that contains it, so the recorded path is
// that of this library and not of the program that loaded it.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return platform::com::RegisterClassRecord(
      {kDefaultProgId, kDefaultClsid,
       platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

// Removes only the default class; identifiers that tests registered themselves are left alone.
COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(kDefaultClsid);
}
