// The setup change audit on any pair of setup texts: the four setup readers
// on both texts, then Audit with enhanced security on, its records read back
// from the real audit trail.
//
// Input: two bytes that give the length of the previous text (modulo what
// is there), the previous text, then the new text. Both may hold any byte,
// zeros included.
//
// What must hold: the list readers count what they append; values are
// pieces of their text, a parameter value holds no "<" and an attribute
// value no double quote; Audit writes exactly the records that the creation
// or comparison pass over the readers' answers calls for, in order, each one
// line long without control characters, and unescaped the text it was made
// from; the hash chain of the trail verifies.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


#include "fuzz/FuzzHost.h"
#include "manager/IntegrationManager.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/text/Text.h"
#include "tests/fixtures/ManagerAccess.h"

namespace {

using Access = CIntegrationManagerTestAccess;
using fuzz_support::Check;

constexpr char kNotAParameterValue[] = "Not a parameter value.";
constexpr char kNotAnAttributeValue[] = "Not an attribute value.";
// Names looked at per text; a text of N bytes has at most N anyway.
constexpr std::size_t kMaxNames = 64;
// The trail is started afresh after this many inputs, so reading it back
// stays cheap.
constexpr int kInputsPerTrail = 200;

// The readers see a text up to its first zero byte.
std::string_view Readable(const std::string& text) {
  return std::string_view(text).substr(0, text.find('\0'));
}

void CheckReaders(const std::string& setup, CStringArray* names) {
  const std::string_view readable = Readable(setup);
  names->push_back("sentinel");
  const int count = Access::ParameterList(setup, *names);
  Check(count >= 0 && static_cast<std::size_t>(count) + 1 == names->size(),
        "ParameterList's count differs from what it appended");
  names->erase(names->begin());
  for (std::size_t i = 0; i < names->size() && i < kMaxNames; ++i) {
    const std::string& name = (*names)[i];
    Check(readable.find(name) != std::string_view::npos, "a parameter name is no piece of the text");
    for (const int index : {0, 1, -7}) {
      const std::string value = Access::ParameterValue(setup, name, index);
      if (value == kNotAParameterValue) continue;
      Check(value.find('<') == std::string::npos, "a parameter value holds a \"<\"");
      Check(readable.find(value) != std::string_view::npos, "a parameter value is no piece of the text");
    }
    CStringArray attributes;
    const int attributeCount = Access::AttributeList(setup, name, 0, attributes);
    Check(attributeCount >= 0 && static_cast<std::size_t>(attributeCount) == attributes.size(),
          "AttributeList's count differs from what it appended");
    for (std::size_t k = 0; k < attributes.size() && k < kMaxNames; ++k) {
      const std::string value = Access::AttributeValue(setup, name, 0, attributes[k]);
      if (value == kNotAnAttributeValue) continue;
      Check(value.find('"') == std::string::npos, "an attribute value holds a double quote");
      Check(readable.find(value) != std::string_view::npos, "an attribute value is no piece of the text");
    }
  }
}

// A record as it was made, from the record as the trail keeps it: the
// escapes "\\", "\n", "\r" and "\xNN" decoded. False when the kept text
// holds anything else after a backslash.
bool Unescape(const std::string& kept, std::string* made) {
  made->clear();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != '\\') {
      *made += kept[i];
      continue;
    }
    if (++i >= kept.size()) return false;
    if (kept[i] == '\\') {
      *made += '\\';
    } else if (kept[i] == 'n') {
      *made += '\n';
    } else if (kept[i] == 'r') {
      *made += '\r';
    } else if (kept[i] == 'x' && i + 2 < kept.size() &&
               std::isxdigit(static_cast<unsigned char>(kept[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(kept[i + 2]))) {
      *made += static_cast<char>(std::stoi(kept.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool IsEmptyDocument(const std::string& text) {
  return platform::text::EqualsIgnoreCase(text, "<SystemData></SystemData>");
}

// The records the two passes call for, built from the readers' answers.
std::vector<std::string> ExpectedRecords(const std::string& previous, const std::string& next) {
  std::vector<std::string> records;
  if (previous.empty() && (next.empty() || IsEmptyDocument(next))) return records;
  const bool creation = (previous.empty() || IsEmptyDocument(previous)) && !next.empty();
  if (!creation && next == previous) return records;
  const std::string prefix = "Fuzz Type Fuzz_1 setup parameter \"";
  CStringArray names;
  Access::ParameterList(next, names);
  for (const std::string& name : names) {
    const std::string value = Access::ParameterValue(next, name, 0);
    if (value != kNotAParameterValue) {
      const std::string before =
          creation ? std::string(kNotAParameterValue) : Access::ParameterValue(previous, name, 0);
      if (before == kNotAParameterValue) {
        records.push_back(prefix + name + "\" created with value \"" + value + "\".");
      } else if (before != value) {
        records.push_back(prefix + name + "\" was changed from \"" + before + "\" to \"" +
                          value + "\".");
      }
      continue;
    }
    CStringArray attributes;
    Access::AttributeList(next, name, 0, attributes);
    for (const std::string& attribute : attributes) {
      const std::string value = Access::AttributeValue(next, name, 0, attribute);
      if (creation && value == kNotAnAttributeValue) continue;
      const std::string before = creation ? std::string(kNotAnAttributeValue)
                                          : Access::AttributeValue(previous, name, 0, attribute);
      if (before == kNotAnAttributeValue) {
        records.push_back(prefix + name + "." + attribute + "\" created with value \"" +
                          value + "\".");
      } else if (before != value) {
        records.push_back(prefix + name + "." + attribute + "\" was changed from \"" +
                          before + "\" to \"" + value + "\".");
      }
    }
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzHost& host = fuzz_support::FuzzHost::Get();
  static std::size_t seen = 0;
  static int inputs = 0;
  if (inputs++ == 0) {
    host.SetEnhancedSecurity(true);
    CIntegrationManager::GetSingleton();
  }
  if (inputs % kInputsPerTrail == 0) {
    Check(orqextapp_testing::FirstBrokenRow() == 0 ||
              orqextapp_testing::ReadRecords().empty(),
          "the audit trail's hash chain does not verify");
    host.RemoveAuditDatabase();
    seen = 0;
  }

  fuzz_support::InputReader input(data, size);
  const std::size_t split = static_cast<std::size_t>(input.Byte() | input.Byte() << 8);
  const std::string_view rest = input.Rest();
  const std::size_t previousLength = rest.empty() ? 0 : split % (rest.size() + 1);
  const std::string previous(rest.substr(0, previousLength));
  const std::string next(rest.substr(previousLength));

  CStringArray previousNames;
  CStringArray nextNames;
  CheckReaders(previous, &previousNames);
  CheckReaders(next, &nextNames);

  const std::vector<std::string> expected = ExpectedRecords(previous, next);
  Access::Audit("Fuzz Type", "Fuzz_1", previous, next);
  std::int32_t status = 0;
  const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords(&status);
  Check(status == kOrqOk || (status == kOrqNoAuditTrail && records.empty()),
        "the audit trail cannot be read");
  // Each record kept is one line without control characters (tabs aside),
  // and unescaped it is the record the passes call for.
  std::vector<std::string> written;
  for (std::size_t i = seen; i < records.size(); ++i) {
    const std::string& kept = records[i].text;
    for (const char c : kept) {
      Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
            "a record holds a line break or another control character");
    }
    std::string made;
    Check(Unescape(kept, &made), "a record holds a backslash that escapes nothing: " + kept);
    written.push_back(made);
  }
  seen = records.size();
  if (written != expected) {
    std::string what = "Audit wrote other records than the passes call for:";
    for (const std::string& record : written) what += "\n  written  " + record;
    for (const std::string& record : expected) what += "\n  expected " + record;
    fuzz_support::Fail(what);
  }
  return 0;
}
