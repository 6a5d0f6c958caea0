/*
 * Turns JSON text into a tree of Values and back. Parse runs a recursive descent Reader whose
 * methods share one cursor, `at_`, that only moves forward; a failed read at any level makes
 * Document return nullopt and discard what was built so far. The Value accessors then look up
 * members, with fallbacks for missing ones, and Write walks the tree recursively, using Quote for
 * strings and keys.
 */
#include "tools/host/Json.h"

#include <cstdio>
#include <cstdlib>

namespace host::json {

namespace {

// Limits recursion, and so stack use. The outermost value has depth 0, so 33 nested empty arrays
// parse and 34 do not.
constexpr int kMaxDepth = 32;

class Reader final {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Value> Document() {
    Value value;
    if (!ReadValue(&value, 0)) return std::nullopt;
    SkipSpace();
    // Anything but white space after the value is an error, so `1 2` is refused.
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                  text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // What follows the word is not looked at; `truex` fails later, because the `x` is neither a
  // separator nor the end of the text.
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Expects a freshly made `value`: `null` and `false` rely on its defaults and do not reset them.
  bool ReadValue(Value* value, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return ReadObject(value, depth);
    if (c == '[') return ReadArray(value, depth);
    if (c == '"') {
      value->kind = Value::Kind::kString;
      return ReadString(&value->text);
    }
    if (Word("true")) {
      value->kind = Value::Kind::kBool;
      value->boolean = true;
      return true;
    }
    if (Word("false")) {
      value->kind = Value::Kind::kBool;
      return true;
    }
    if (Word("null")) return true;
    const std::size_t start = at_;
    // Takes the longest run of number characters and lets strtod judge it: `1-2` is refused
    // because strtod stops after the `1`. The copy in `text` gives strtod its terminator and keeps
    // the spelling for Write.
    while (at_ < text_.size() &&
           std::string_view("+-.eE0123456789").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return false;
    value->kind = Value::Kind::kNumber;
    value->text = std::string(text_.substr(start, at_ - start));
    char* end = nullptr;
    value->number = std::strtod(value->text.c_str(), &end);
    return end == value->text.c_str() + value->text.size();
  }
  bool ReadObject(Value* value, int depth) {
    value->kind = Value::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      std::string key;
      Value member;
      // ReadString does not skip white space itself. After a comma it must find another key, so a
      // trailing comma is refused. Repeated keys are all kept, and Find returns the first.
      SkipSpace();
      if (!ReadString(&key) || !Take(':') || !ReadValue(&member, depth + 1)) return false;
      value->members.emplace_back(std::move(key), std::move(member));
    } while (Take(','));
    return Take('}');
  }
  bool ReadArray(Value* value, int depth) {
    value->kind = Value::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      Value item;
      if (!ReadValue(&item, depth + 1)) return false;
      value->items.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }
  // Spreads the code's bits over one to four bytes, six to each continuation byte: 0xE9 becomes
  // 0xC3 0xA9.
  static void AppendUtf8(unsigned long code, std::string* out) {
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
  bool ReadHex4(unsigned long* code) {
    if (at_ + 4 > text_.size()) return false;
    const std::string hex(text_.substr(at_, 4));
    char* end = nullptr;
    *code = std::strtoul(hex.c_str(), &end, 16);
    at_ += 4;
    return end == hex.c_str() + 4;
  }
  bool ReadString(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // The cast matters where char is signed: without it UTF-8 bytes from 0x80 up would count as
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned long code = 0;
          if (!ReadHex4(&code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            unsigned long low = 0;
            if (!ReadHex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
          }
          AppendUtf8(code, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const Value* Value::Find(std::string_view name) const {
  // The pointer returned leads into this value's own `members` and is valid only until they
  // change.
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string Value::String(std::string_view name, const std::string& fallback) const {
  const Value* member = Find(name);
  return member != nullptr && member->kind == Kind::kString ? member->text : fallback;
}

bool Value::Bool(std::string_view name, bool fallback) const {
  const Value* member = Find(name);
  return member != nullptr && member->kind == Kind::kBool ? member->boolean : fallback;
}

std::optional<std::vector<std::string>> Value::Strings(std::string_view name) const {
  const Value* member = Find(name);
  // A missing member counts as an empty list, whereas one of another kind, `null` included, gives
  // nullopt; so does a single item that is not a string.
  if (member == nullptr) return std::vector<std::string>{};
  if (member->kind != Kind::kArray) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& item : member->items) {
    if (item.kind != Kind::kString) return std::nullopt;
    texts.push_back(item.text);
  }
  return texts;
}

std::optional<Value> Parse(std::string_view text) { return Reader(text).Document(); }

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Write(const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return value.boolean ? "true" : "false";
    // Written from `text`, not `number`, so a parsed `1.50` comes back unchanged; a number without
    // text is written as 0.
    case Value::Kind::kNumber: return value.text.empty() ? "0" : value.text;
    case Value::Kind::kString: return Quote(value.text);
    case Value::Kind::kArray: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        out += (i ? "," : "") + Write(value.items[i]);
      }
      return out + "]";
    }
    case Value::Kind::kObject: {
      std::string out = "{";
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        out += (i ? "," : "") + Quote(value.members[i].first) + ":" +
               Write(value.members[i].second);
      }
      return out + "}";
    }
  }
  return "null";
}

}  // namespace host::json
