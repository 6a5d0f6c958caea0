#pragma once

// Test client of the scriptable integration component: registers program
// identifiers for it, writes what each method answers and reads back the
// calls it received. Header-only; link with the test fixtures.
//
//   ScriptDirectory scripts(host.PathOf("Scripts"));   // sets the variable
//   ScriptedClass hotel = ScriptedClass::Register("Test.Hotel");
//   hotel.Reply("GetIntegrationTypeInfo", "<Type>Hotel</Type>...");
//   hotel.Result("GetIcons", E_FAIL);
//   ... create and drive the component ...
//   EXPECT_EQ(hotel.Methods(), (std::vector<std::string>{"CreateInstance", ...}));
//
// Every change is written to the script at once (atomically), and the
// component reads the script afresh on each call, so answers can change
// between calls on a live object.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tests/components/scriptable/ScriptFormat.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace scriptable {

inline const std::string kModuleFileName = testing_support::ModuleFile("scriptable_integration");

// The built module's absolute path.
inline std::string ModulePath() {
  return testing_support::BuiltModulePath("scriptable_integration");
}

// Points SCRIPTABLE_INTEGRATION_DIR at `directory` (created) while it lives
// and restores the previous value afterwards.
class ScriptDirectory final {
 public:
  explicit ScriptDirectory(std::string directory)
      : directory_(std::move(directory)), variable_(format::kDirectoryVariable, directory_) {
    testing_support::CreateDirectories(directory_);
  }
  ScriptDirectory(const ScriptDirectory&) = delete;
  ScriptDirectory& operator=(const ScriptDirectory&) = delete;

  const std::string& Path() const { return directory_; }

 private:
  std::string directory_;
  testing_support::ScopedEnvironment variable_;
};

// One entry that the module describes to the catalogue updater.
struct CatalogueEntry {
  std::string progId;
  std::string iid;
  std::string assemblyChangeProgId;  // empty: no assembly change interface
  std::string assemblyChangeIid;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;
};

// Writes the entries that the scriptable module describes when the
// catalogue updater asks it, in order (the module describes none without
// this). Call it while a ScriptDirectory lives.
inline void DescribeCatalogue(const std::vector<CatalogueEntry>& entries) {
  const std::optional<std::string> directory =
      testing_support::GetEnvironment(format::kDirectoryVariable);
  if (!directory || directory->empty()) {
    ADD_FAILURE() << "DescribeCatalogue needs a ScriptDirectory";
    return;
  }
  const auto field = [](const std::string& text) {
    return format::Escape(platform::text::Utf8ToUtf16(text));
  };
  std::string text;
  for (const CatalogueEntry& e : entries) {
    text += "entry=" + field(e.progId) + "\t" + field(e.iid) + "\t" +
            field(e.assemblyChangeProgId) + "\t" + field(e.assemblyChangeIid) + "\t" +
            (e.preErrorAction ? "1" : "0") + "\t" + (e.postErrorAction ? "1" : "0") + "\t" +
            (e.errorResponseOptions ? "1" : "0") + "\n";
  }
  EXPECT_TRUE(platform::file::ReplaceAtomically(format::CataloguePath(*directory), text));
}

// One call (or lifecycle event) as the component recorded it.
struct Call {
  std::string method;
  // In order; nullopt for a null BSTR. Texts exactly as received.
  std::vector<std::optional<std::u16string>> arguments;

  bool IsNull(std::size_t i) const { return i < arguments.size() && !arguments[i]; }
  // Argument `i` as 8-bit text; empty for a null BSTR or a missing argument.
  std::string Text(std::size_t i) const {
    if (i >= arguments.size() || !arguments[i]) return {};
    return platform::text::Utf16ToUtf8(*arguments[i]);
  }
};

// The script and the call record of one class identifier of the component.
class ScriptedClass final {
 public:
  // Registers `progId` for a class identifier of its own, served by the
  // scriptable module, in the current class registry. The script starts
  // empty: every method answers S_OK with an empty reply. Call it while a
  // ScriptDirectory lives.
  static ScriptedClass Register(const std::string& progId) {
    static std::atomic<std::uint32_t> next{1};
    CLSID clsid = {0x5C1A7E01, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    const std::uint32_t n = next++;
    for (int i = 0; i < 4; ++i) clsid.Data4[4 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return ScriptedClass(progId, clsid);
  }

  ScriptedClass(std::string progId, const CLSID& clsid) : progId_(std::move(progId)), clsid_(clsid) {
    const std::optional<std::string> directory =
        testing_support::GetEnvironment(format::kDirectoryVariable);
    if (!directory || directory->empty()) {
      ADD_FAILURE() << "ScriptedClass needs a ScriptDirectory";
    } else {
      directory_ = *directory;
    }
    const HRESULT hr = platform::com::RegisterClassRecord({progId_, clsid_, ModulePath()});
    EXPECT_EQ(hr, S_OK) << "registering " << progId_;
    Save();
  }

  const std::string& ProgId() const { return progId_; }
  const CLSID& Clsid() const { return clsid_; }

  // --- What the component answers ----------------------------------------------
  ScriptedClass& Result(const std::string& method, HRESULT code) {
    methods_[method]["result"] = std::to_string(code);
    return Save();
  }
  // The text out, from 8-bit (UTF-8) text.
  ScriptedClass& Reply(const std::string& method, std::string_view text) {
    return ReplyUnits(method, platform::text::Utf8ToUtf16(text));
  }
  // The text out, unit by unit (unpaired surrogates included).
  ScriptedClass& ReplyUnits(const std::string& method, std::u16string_view units) {
    methods_[method]["reply"] = format::Escape(units);
    methods_[method].erase("nullreply");
    return Save();
  }
  ScriptedClass& Answer(const std::string& method, HRESULT code, std::string_view reply) {
    Result(method, code);
    return Reply(method, reply);
  }
  // The text out is a null BSTR.
  ScriptedClass& NullReply(const std::string& method) {
    methods_[method]["nullreply"] = "1";
    return Save();
  }
  // The text out is the reply cut or padded with 'x' to `units` UTF-16 units.
  ScriptedClass& ReplyLength(const std::string& method, std::int32_t units) {
    methods_[method]["replylength"] = std::to_string(units);
    return Save();
  }
  // GetErrorResponseOptions' number out.
  ScriptedClass& Number(const std::string& method, std::int32_t number) {
    methods_[method]["number"] = std::to_string(number);
    return Save();
  }
  // The method throws std::runtime_error(message) after recording the call.
  ScriptedClass& Throw(const std::string& method, std::string_view message) {
    methods_[method]["throw"] = format::Escape(platform::text::Utf8ToUtf16(message));
    return Save();
  }
  // Back to the defaults for `method`.
  ScriptedClass& Forget(const std::string& method) {
    methods_.erase(method);
    return Save();
  }
  // CreateInstance answers `code`; a negative code creates nothing.
  ScriptedClass& CreationResult(HRESULT code) {
    create_ = code;
    return Save();
  }

  // --- What the component received ---------------------------------------------
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::vector<std::string> lines;
    if (!platform::file::ReadTextLines(format::CallsPath(directory_, clsid_), &lines)) return calls;
    for (const std::string& line : lines) {
      Call call;
      if (!format::ParseCallLine(line, &call.method, &call.arguments)) {
        ADD_FAILURE() << "unreadable call record line: " << line;
        continue;
      }
      calls.push_back(std::move(call));
    }
    return calls;
  }
  // The recorded method names in order, lifecycle events included.
  std::vector<std::string> Methods() const {
    std::vector<std::string> names;
    for (const Call& call : Calls()) names.push_back(call.method);
    return names;
  }
  // The calls of one method, in order.
  std::vector<Call> CallsOf(std::string_view method) const {
    std::vector<Call> calls;
    for (Call& call : Calls()) {
      if (call.method == method) calls.push_back(std::move(call));
    }
    return calls;
  }
  void ClearCalls() const {
    platform::file::RemoveFile(format::CallsPath(directory_, clsid_));
  }

 private:
  ScriptedClass& Save() {
    if (directory_.empty()) return *this;
    std::string text = "# script of " + progId_ + "\n";
    if (create_) text += "create=" + std::to_string(*create_) + "\n";
    for (const auto& [method, fields] : methods_) {
      for (const auto& [field, value] : fields) text += method + "." + field + "=" + value + "\n";
    }
    EXPECT_TRUE(platform::file::ReplaceAtomically(format::ScriptPath(directory_, clsid_), text));
    return *this;
  }

  std::string progId_;
  CLSID clsid_;
  std::string directory_;
  std::optional<HRESULT> create_;
  std::map<std::string, std::map<std::string, std::string>> methods_;
};

}  // namespace scriptable
