// The setup change audit: CIntegrationManager::Audit and the four setup
// readers it compares setup texts with.
//
// A setup text is read in its flat form, without an XML parser: the root
// start tag (everything up to the first ">") is skipped, then come value
// parameters (<Name>value</Name>) and attribute parameters
// (<Name attr="value" .../>), separated by white space, up to the end marker
// "</SystemData>" or the end of the text.
//
// The readers walk the text with the parameter string functions, which stop
// at the terminating zero as well as at their delimiter. Every step checks
// which of the two ended the field, and a missing delimiter ends the walk
// there: whatever the text holds (no ">", no quotes, a name without a blank,
// a text that ends inside an element), nothing past its terminating zero is
// read, and a construct cut short is not reported. A text that holds a zero
// byte is read up to it.

#include <fmt/printf.h>

#include <map>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "support/ConfigurationFileText.h"
#include "manager/IntegrationManager.h"
#include "manager/SetupAudit.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/text/Text.h"
#include "platform/zr9api/Zr9Api.h"

namespace {

using platform::zr9api::kZr9Exact;
using platform::zr9api::Zr9CompareToDelimiter;
using platform::zr9api::Zr9CopyToDelimiter;
using platform::zr9api::Zr9LengthToDelimiter;

constexpr char kNotAParameterValue[] = "Not a parameter value.";
constexpr char kNotAnAttributeValue[] = "Not an attribute value.";
constexpr char kEmptySetupDocument[] = "<SystemData></SystemData>";
constexpr char kEndMarker[] = "/SystemData";

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Stops at the terminating zero, which is no white space.
const char* SkipWhiteSpace(const char* p) {
  while (IsWhiteSpace(*p)) ++p;
  return p;
}

// The first `delimiter` at or after `p`, or null when the text ends first.
const char* FindDelimiter(const char* p, char delimiter) {
  const char* at = p + Zr9LengthToDelimiter(p, delimiter);
  return *at == delimiter ? at : nullptr;
}

// The characters from `p` up to `delimiter` (or the end of the text).
std::string CopyField(const char* p, char delimiter) {
  const std::int32_t length = Zr9LengthToDelimiter(p, delimiter);
  std::string field(static_cast<std::size_t>(length) + 1, '\0');
  Zr9CopyToDelimiter(field.data(), p, delimiter, kZr9Exact);
  field.resize(static_cast<std::size_t>(length));
  return field;
}

// True when the characters from `p` up to `delimiter` are exactly `text`.
bool FieldEquals(const char* p, const std::string& text, char delimiter) {
  return Zr9CompareToDelimiter(p, text.c_str(), delimiter, kZr9Exact) == 0;
}

bool IsEmptySetupDocument(const std::string& setup) {
  return platform::text::EqualsIgnoreCase(setup, kEmptySetupDocument);
}

// One child element as the walk meets it.
struct Element {
  const char* name;   // just after the "<"
  const char* close;  // the ">" that ends the start tag
  // Attribute parameters only: the blank that ends the name, or null when
  // the tag holds none (a malformed element that no reader reports).
  const char* blank;
  bool attribute;  // a "/" stands right before `close`
};

// Calls visit(element) for every child element of `setup` in order, until
// visit returns true or the walk ends.
template <typename Visit>
void WalkElements(const std::string& setup, Visit visit) {
  const char* rootEnd = FindDelimiter(setup.c_str(), '>');
  if (rootEnd == nullptr) return;
  const char* p = SkipWhiteSpace(rootEnd + 1);
  while (*p != '\0') {
    if (*p == '<') ++p;
    if (FieldEquals(p, kEndMarker, '>')) return;
    const char* close = FindDelimiter(p, '>');
    if (close == nullptr) return;  // the text ends inside the start tag
    Element element{p, close, nullptr, close > p && close[-1] == '/'};
    if (element.attribute) {
      const char* blank = FindDelimiter(p, ' ');
      if (blank != nullptr && blank < close) element.blank = blank;
    } else {
      // A value parameter is met once its value is complete.
      if (FindDelimiter(close + 1, '<') == nullptr) return;  // the text ends inside the value
    }
    if (visit(element)) return;
    p = close + 1;
    if (!element.attribute) {
      const char* endTagClose = FindDelimiter(p, '>');
      if (endTagClose == nullptr) return;  // the text ends inside the end tag
      p = endTagClose + 1;
    }
    p = SkipWhiteSpace(p);
  }
}

// The value parameter's value: the text after its start tag up to the next
// "<".
std::string ValueOf(const Element& element) { return CopyField(element.close + 1, '<'); }

// Calls visit(name, valueStart) for every attribute of an attribute
// parameter, in order, until visit returns true. `name` points at the
// attribute's name (ended by "="), `valueStart` at the first character of its
// quoted value (ended by a double quote). An attribute whose "=" or quotes
// are missing, or lie beyond the element's ">", ends the list.
template <typename Visit>
void WalkAttributes(const Element& element, Visit visit) {
  if (element.blank == nullptr) return;
  const char* p = element.blank + 1;
  for (;;) {
    p = SkipWhiteSpace(p);
    const char* equals = FindDelimiter(p, '=');
    if (equals == nullptr || equals > element.close) return;
    const char* open = FindDelimiter(p, '"');
    if (open == nullptr || open > element.close) return;
    const char* closingQuote = FindDelimiter(open + 1, '"');
    if (closingQuote == nullptr || closingQuote > element.close) return;
    if (visit(p, open + 1)) return;
    p = closingQuote + 1;
    if (*p == '/' || *p == '\0') return;
  }
}

// Finds the attribute parameter named `name`, occurrence `index` (counting
// from 0), and calls visit(element) for it. False when there is none.
template <typename Visit>
bool WithAttributeParameter(const std::string& setup, const std::string& name, int index,
                            Visit visit) {
  if (index < 0) index = 0;
  int matches = 0;
  bool found = false;
  WalkElements(setup, [&](const Element& element) {
    if (!element.attribute || element.blank == nullptr) return false;
    if (!FieldEquals(element.name, name, ' ')) return false;
    if (matches++ < index) return false;
    found = true;
    visit(element);
    return true;
  });
  return found;
}

// A record is one line of text. Setup values may hold line breaks and other
// control characters; they are written as escapes ("\n", "\r", "\xNN";
// tabs stay), so that no setup text can make one record read as several in a
// listing of the trail. A backslash is written as "\\", so that every
// record reads back as exactly the text it was made from.
std::string OneLineRecord(std::string record) {
  // Nearly every record holds nothing to escape and is kept as it is.
  bool plain = true;
  for (const char c : record) {
    const auto u = static_cast<unsigned char>(c);
    plain &= c != '\\' && (u >= 0x20 || c == '\t');
  }
  if (plain) return record;
  return platform::text::OneLine(record);
}

void WriteRecord(std::string record) {
  OrqAddSystemAuditRecord(OneLineRecord(std::move(record)).c_str());
}

}  // namespace

int CIntegrationManager::ParameterList(const std::string& setup, CStringArray& names) {
  if (setup.empty()) return 0;
  int count = 0;
  WalkElements(setup, [&](const Element& element) {
    if (element.attribute) {
      if (element.blank == nullptr) return false;
      names.push_back(CopyField(element.name, ' '));
    } else {
      names.push_back(CopyField(element.name, '>'));
    }
    ++count;
    return false;
  });
  return count;
}

std::string CIntegrationManager::ParameterValue(const std::string& setup, const std::string& name,
                                                int index) {
  if (setup.empty() || name.empty()) return kNotAParameterValue;
  if (index < 0) index = 0;
  int matches = 0;
  std::string result = kNotAParameterValue;
  WalkElements(setup, [&](const Element& element) {
    if (element.attribute || !FieldEquals(element.name, name, '>')) return false;
    if (matches++ < index) return false;
    result = ValueOf(element);
    return true;
  });
  return result;
}

int CIntegrationManager::AttributeList(const std::string& setup, const std::string& name, int index,
                                       CStringArray& names) {
  if (setup.empty() || name.empty()) return 0;
  int count = 0;
  WithAttributeParameter(setup, name, index, [&](const Element& element) {
    WalkAttributes(element, [&](const char* attribute, const char*) {
      names.push_back(CopyField(attribute, '='));
      ++count;
      return false;
    });
  });
  return count;
}

std::string CIntegrationManager::AttributeValue(const std::string& setup, const std::string& name,
                                                int index, const std::string& attribute) {
  if (setup.empty() || name.empty() || attribute.empty()) return kNotAnAttributeValue;
  std::string result = kNotAnAttributeValue;
  WithAttributeParameter(setup, name, index, [&](const Element& element) {
    WalkAttributes(element, [&](const char* candidate, const char* valueStart) {
      if (!FieldEquals(candidate, attribute, '=')) return false;
      result = CopyField(valueStart, '"');
      return true;
    });
  });
  return result;
}

void CIntegrationManager::Audit(const std::string& integrationType, const std::string& instanceName,
                                const std::string& previousSetupInfo,
                                const std::string& newSetupInfo) {
  const std::string& previous = previousSetupInfo;
  const std::string& next = newSetupInfo;
  if (previous.empty() && (next.empty() || IsEmptySetupDocument(next))) return;
  AuditSetup(OrqCheckEnhancedSecurityEnabled() != 0, integrationType, instanceName, previous, next);
}

void CIntegrationManager::AuditSetup(bool enhancedSecurityOn, const std::string& integrationType,
                                     const std::string& instanceName,
                                     const std::string& previousSetupInfo,
                                     const std::string& newSetupInfo) {
  const std::string& previous = previousSetupInfo;
  const std::string& next = newSetupInfo;
  if (previous.empty() && (next.empty() || IsEmptySetupDocument(next))) return;
  if (!enhancedSecurityOn) return;

  const auto parameterCreated = [&](const std::string& name, const std::string& value) {
    WriteRecord(fmt::sprintf("%s %s setup parameter \"%s\" created with value \"%s\".",
                             integrationType, instanceName, name, value));
  };
  const auto parameterChanged = [&](const std::string& name, const std::string& before,
                                    const std::string& after) {
    WriteRecord(fmt::sprintf("%s %s setup parameter \"%s\" was changed from \"%s\" to \"%s\".",
                             integrationType, instanceName, name, before, after));
  };
  const auto attributeCreated = [&](const std::string& name, const std::string& attribute,
                                    const std::string& value) {
    WriteRecord(fmt::sprintf("%s %s setup parameter \"%s.%s\" created with value \"%s\".",
                             integrationType, instanceName, name, attribute, value));
  };
  const auto attributeChanged = [&](const std::string& name, const std::string& attribute,
                                    const std::string& before, const std::string& after) {
    WriteRecord(fmt::sprintf("%s %s setup parameter \"%s.%s\" was changed from \"%s\" to \"%s\".",
                             integrationType, instanceName, name, attribute, before, after));
  };

  CStringArray names;
  if ((previous.empty() || IsEmptySetupDocument(previous)) && !next.empty()) {
    // Creation pass: every value of the new setup is new.
    ParameterList(next, names);
    for (const std::string& name : names) {
      const std::string value = ParameterValue(next, name, 0);
      if (value != kNotAParameterValue) {
        parameterCreated(name, value);
        continue;
      }
      CStringArray attributes;
      AttributeList(next, name, 0, attributes);
      for (const std::string& attribute : attributes) {
        const std::string attributeValue = AttributeValue(next, name, 0, attribute);
        if (attributeValue != kNotAnAttributeValue)
          attributeCreated(name, attribute, attributeValue);
      }
    }
    return;
  }

  if (next == previous) return;
  // Comparison pass over the parameters of the new setup; what only the
  // previous setup holds leaves no record.
  ParameterList(next, names);
  for (const std::string& name : names) {
    const std::string value = ParameterValue(next, name, 0);
    if (value != kNotAParameterValue) {
      const std::string before = ParameterValue(previous, name, 0);
      if (before == kNotAParameterValue) {
        parameterCreated(name, value);
      } else if (before != value) {
        parameterChanged(name, before, value);
      }
      continue;
    }
    CStringArray attributes;
    AttributeList(next, name, 0, attributes);
    for (const std::string& attribute : attributes) {
      const std::string attributeValue = AttributeValue(next, name, 0, attribute);
      const std::string before = AttributeValue(previous, name, 0, attribute);
      if (before == kNotAnAttributeValue) {
        attributeCreated(name, attribute, attributeValue);
      } else if (before != attributeValue) {
        attributeChanged(name, attribute, before, attributeValue);
      }
    }
  }
}

namespace setup_audit {
namespace {

// One device entry of a configuration file as the save audit compares it.
struct Entry {
  std::string type;
  std::string connection;
  std::string deckPlate;
};

// The text of the element `<name>` that starts in `text` at or after `from`
// and before `limit`; npos-free: an element that is not there, or not
// closed before `limit`, gives nullopt.
// An element's tags.
struct Tags {
  std::string_view open;
  std::string_view close;
};
constexpr Tags kInstanceNameTags{"<InstanceName>", "</InstanceName>"};
constexpr Tags kTypeTags{"<Type>", "</Type>"};
constexpr Tags kConnectionTags{"<Connection>", "</Connection>"};
constexpr Tags kDeckPositionTags{"<DeckPosition>", "</DeckPosition>"};

bool FieldOf(std::string_view text, std::size_t from, std::size_t limit, const Tags& tags,
             std::string* value) {
  const std::string_view open = tags.open;
  const std::string_view close = tags.close;
  const std::size_t start = text.find(open, from);
  if (start == std::string_view::npos || start >= limit) return false;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos || end > limit) return false;
  *value = configuration_text::UnescapeField(
      text.substr(start + open.size(), end - start - open.size()));
  return true;
}

// The entries of a configuration file in the layout that saves write, by
// instance name. Only an entry's own fields, before its setup, are read, so
// nothing inside a setup can pass for one.
std::map<std::string, Entry> EntriesOf(std::string_view text) {
  std::map<std::string, Entry> entries;
  std::size_t at = 0;
  while ((at = text.find("<Device>", at)) != std::string_view::npos) {
    std::size_t setup = text.find("<SetupInfoRoot>", at);
    if (setup == std::string_view::npos) setup = text.size();
    Entry entry;
    std::string name;
    if (FieldOf(text, at, setup, kInstanceNameTags, &name)) {
      FieldOf(text, at, setup, kTypeTags, &entry.type);
      FieldOf(text, at, setup, kConnectionTags, &entry.connection);
      FieldOf(text, at, setup, kDeckPositionTags, &entry.deckPlate);
      // A later entry of a name displaces an earlier one, as at the load.
      entries.insert_or_assign(entries.end(), std::move(name), std::move(entry));
    }
    const std::size_t setupEnd = text.find("</SetupInfoRoot>", setup);
    at = setupEnd == std::string_view::npos ? text.size() : setupEnd;
  }
  return entries;
}

void WriteChange(const std::string& text) {
  OrqAddConfigurationEvent(kOrqConfigurationChange, OneLineRecord(text).c_str());
}

}  // namespace

SaveAudit::SaveAudit(const std::string& filePath) : filePath_(filePath) {
  on_ = OrqCheckEnhancedSecurityEnabled() != 0;
  if (!on_) return;
  // Only a regular file of a configuration's size is compared; anything else
  // counts as no previous file, as the load takes it.
  platform::file::ReadRegularFile(filePath_, CIntegrationManager::kMaxConfigurationBytes,
                                 &previous_);
  // The batch's commit and the outcome's share one connection.
  held_ = OrqHoldAuditTrail() == kOrqOk;
  open_ = OrqBeginAuditBatch() == kOrqOk;
}

SaveAudit::~SaveAudit() {
  if (open_) OrqEndAuditBatch();
  if (held_) OrqReleaseAuditTrail();
}

void SaveAudit::Close(std::string_view newText,
                      const std::vector<CIntegrationManager::DroppedDevice>& dropped) {
  if (!on_) return;
  // A save that keeps the file as it was (the common one) reads its
  // entries once: the two lists are then the same.
  const std::map<std::string, Entry> after = EntriesOf(newText);
  const bool same = previous_ == newText;
  const std::map<std::string, Entry> before = same ? std::map<std::string, Entry>() : EntriesOf(previous_);
  const std::map<std::string, Entry>& previousEntries = same ? after : before;
  devicesAfter_ = static_cast<int>(after.size());
  closedText_ = newText;
  // A device that the load could not take and that the new file no longer
  // holds is gone because of the load, not because someone removed it.
  std::set<std::string> told;
  for (const CIntegrationManager::DroppedDevice& device : dropped) {
    // A shadowed entry is gone even though its name stays, held by the
    // entry that displaced it.
    if ((!device.shadowed && after.count(device.instanceName) != 0) ||
        !told.insert(device.instanceName).second) {
      continue;
    }
    WriteChange(fmt::sprintf(
        "%s %s device dropped by the last load and removed from the configuration: %s",
        device.integrationType, device.instanceName, device.reason));
  }
  for (const auto& [name, entry] : previousEntries) {
    if (after.count(name) == 0 && told.count(name) == 0) {
      WriteChange(fmt::sprintf("%s %s device removed from the configuration.", entry.type, name));
    }
  }
  for (const auto& [name, entry] : after) {
    const auto it = previousEntries.find(name);
    if (it == previousEntries.end()) {
      WriteChange(fmt::sprintf(
          "%s %s device added to the configuration with connection \"%s\" and deck plate \"%s\".",
          entry.type, name, entry.connection, entry.deckPlate));
      continue;
    }
    if (it->second.connection != entry.connection) {
      WriteChange(fmt::sprintf("%s %s connection was changed from \"%s\" to \"%s\".", entry.type,
                               name, it->second.connection, entry.connection));
    }
    if (it->second.deckPlate != entry.deckPlate) {
      WriteChange(fmt::sprintf("%s %s deck plate was changed from \"%s\" to \"%s\".", entry.type,
                               name, it->second.deckPlate, entry.deckPlate));
    }
  }
  if (open_) {
    open_ = false;
    OrqEndAuditBatch();
  }
}

int SaveAudit::DevicesIn(std::string_view newText) const {
  // The text that Close read is the one the save wrote (the same bytes at
  // the same place); any other is read here.
  if (devicesAfter_ >= 0 && closedText_.data() == newText.data() &&
      closedText_.size() == newText.size()) {
    return devicesAfter_;
  }
  return static_cast<int>(EntriesOf(newText).size());
}

void SaveAudit::Outcome(bool replaced, std::string_view newText) {
  if (!on_) return;
  if (!replaced) {
    OrqAddConfigurationEvent(
        kOrqConfigurationSaveFailed,
        OneLineRecord(fmt::sprintf("Configuration not saved: file \"%s\" could not be replaced.",
                                   filePath_))
            .c_str());
    return;
  }
  char hex[65] = {};
  if (OrqSha256Hex(newText.data(), newText.size(), hex) != kOrqOk) hex[0] = '\0';
  OrqAddConfigurationEvent(
      kOrqConfigurationSaved,
      OneLineRecord(fmt::sprintf("Configuration saved: file \"%s\", %d devices, SHA-256 %s.",
                                 filePath_, DevicesIn(newText), hex))
          .c_str());
}

}  // namespace setup_audit
