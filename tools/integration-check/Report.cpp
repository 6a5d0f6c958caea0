/*
 * Gathers findings per module and renders them as terminal text, JSON or JUnit XML. Findings that
 * agree in severity, rule and method are folded into one on the way in, and the totals count those
 * folded entries. The three report functions only read the finished ModuleReport values and build
 * one string each, passing component text through the escaping helper of their own format. Their
 * verdicts differ for a run that did not complete: the text and JSON forms state it beside the
 * error-based verdict, while the JUnit form counts it as a failed test.
 */
#include "tools/integration-check/Report.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/Text.h"
#include "sdk/Reply.h"
#include "tools/host/Json.h"

namespace integration_check {
namespace {

const char* SeverityName(Severity severity) {
  return severity == Severity::kError ? "error" : "warning";
}

// Valid UTF-8: invalid sequences (a component's own output may hold them)
// become U+FFFD.
std::string Clean(const std::string& text) {
  return platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16(text));
}

// A JSON string literal: valid UTF-8 (the platform's 8-bit text converted),
// control characters escaped.
std::string Json(const std::string& raw) { return host::json::Quote(raw); }

// Text for XML (attribute values in double quotes included): markup
// characters as references, and the C0 controls XML cannot carry as U+FFFD.
std::string Xml(const std::string& raw) {
  // Markup is escaped before the loop, so the loop only has control bytes left to replace.
  const std::string text = integrations::sdk::EscapeXml(Clean(raw));
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters are 0x80 and
    // above, would compare as negative, and would each be replaced.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Text for a terminal: control characters other than line feed and tab as
// \xNN, so no reply can move the cursor or change colours.
std::string Printable(const std::string& raw) {
  const std::string text = Clean(raw);
  std::string out;
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are kept and the value prints as two hex digits:
    // escape becomes \x1b, four characters and a terminator in the buffer of 8.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(u));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Puts the prefix after each line feed but not before the first line, which the caller has already
// started: "a\nb" with a prefix of two spaces becomes "a\n  b".
std::string Indent(const std::string& text, const std::string& prefix) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

}  // namespace

// Counts entries, not occurrences: one finding with repeats at 5 adds 1.
std::size_t ModuleReport::Count(Severity severity) const {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; }));
}

// The first occurrence keeps its sent, got and message; a later match only raises the count, so
// its own details are dropped.
void ModuleReport::Add(Finding finding) {
  for (Finding& known : findings) {
    if (known.severity == finding.severity && known.rule == finding.rule &&
        known.method == finding.method) {
      ++known.repeats;
      return;
    }
  }
  findings.push_back(std::move(finding));
}

std::string TextReport(const std::vector<ModuleReport>& reports) {
  std::string out;
  for (const ModuleReport& report : reports) {
    out += "integration-check " + report.module + "\n";
    if (report.isolated) out += "  run in a component process of its own\n";
    for (const Finding& f : report.findings) {
      out += std::string(f.severity == Severity::kError ? "  FAIL " : "  WARN ") + f.rule + " in " +
             f.method + ": " + Printable(f.message) + "\n";
      // Printable leaves line feeds in place, so Indent can still find them and line up further
      // lines under the first.
      out += "       sent: " + Indent(Printable(f.sent), "             ") + "\n";
      out += "       got:  " + Indent(Printable(f.got), "             ") + "\n";
      // The count includes the finding shown, so repeats of 3 prints "2 more like it".
      if (f.repeats > 1) {
        out += "       (" + std::to_string(f.repeats - 1) + " more like it)\n";
      }
    }
    if (!report.output.empty()) {
      out += "  the component printed:\n    " + Indent(Printable(report.output), "    ") + "\n";
    }
    const std::size_t errors = report.Count(Severity::kError);
    const std::size_t warnings = report.Count(Severity::kWarning);
    // Only errors decide the verdict; warnings leave it at PASS. One error and no warnings reads
    // "1 error, 0 warnings".
    out += std::string(errors == 0 ? "  PASS " : "  FAILED ") + std::to_string(report.passed) +
           " checks held, " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
           (report.completed ? "" : "; the checks did not all run") + "\n";
  }
  return out;
}

std::string JsonReport(const std::vector<ModuleReport>& reports) {
  std::string out = "{\"modules\":[";
  for (std::size_t m = 0; m < reports.size(); ++m) {
    const ModuleReport& report = reports[m];
    if (m != 0) out += ",";
    // Here "passed" is the verdict, true when there are no errors, and the number of checks that
    // held goes out as "checksHeld". A run cut short without errors has "passed" true and
    // "completed" false, so a reader needs both.
    out += "{\"module\":" + Json(report.module) +
           ",\"passed\":" + (report.Count(Severity::kError) == 0 ? "true" : "false") +
           ",\"completed\":" + (report.completed ? "true" : "false") +
           ",\"checksHeld\":" + std::to_string(report.passed) +
           ",\"errors\":" + std::to_string(report.Count(Severity::kError)) +
           ",\"warnings\":" + std::to_string(report.Count(Severity::kWarning)) +
           ",\"isolated\":" + (report.isolated ? "true" : "false") + ",\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
      const Finding& f = report.findings[i];
      if (i != 0) out += ",";
      // The repeats value is the full count, the first occurrence included, unlike the "more like
      // it" figure of the text form.
      out += "{\"severity\":" + Json(SeverityName(f.severity)) + ",\"rule\":" + Json(f.rule) +
             ",\"method\":" + Json(f.method) + ",\"sent\":" + Json(f.sent) +
             ",\"got\":" + Json(f.got) + ",\"message\":" + Json(f.message) +
             ",\"repeats\":" + std::to_string(f.repeats) + "}";
    }
    out += "],\"output\":" + Json(report.output) + "}";
  }
  return out + "]}\n";
}

std::string JunitReport(const std::vector<ModuleReport>& reports) {
  std::size_t tests = 0, failures = 0;
  std::string suites;
  for (const ModuleReport& report : reports) {
    // One test case per method called; its failures are the errors found in
    // it, its output the warnings.
    std::vector<std::string> methods = report.methods;
    // A finding may name a method absent from the list of calls; adding it to the copy gives it a
    // test case, so no finding is lost.
    for (const Finding& f : report.findings) {
      if (std::find(methods.begin(), methods.end(), f.method) == methods.end()) {
        methods.push_back(f.method);
      }
    }
    std::size_t suiteFailures = 0;
    std::string cases;
    for (const std::string& method : methods) {
      std::string failureText, warningText;
      std::string firstRule;
      for (const Finding& f : report.findings) {
        if (f.method != method) continue;
        std::string& text = f.severity == Severity::kError ? failureText : warningText;
        // The failure's message attribute holds one line, so it takes the first error; the
        // element's body lists them all.
        if (f.severity == Severity::kError && firstRule.empty())
          firstRule = f.rule + ": " + f.message;
        // Collected raw and passed through Xml once when written; escaping here too would turn &
        // into a doubly escaped reference.
        text += std::string(SeverityName(f.severity)) + " " + f.rule + ": " + f.message +
                "\nsent: " + f.sent + "\ngot: " + f.got + "\n";
      }
      cases +=
          "    <testcase classname=\"" + Xml(report.module) + "\" name=\"" + Xml(method) + "\">\n";
      // A method fails once however many errors it has: two errors in one method and one in
      // another make two failures, so failures never outnumber tests.
      if (!failureText.empty()) {
        ++suiteFailures;
        cases += "      <failure message=\"" + Xml(firstRule) + "\">" + Xml(failureText) +
                 "</failure>\n";
      }
      // Warnings add output but no failure, so a method with warnings alone still passes.
      if (!warningText.empty())
        cases += "      <system-out>" + Xml(warningText) + "</system-out>\n";
      cases += "    </testcase>\n";
    }
    if (!report.completed) {
      cases += "    <testcase classname=\"" + Xml(report.module) +
               "\" name=\"all checks ran\">\n      <failure message=\"the checks did not all "
               "run\"/>\n    </testcase>\n";
      // Added only after the loop over methods, so the extra case is counted below without being
      // written twice. Three methods and an incomplete run give tests="4".
      methods.push_back("all checks ran");
      ++suiteFailures;
    }
    tests += methods.size();
    failures += suiteFailures;
    suites += "  <testsuite name=\"" + Xml(report.module) + "\" tests=\"" +
              std::to_string(methods.size()) + "\" failures=\"" + std::to_string(suiteFailures) +
              "\" errors=\"0\">\n" + cases + "  </testsuite>\n";
  }
  // The root element carries totals known only once every suite is built, which is why the suites
  // are gathered in a string of their own.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"integration-check\" "
         "tests=\"" +
         std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\">\n" + suites +
         "</testsuites>\n";
}

}  // namespace integration_check
