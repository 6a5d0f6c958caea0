#pragma once

// JSON for the host's outputs, the service's request bodies and replies and
// the checker's reports, over nlohmann-json. JSON text is always UTF-8; the
// host's own strings are the platform's 8-bit text (UTF-8 on POSIX, the ANSI
// code page on Windows), so every string crosses through ToUtf8 on its way
// out and through FromUtf8 on its way in.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::json {

// Objects keep their members in the order they were written.
using Value = nlohmann::ordered_json;

// Platform text as UTF-8: a byte sequence the platform's encoding does not
// define becomes U+FFFD. The stored text keeps its bytes; only its JSON form
// is converted.
std::string ToUtf8(std::string_view text);
// UTF-8 as platform text (on Windows a character the code page lacks
// becomes '?'; on POSIX the text is returned as it is).
std::string FromUtf8(std::string_view utf8);
// Whether `text` comes back from FromUtf8(ToUtf8(text)) byte for byte.
bool RoundTrips(std::string_view text);

// Platform text as a JSON string value.
inline Value Text(std::string_view text) { return Value(ToUtf8(text)); }

// The one value `text` holds, with white space around it; nullopt when the
// text is not exactly one well-formed value, is not valid UTF-8, or nests
// deeper than 32 arrays and objects.
std::optional<Value> Parse(std::string_view text);

// Platform text as a JSON string literal: valid UTF-8, control characters
// and DEL escaped.
std::string Quote(std::string_view text);
// Appends Quote(text) to `*out`.
void AppendQuoted(std::string* out, std::string_view text);

// The value written compactly (a string that is not valid UTF-8 has its bad
// bytes replaced by U+FFFD, never an exception).
std::string Write(const Value& value);

// Members of an object, by name: null when `object` is no object or has no
// such member.
const Value* Find(const Value& object, std::string_view name);
// A string member as platform text, or `fallback` when it is missing or no
// string.
std::string String(const Value& object, std::string_view name, const std::string& fallback = {});
bool Bool(const Value& object, std::string_view name, bool fallback = false);
// A member that is an array of strings, as platform text: empty when the
// member is missing, nullopt when it is present but not such an array.
std::optional<std::vector<std::string>> Strings(const Value& object, std::string_view name);

// Bytes as lower-case hex and back (for texts that are not UTF-8 and must
// travel unchanged); nullopt for text that is not an even run of hex digits.
std::string Hex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace host::json
