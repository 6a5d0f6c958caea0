#pragma once

// A small JSON value for the service's request bodies and replies: a strict
// reader (bounded depth, whole text one value) and a compact writer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::json {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // The member called `name`, or null when there is none.
  const Value* Find(std::string_view name) const;
  // A string member's value, or `fallback` when it is missing or no string.
  std::string String(std::string_view name, const std::string& fallback = {}) const;
  bool Bool(std::string_view name, bool fallback = false) const;
  // A member that is an array of strings; nullopt when present but not one.
  std::optional<std::vector<std::string>> Strings(std::string_view name) const;
};

// The one value `text` holds, with white space around it; nullopt when the
// text is not exactly one well-formed value.
std::optional<Value> Parse(std::string_view text);

// `text` as a JSON string literal (UTF-8 kept, control characters escaped).
std::string Quote(std::string_view text);

// The value written compactly.
std::string Write(const Value& value);

}  // namespace host::json
