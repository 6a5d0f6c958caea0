#pragma once

// What the probe's checks share: the arguments they send, the records they
// write (Protocol.h), the watchdog that times every call into the
// component, and the reading of replies by the library's own rules.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/ComponentCall.h"
#include "integration/IIntegration.h"
#include "platform/com/ComPtr.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"
#include "tools/integration-check/CatalogueEntry.h"
#include "tools/integration-check/Report.h"

namespace integration_check::probe {

using integration::CallComponent;
using integration::NumberOut;
using integration::ReplyOut;
using platform::com::ComPtr;
using platform::text::Trim;

constexpr std::size_t kMaxCommandLength = 49;
constexpr std::size_t kShownLength = 200;

// One text argument: what it is called in the report and what is sent
// (null: a null BSTR).
struct Arg {
  std::string label;
  std::optional<std::string> value;

  const char* Pointer() const { return value ? value->c_str() : nullptr; }
  std::string Describe() const { return label; }
};

inline std::string Quote(const std::string& text) {
  if (text.size() <= kShownLength) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShownLength) + "...\" (" + std::to_string(text.size()) +
         " characters)";
}

inline Arg Plain(const std::string& text) { return {Quote(text), text}; }

// The hostile texts every text argument gets besides its ordinary one.
inline std::vector<Arg> HostileTexts() {
  return {{"an empty text", std::string()},
          {"a null text", std::nullopt},
          {"a text of 100000 characters", std::string(100000, 'x')},
          {"the non-ASCII text \"Ger\xC3\xA4t \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"",
           "Ger\xC3\xA4t \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
          {"the markup \"<Type>x</Type>&amp;\"", "<Type>x</Type>&amp;"}};
}

// The hostile instance names: the hostile texts and a name no device has.
inline std::vector<Arg> HostileNames() {
  std::vector<Arg> names = HostileTexts();
  names.push_back({"the unknown instance name \"NoSuchDevice_42\"", "NoSuchDevice_42"});
  return names;
}

inline std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

// The result code, and the text out when the method gave one.
inline std::string Got(HRESULT hr, const std::string* reply = nullptr) {
  std::string text = "result " + Hex(hr);
  if (reply != nullptr && !reply->empty()) text += ", reply " + Quote(*reply);
  return text;
}

inline std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

inline bool HoldsControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// A Boolean value as the library reads it, and whether it is one of the
// forms that say what they mean.
inline bool IsPlainBoolean(const std::string& value) {
  const std::string_view v = Trim(value);
  for (const char* form : {"true", "yes", "1", "false", "no", "0"}) {
    if (platform::text::EqualsIgnoreCase(v, form)) return true;
  }
  return false;
}

// One call and what came back.
struct Exchange {
  Exchange(std::string method, std::string sent)
      : method(std::move(method)), sent(std::move(sent)) {}

  std::string method;
  std::string sent;
  HRESULT hr = S_OK;
  std::string reply;
  bool ordinaryInput = true;  // false: a hostile text went in, so anything may come back
  std::string Got() const { return probe::Got(hr, &reply); }
};

class Session final {
 public:
  // Writes the records to `channel`, the probe's own (never the standard
  // output, where the component's text goes).
  Session(int timeoutSeconds, platform::process::Handle channel)
      : timeoutSeconds_(timeoutSeconds), channel_(std::move(channel)) {}

  // --- Records ---------------------------------------------------------------

  void Emit(const std::vector<std::string>& fields);
  void Find(Severity severity, const std::string& rule, const std::string& method,
            const std::string& sent, const std::string& got, const std::string& message);
  void Error(const std::string& rule, const std::string& method, const std::string& sent,
             const std::string& got, const std::string& message);
  void Warn(const std::string& rule, const std::string& method, const std::string& sent,
            const std::string& got, const std::string& message);
  void Pass(const std::string& method) { Emit({"pass", method}); }
  // Notes that some checks cannot run (a finding has said why).
  void Stop() { stopped_ = true; }
  // The last record: "done" when every check ran, else "stopped".
  int Finish();

  // --- The watchdog: a call that does not return in time ends the probe ------
  //
  // Every record counts as progress, and every call into the component is
  // announced by one, so a probe that writes nothing for the timeout is stuck
  // in the component: in a method, a release, its loading or its static
  // initialisation.

  using Clock = std::chrono::steady_clock;
  void StartWatchdog();
  // Says which call is about to be made; the watchdog times it.
  template <typename Body>
  HRESULT Calling(const std::string& method, const std::string& sent, Body body) {
    Emit({"call", method, sent});
    lastMethod_ = method;
    lastSent_ = sent;
    return body();
  }
  // The call announced last.
  const std::string& LastMethod() const { return lastMethod_; }
  const std::string& LastSent() const { return lastSent_; }
  // Releases an interface reference as a call of its own.
  template <typename Interface>
  void Release(ComPtr<Interface>& object, const std::string& what) {
    Calling("Release", what, [&] {
      object.Reset();
      return S_OK;
    });
  }

  // --- Reply reading by the library's rules ----------------------------------

  // A required tag with a value; returns it (empty when it breaks the rule).
  std::optional<std::string> RequireValue(const Exchange& x, const std::string& tag);
  // How the library treats a Boolean value of blanks only.
  enum class Blanks {
    kReported,  // trimmed first, then reported as empty (the integration interface's)
    kSilent,    // read as false without a report (the assembly change interface's)
  };
  // A Boolean value (a warning for forms other than true/yes/1/false/no/0).
  void CheckBoolean(const Exchange& x, const std::string& tag, Blanks blanks);
  // A number value (a warning when it reads as another number than written).
  std::optional<std::int32_t> CheckNumber(const Exchange& x, const std::string& tag);
  // The non-empty items of a list, as the library collects them.
  std::vector<std::string> ReadList(const std::string& reply, const std::string& list,
                                    const std::string& item);
  // After a failed call: the component's error text should say why.
  void CheckLastError(IIntegration* component, const Exchange& x, const Arg& name);

 private:
  void Write(const std::string& line);

  int timeoutSeconds_;
  platform::process::Handle channel_;
  std::mutex writing_;  // the watchdog writes too
  std::atomic<std::int64_t> lastProgress_{0};
  bool stopped_ = false;
  std::string lastMethod_ = "load";
  std::string lastSent_;
};

}  // namespace integration_check::probe
