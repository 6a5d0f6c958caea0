#pragma once

// Setup texts as key/value pairs, and the setup parameters of a device.
//
// A device's setup travels as a flat text of the form the library's setup
// audit reads:
//   <SystemData><key>value</key>...</SystemData>
// one element per parameter, values XML-escaped, no attributes, no nesting.
// A host without a setup dialog edits it through the control data function
// "SetupEdit" (kSetupEditFunction): each SetControlData(instance,
// "SetupEdit", "KEY=VALUE") queues one edit, and the next EditSystemSetup
// applies the queued edits to the setup it is given.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/text/Text.h"
#include "sdk/Reply.h"
#include "sdk/Result.h"

namespace integrations::sdk {

struct SetupEntry {
  std::string key;
  std::string value;  // unescaped
};

namespace setup_detail {

inline bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A cursor over the text with the few steps the flat form needs.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  void SkipSpace() {
    while (pos_ < text_.size() && platform::text::IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Consume(std::string_view token) {
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // The text up to (not including) `delimiter`; false when it does not occur.
  bool Until(std::string_view delimiter, std::string_view* out) {
    const std::size_t found = text_.find(delimiter, pos_);
    if (found == std::string_view::npos) return false;
    *out = text_.substr(pos_, found - pos_);
    pos_ = found;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

inline bool Unescape(std::string_view text, std::string* out, std::string* reason) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      *out += text[i];
      continue;
    }
    const std::size_t semicolon = text.find(';', i);
    const std::string_view entity =
        semicolon == std::string_view::npos ? text.substr(i) : text.substr(i, semicolon - i + 1);
    if (entity == "&amp;") {
      *out += '&';
    } else if (entity == "&lt;") {
      *out += '<';
    } else if (entity == "&gt;") {
      *out += '>';
    } else if (entity == "&quot;") {
      *out += '"';
    } else if (entity == "&apos;") {
      *out += '\'';
    } else {
      *reason = "unknown entity reference '" + std::string(entity) + "'";
      return false;
    }
    i += entity.size() - 1;
  }
  return true;
}

// The shortest decimal text that reads back as `value` ("4", "22.5").
inline std::string ShortestNumber(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace setup_detail

// True for a name an element of the flat form can have: a letter or '_'
// first, then letters, digits, '_', '-' or '.'.
inline bool IsSetupKey(std::string_view name) {
  if (name.empty() || !setup_detail::IsNameStart(name[0])) return false;
  for (const char c : name) {
    if (!setup_detail::IsNameChar(c)) return false;
  }
  return true;
}

// Reads a flat setup text (white space between elements allowed, an optional
// "<?xml ...?>" declaration first, "<SystemData/>" for no parameters). False
// with a reason for any other form: attributes, nested elements, comments,
// mismatched tags, text after the root.
inline bool ParseFlatSetup(std::string_view text, std::vector<SetupEntry>* entries,
                           std::string* reason) {
  entries->clear();
  setup_detail::Reader in(text);
  in.SkipSpace();
  if (in.Consume("<?xml")) {
    std::string_view ignored;
    if (!in.Until("?>", &ignored)) {
      *reason = "the XML declaration is not closed";
      return false;
    }
    in.Consume("?>");
    in.SkipSpace();
  }
  if (in.Consume("<SystemData/>")) {
    in.SkipSpace();
    if (!in.AtEnd()) {
      *reason = "text follows the <SystemData/> element";
      return false;
    }
    return true;
  }
  if (!in.Consume("<SystemData>")) {
    *reason = "the text does not start with <SystemData>";
    return false;
  }
  for (;;) {
    in.SkipSpace();
    if (in.Consume("</SystemData>")) break;
    if (!in.Consume("<")) {
      *reason = "text stands outside a parameter element";
      return false;
    }
    std::string_view name;
    if (!in.Until(">", &name) || !IsSetupKey(name)) {
      *reason = "a parameter element is not a plain <name> element";
      return false;
    }
    in.Consume(">");
    std::string_view raw;
    if (!in.Until("<", &raw)) {
      *reason = "the parameter <" + std::string(name) + "> is not closed";
      return false;
    }
    if (!in.Consume("</") || !in.Consume(name) || !in.Consume(">")) {
      *reason = "the parameter <" + std::string(name) + "> holds more than a value";
      return false;
    }
    SetupEntry entry{std::string(name), {}};
    if (!setup_detail::Unescape(raw, &entry.value, reason)) return false;
    entries->push_back(std::move(entry));
  }
  in.SkipSpace();
  if (!in.AtEnd()) {
    *reason = "text follows the </SystemData> end tag";
    return false;
  }
  return true;
}

// The flat setup text of `entries`, in their order, values escaped.
inline std::string FormatFlatSetup(const std::vector<SetupEntry>& entries) {
  std::string text = "<SystemData>";
  for (const SetupEntry& entry : entries) {
    text += "<" + entry.key + ">" + EscapeXml(entry.value) + "</" + entry.key + ">";
  }
  return text + "</SystemData>";
}

// Splits one "KEY=VALUE" edit at its first '='; key and value are trimmed.
// False with a reason when there is no '=' or the key is not a setup key.
inline bool ParseSetupEdit(std::string_view edit, SetupEntry* entry, std::string* reason) {
  const std::size_t equals = edit.find('=');
  if (equals == std::string_view::npos) {
    *reason = "a setup edit has the form KEY=VALUE";
    return false;
  }
  const std::string_view key = platform::text::Trim(edit.substr(0, equals));
  if (!IsSetupKey(key)) {
    *reason = "'" + std::string(key) + "' is not a setup parameter name";
    return false;
  }
  entry->key = std::string(key);
  entry->value = std::string(platform::text::Trim(edit.substr(equals + 1)));
  return true;
}

// Checks a value: an empty text when it is valid, otherwise why it is not.
using Validator = std::function<std::string(std::string_view value)>;

// Reads a whole decimal number (blanks around it and a leading '+' allowed);
// false for anything else.
inline bool ParseInteger(std::string_view text, std::int32_t* value) {
  text = platform::text::Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// A whole decimal number between `low` and `high`.
inline Validator IntegerRange(std::int32_t low, std::int32_t high) {
  return [low, high](std::string_view value) -> std::string {
    std::int32_t number = 0;
    if (!ParseInteger(value, &number) || number < low || number > high) {
      return "'" + std::string(value) + "' is not a whole number from " + std::to_string(low) +
             " to " + std::to_string(high);
    }
    return {};
  };
}

// A decimal number (fraction allowed) between `low` and `high`.
inline Validator NumberRange(double low, double high) {
  return [low, high](std::string_view value) -> std::string {
    const std::string_view text = platform::text::Trim(value);
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(number) || number < low ||
        number > high) {
      return "'" + std::string(value) + "' is not a number from " +
             setup_detail::ShortestNumber(low) + " to " + setup_detail::ShortestNumber(high);
    }
    return {};
  };
}

// One of `choices`, compared without regard to case (blanks around ignored).
inline Validator OneOf(std::vector<std::string> choices) {
  return [choices = std::move(choices)](std::string_view value) -> std::string {
    std::string listed;
    for (const std::string& choice : choices) {
      if (platform::text::EqualsIgnoreCase(platform::text::Trim(value), choice)) return {};
      listed += (listed.empty() ? "" : ", ") + choice;
    }
    return "'" + std::string(value) + "' is not one of " + listed;
  };
}

// A non-empty text of at most `maxLength` bytes without control characters.
inline Validator PlainText(std::size_t maxLength) {
  return [maxLength](std::string_view value) -> std::string {
    if (value.empty()) return "the value is empty";
    if (value.size() > maxLength) {
      return "the value is longer than " + std::to_string(maxLength) + " characters";
    }
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return "the value holds a control character";
      }
    }
    return {};
  };
}

struct SetupParameter {
  std::string key;  // the element name in the setup text
  std::string defaultValue;
  Validator validate;  // null: any value
};

// The parameter named `key` (without regard to case), or null.
inline const SetupParameter* FindSetupParameter(const std::vector<SetupParameter>& parameters,
                                                std::string_view key) {
  for (const SetupParameter& parameter : parameters) {
    if (platform::text::EqualsIgnoreCase(parameter.key, key)) return &parameter;
  }
  return nullptr;
}

// The parameters' keys, comma-separated.
inline std::string SetupKeys(const std::vector<SetupParameter>& parameters) {
  std::string keys;
  for (const SetupParameter& p : parameters) keys += (keys.empty() ? "" : ", ") + p.key;
  return keys;
}

// Checks one "KEY=VALUE" edit against `parameters` of the integration
// `type`; on success the key comes back in its parameter's spelling.
inline Result CheckSetupEdit(const std::vector<SetupParameter>& parameters, const std::string& type,
                             std::string_view edit, SetupEntry* entry) {
  std::string reason;
  if (!ParseSetupEdit(edit, entry, &reason)) {
    return Result::InvalidRequest("setup edit '" + std::string(edit) + "': " + reason);
  }
  const SetupParameter* parameter = FindSetupParameter(parameters, entry->key);
  if (parameter == nullptr) {
    return Result::InvalidRequest(type + " has no setup parameter '" + entry->key +
                                  "'; its parameters are: " + SetupKeys(parameters));
  }
  entry->key = parameter->key;
  reason = parameter->validate ? parameter->validate(entry->value) : std::string();
  if (!reason.empty()) {
    return Result::InvalidRequest("setup parameter " + parameter->key + " of " + type + ": " +
                                  reason);
  }
  return Result::Success();
}

// The parameters with their default values, in their order.
inline std::vector<SetupEntry> DefaultSetup(const std::vector<SetupParameter>& parameters) {
  std::vector<SetupEntry> entries;
  for (const SetupParameter& parameter : parameters) {
    entries.push_back({parameter.key, parameter.defaultValue});
  }
  return entries;
}

// Applies `edits` to the flat setup text `base`: parameters the text lacks
// join with their defaults, then each edit replaces the value of its key.
// Without edits `base` comes back unchanged. False with a reason when `base`
// is not a flat setup text.
inline bool ApplySetupEdits(const std::string& base, const std::vector<SetupParameter>& parameters,
                            const std::vector<SetupEntry>& edits, std::string* newSetup,
                            std::string* reason) {
  if (edits.empty()) {
    *newSetup = base;
    return true;
  }
  std::vector<SetupEntry> entries;
  if (!ParseFlatSetup(base, &entries, reason)) return false;
  for (const SetupParameter& parameter : parameters) {
    bool present = false;
    for (const SetupEntry& entry : entries) {
      present = present || platform::text::EqualsIgnoreCase(entry.key, parameter.key);
    }
    if (!present) entries.push_back({parameter.key, parameter.defaultValue});
  }
  for (const SetupEntry& edit : edits) {
    for (SetupEntry& entry : entries) {
      if (platform::text::EqualsIgnoreCase(entry.key, edit.key)) entry.value = edit.value;
    }
  }
  *newSetup = FormatFlatSetup(entries);
  return true;
}

// The value of `key` (without regard to case) in a flat setup text, or
// `fallback` when the text is not flat or lacks the key.
inline std::string SetupValue(std::string_view setup, std::string_view key,
                              std::string fallback = {}) {
  std::vector<SetupEntry> entries;
  std::string reason;
  if (!ParseFlatSetup(setup, &entries, &reason)) return fallback;
  for (SetupEntry& entry : entries) {
    if (platform::text::EqualsIgnoreCase(entry.key, key)) return std::move(entry.value);
  }
  return fallback;
}

}  // namespace integrations::sdk
