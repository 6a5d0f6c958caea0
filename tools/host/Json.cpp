/*
 * Reads and writes JSON for the host, whose own strings are in the platform's 8-bit encoding while
 * JSON text is UTF-8. Strings cross that border through UTF-16: ToUtf8 on the way out, FromUtf8 on
 * the way in, with ASCII taking a short cut past both. Parse limits nesting and reports bad text
 * as an empty result; the lookups by name then fall back to a default when a member is missing or
 * of another type. Hex and FromHex carry raw bytes as text.
 */
#include "tools/host/Json.h"

#include <cstdint>

#include "platform/text/Text.h"

namespace host::json {

namespace {

// Checked by Parse before the parser runs; 32 nested brackets pass and the 33rd is refused.
constexpr int kMaxDepth = 32;

// Takes a code point up to 0x10FFFF, the highest a surrogate pair can give. U+20AC takes the third
// branch and becomes E2 82 AC.
void AppendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 as UTF-8 whatever the platform's 8-bit encoding is; an unpaired
// surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second unit is used up here, hence the extra step of `i`.
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    AppendUtf8(code, &out);
  }
  return out;
}

// UTF-8 as UTF-16; the text was checked (it came from the JSON parser or
// from EncodeUtf8), so only well-formed sequences are met.
std::u16string DecodeUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // bytes to follow.
    std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (code >= 0x10000) {
      // The reverse of the joining in EncodeUtf8: 0x1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether arrays and objects nest at most kMaxDepth deep (brackets inside
// strings do not count). The parser itself needs no bound, but writing a
// value back out recurses once per level.
bool DepthBounded(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and a bracket after it is
      // not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      // Can fall below zero on unmatched closing brackets; such text passes here and is then
      // rejected by the parser.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string ToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return EncodeUtf8(platform::text::Utf8ToUtf16(text));
}

std::string FromUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return platform::text::Utf16ToUtf8(DecodeUtf8(utf8));
}

// Tells whether text survives the way into JSON and back byte for byte.
bool RoundTrips(std::string_view text) {
  return IsAscii(text) || FromUtf8(ToUtf8(text)) == text;
}

std::optional<Value> Parse(std::string_view text) {
  if (!DepthBounded(text)) return std::nullopt;
  // The last argument turns exceptions off: malformed text gives a discarded value instead.
  Value value = Value::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(&out, text);
  return out;
}

void AppendQuoted(std::string* out, std::string_view text) {
  // Printable ASCII without a quote or a backslash is its own literal, and
  // most values are such text: only the others go through the writer.
  bool plain = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (!plain) {
    *out += Write(Value(ToUtf8(text)));
    return;
  }
  // Two more for the quotes: appending ab takes four characters.
  out->reserve(out->size() + text.size() + 2);
  *out += '"';
  *out += text;
  *out += '"';
}

std::string Write(const Value& value) {
  // Writes one line without indentation and leaves non-ASCII characters unescaped. Bytes that are
  // not valid UTF-8 become U+FFFD; the library's default would throw.
  std::string out = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  // DEL is a control character to a terminal that shows the text.
  for (std::size_t at = out.find('\x7f'); at != std::string::npos; at = out.find('\x7f', at)) {
    // The replacement holds no DEL itself, so searching on from the same position comes to an end.
    out.replace(at, 1, "\\u007f");
  }
  return out;
}

// The pointer leads into `object` and is good only while that value lives unchanged.
const Value* Find(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::string String(const Value& object, std::string_view name, const std::string& fallback) {
  const Value* member = Find(object, name);
  return member != nullptr && member->is_string() ? FromUtf8(member->get_ref<const std::string&>())
                                                  : fallback;
}

bool Bool(const Value& object, std::string_view name, bool fallback) {
  const Value* member = Find(object, name);
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

// A missing member is an empty list, but a member that is no array, or holds one item that is no
// string, gives no result, so a caller can tell absent from malformed.
std::optional<std::vector<std::string>> Strings(const Value& object, std::string_view name) {
  const Value* member = Find(object, name);
  if (member == nullptr) return std::vector<std::string>{};
  if (!member->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& item : *member) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(FromUtf8(item.get_ref<const std::string&>()));
  }
  return texts;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte from 0x80 up cannot give a negative index; 0xAF becomes "af".
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes digits of either case; "4a" gives 4 * 16 + 10 = 74. Empty input gives an empty string,
// while an odd length or a foreign character gives no result.
std::optional<std::string> FromHex(std::string_view hex) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace host::json
