#include "tools/integration-check/ProbeSession.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/ReplyValues.h"
#include "support/XMLParser.h"
#include "tools/integration-check/Protocol.h"

namespace integration_check::probe {

void Session::Write(const std::string& line) {
  const std::lock_guard<std::mutex> hold(writing_);
  platform::process::WritePipe(channel_, line.data(), line.size());
}

void Session::Emit(const std::vector<std::string>& fields) {
  Write(RecordLine(fields));
  lastProgress_.store(Clock::now().time_since_epoch().count());
}

void Session::Find(Severity severity, const std::string& rule, const std::string& method,
                   const std::string& sent, const std::string& got, const std::string& message) {
  Emit({"finding", severity == Severity::kError ? "error" : "warning", rule, method, sent, got,
        message});
}

void Session::Error(const std::string& rule, const std::string& method, const std::string& sent,
                    const std::string& got, const std::string& message) {
  Find(Severity::kError, rule, method, sent, got, message);
}

void Session::Warn(const std::string& rule, const std::string& method, const std::string& sent,
                   const std::string& got, const std::string& message) {
  Find(Severity::kWarning, rule, method, sent, got, message);
}

int Session::Finish() {
  Emit({stopped_ ? "stopped" : "done"});
  return 0;
}

void Session::StartWatchdog() {
  lastProgress_.store(Clock::now().time_since_epoch().count());
  std::thread([this] {
    const auto limit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(timeoutSeconds_)).count();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (Clock::now().time_since_epoch().count() - lastProgress_.load() > limit) {
        Write(RecordLine({"timeout", std::to_string(timeoutSeconds_)}));
        std::_Exit(124);
      }
    }
  }).detach();
}

// The pass stands for an element that is there with a value; callers may still add findings on
// what it says. Markup draws a warning, but the value is returned. Blanks count as a value here,
// so callers trim.
std::optional<std::string> Session::RequireValue(const Exchange& x, const std::string& tag) {
  CXMLParser parser;
  std::string value;
  if (!parser.GetTagValue(x.reply, tag, value)) {
    Error("missing-tag", x.method, x.sent, x.Got(), "the reply holds no <" + tag + "> element");
    return std::nullopt;
  }
  if (value.empty()) {
    Error("empty-value", x.method, x.sent, x.Got(), "the <" + tag + "> element is empty");
    return std::nullopt;
  }
  if (value.find('<') != std::string::npos || value.find('>') != std::string::npos) {
    Warn("markup-in-value", x.method, x.sent, x.Got(),
         "the value of <" + tag + "> holds markup; the library takes it as text");
  }
  Pass(x.method);
  return value;
}

void Session::CheckBoolean(const Exchange& x, const std::string& tag, Blanks blanks) {
  const std::optional<std::string> value = RequireValue(x, tag);
  if (!value) return;
  if (Trim(*value).empty() && blanks == Blanks::kReported) {
    Error("empty-value", x.method, x.sent, x.Got(),
          "the <" + tag + "> element holds only blanks: the library reports an empty value");
  } else if (Trim(*value).empty()) {
    Warn("boolean-value", x.method, x.sent, x.Got(),
         "the <" + tag + "> element holds only blanks, which reads as false");
  } else if (!IsPlainBoolean(*value)) {
    Warn("boolean-value", x.method, x.sent, x.Got(),
         "the Boolean " + Quote(*value) + " reads as " +
             (IsTrueReplyValue(*value) ? "true" : "false") +
             "; only true, yes and 1 (any case) read as true");
  }
}

std::optional<std::int32_t> Session::CheckNumber(const Exchange& x, const std::string& tag) {
  const std::optional<std::string> value = RequireValue(x, tag);
  if (!value) return std::nullopt;
  std::int32_t number = 0;
  if (!ReadNumberReplyValue(Trim(*value), &number)) {
    Error("number-value", x.method, x.sent, x.Got(),
          "the value of <" + tag + "> is not a number: a decimal integer with an optional sign");
    return std::nullopt;
  }
  const std::string_view trimmed = Trim(*value);
  const std::string canonical = std::to_string(number);
  // For 7, both "7" and "+7" match, while "007" would draw the warning; the number is returned all
  // the same.
  if (trimmed != canonical && trimmed != "+" + canonical) {
    Warn("number-value", x.method, x.sent, x.Got(),
         "the value of <" + tag + "> reads as " + canonical + ", not as it is written");
  }
  return number;
}

std::vector<std::string> Session::ReadList(const std::string& reply, const std::string& list,
                                           const std::string& item) {
  CXMLParser parser;
  CStringArray items;
  parser.GetTagList(reply, list, item, items);
  return items;
}

// Results are filed under the method that failed, not under GetLastError. A null name or one above
// 1000 characters is not asked about, and if GetLastError itself fails, neither a pass nor a
// finding is written.
void Session::CheckLastError(IIntegration* component, const Exchange& x, const Arg& name) {
  if (!name.value || name.value->size() > 1000) return;
  std::string text;
  const HRESULT hr = Calling("GetLastError", "instance " + name.Describe(), [&] {
    return CallComponent(component, &IIntegration::GetLastError, *name.value, ReplyOut(text));
  });
  if (SUCCEEDED(hr) && Trim(text).empty()) {
    Warn("last-error", x.method, x.sent, x.Got(),
         "the call failed and GetLastError then answered no text for the operator");
  } else if (SUCCEEDED(hr)) {
    Pass(x.method);
  }
}

}  // namespace integration_check::probe
