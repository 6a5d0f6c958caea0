#pragma once

// Typed builders of the replies a component returns. A reply is a sequence
// of elements, <Tag>value</Tag>, with no root element; the library finds each
// tag it needs wherever it stands and ignores the others.
//
// Values are written with "&", "<", ">" and '"' as entity references, so no
// value can open or close an element. The library reads values as they stand
// and does not decode the references: a value shown to the operator should
// avoid those four characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace integrations::sdk {

// "&", "<", ">" and '"' as entity references.
inline std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class Reply final {
 public:
  // <tag>value</tag>, the value escaped.
  Reply& Value(std::string_view tag, std::string_view value) {
    Open(tag);
    text_ += EscapeXml(value);
    Close(tag);
    return *this;
  }
  // <tag>true</tag> or <tag>false</tag>: read by the library's Boolean
  // convention ("true", "yes" or "1" in any case is true).
  Reply& Bool(std::string_view tag, bool value) { return Value(tag, value ? "true" : "false"); }
  // <tag>decimal</tag>: read by the library's number convention.
  Reply& Number(std::string_view tag, std::int64_t value) {
    return Value(tag, std::to_string(value));
  }
  // <listTag><itemTag>item</itemTag>...</listTag>. The library skips empty
  // items.
  Reply& List(std::string_view listTag, std::string_view itemTag,
              const std::vector<std::string>& items) {
    Open(listTag);
    for (const std::string& item : items) Value(itemTag, item);
    Close(listTag);
    return *this;
  }

  const std::string& Text() const { return text_; }

 private:
  void Open(std::string_view tag) {
    text_ += '<';
    text_ += tag;
    text_ += '>';
  }
  void Close(std::string_view tag) {
    text_ += "</";
    text_ += tag;
    text_ += '>';
  }

  std::string text_;
};

// The longest command a command list may hold; the library reports every
// longer one to the operator. Lengths count 8-bit (UTF-8) units.
inline constexpr std::size_t kMaxCommandLength = 49;

// The name of the control data function through which a host without a
// setup dialog hands a device its setup edits ("KEY=VALUE", one per call);
// the next EditSystemSetup applies them.
inline constexpr std::string_view kSetupEditFunction = "SetupEdit";

}  // namespace integrations::sdk
