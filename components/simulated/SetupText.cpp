/*
 * Reads and writes device setups as a flat list of named values, and reads single KEY=VALUE edits.
 * ParseFlatSetup moves a Reader once from start to end, checks each name with IsElementName and
 * passes each raw value through Unescape. FormatFlatSetup is the reverse path and escapes values
 * with EscapeXml. Failures are reported as false with a reason, and entries read before the
 * failure stay in the output, so callers must look at the return value first.
 */
#include "components/simulated/SetupText.h"

#include "platform/text/Text.h"

namespace simulated {
namespace {

// The ranges are spelled out so that the answer does not depend on the locale, as isalpha would.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsElementName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (const char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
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
    // substr shortens the count at the end of the text, and pos_ never passes the size, so a token
    // longer than the rest simply does not match. A failed match leaves the cursor where it was.
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  bool Peek(std::string_view token) const { return text_.substr(pos_, token.size()) == token; }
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

// The text is decoded in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again to
// "<".
bool Unescape(std::string_view text, std::string* out, std::string* reason) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      *out += text[i];
      continue;
    }
    // Without a semicolon the whole rest counts as the entity. It then matches none of the five
    // names and is reported as unknown.
    const std::size_t semicolon = text.find(';', i);
    const std::string_view entity =
        semicolon == std::string_view::npos ? text.substr(i) : text.substr(i, semicolon - i + 1);
    if (entity == "&amp;")
      *out += '&';
    else if (entity == "&lt;")
      *out += '<';
    else if (entity == "&gt;")
      *out += '>';
    else if (entity == "&quot;")
      *out += '"';
    else if (entity == "&apos;")
      *out += '\'';
    else {
      *reason = "unknown entity reference '" + std::string(entity) + "'";
      return false;
    }
    // The loop's own ++i adds the last step: for "&lt;" at index 2, i becomes 5 here and 6 on the
    // next round.
    i += entity.size() - 1;
  }
  return true;
}

}  // namespace

std::string EscapeXml(std::string_view text) {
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

bool ParseFlatSetup(std::string_view text, std::vector<SetupEntry>* entries, std::string* reason) {
  entries->clear();
  Reader in(text);
  in.SkipSpace();
  if (in.Consume("<?xml")) {
    std::string_view ignored;
    if (!in.Until("?>", &ignored)) {
      *reason = "the XML declaration is not closed";
      return false;
    }
    // Until stops in front of the delimiter, so the delimiter still has to be consumed.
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
    // The end tag must be tried before the plain "<", which would match its first character.
    if (in.Consume("</SystemData>")) break;
    if (!in.Consume("<")) {
      *reason = "text stands outside a parameter element";
      return false;
    }
    std::string_view name;
    // An attribute brings a space or '=' into the name and a comment starts with '!', so
    // IsElementName turns both away.
    if (!in.Until(">", &name) || !IsElementName(name)) {
      *reason = "a parameter element is not a plain <name> element";
      return false;
    }
    in.Consume(">");
    std::string_view raw;
    if (!in.Until("<", &raw)) {
      *reason = "the parameter <" + std::string(name) + "> is not closed";
      return false;
    }
    // A nested element fails at "</". For <speed>, the end tag </speedy> passes the name but fails
    // at ">".
    if (!in.Consume("</") || !in.Consume(name) || !in.Consume(">")) {
      *reason = "the parameter <" + std::string(name) + "> holds more than a value";
      return false;
    }
    SetupEntry entry{std::string(name), {}};
    // Values keep their surrounding white space, and a repeated name yields a second entry.
    if (!Unescape(raw, &entry.value, reason)) return false;
    entries->push_back(std::move(entry));
  }
  in.SkipSpace();
  if (!in.AtEnd()) {
    *reason = "text follows the </SystemData> end tag";
    return false;
  }
  return true;
}

std::string FormatFlatSetup(const std::vector<SetupEntry>& entries) {
  std::string text = "<SystemData>";
  for (const SetupEntry& entry : entries) {
    // Keys are written as they are, so they must already be valid element names.
    text += "<" + entry.key + ">" + EscapeXml(entry.value) + "</" + entry.key + ">";
  }
  return text + "</SystemData>";
}

bool ParseSetupEdit(std::string_view edit, SetupEntry* entry, std::string* reason) {
  // Only the first '=' divides: "a=b=c" gives the key "a" and the value "b=c".
  const std::size_t equals = edit.find('=');
  if (equals == std::string_view::npos) {
    *reason = "a setup edit has the form KEY=VALUE";
    return false;
  }
  const std::string_view key = platform::text::Trim(edit.substr(0, equals));
  if (!IsElementName(key)) {
    *reason = "'" + std::string(key) + "' is not a setup parameter name";
    return false;
  }
  entry->key = std::string(key);
  entry->value = std::string(platform::text::Trim(edit.substr(equals + 1)));
  return true;
}

}  // namespace simulated
