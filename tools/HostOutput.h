#pragma once

// The command-line host's output: one record of named fields, lists and
// arrays of records, printed as plain text ("name: value" lines, records
// separated by blank lines) or as one JSON object. In text a value that
// holds a control character is printed escaped (as the audit records are),
// so that no value can act on the terminal or print a line of its own.

#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "tools/host/Json.h"

class HostOutput final {
 public:
  void Field(const std::string& name, const std::string& value) {
    Separate();
    json_ += Quote(name) + ":" + Quote(value);
    text_ += Indent() + name + ": " + Printable(value) + "\n";
  }
  void Flag(const std::string& name, bool value) {
    Separate();
    json_ += Quote(name) + ":" + (value ? "true" : "false");
    text_ += Indent() + name + ": " + (value ? "yes" : "no") + "\n";
  }
  void Number(const std::string& name, long long value) {
    Separate();
    json_ += Quote(name) + ":" + std::to_string(value);
    text_ += Indent() + name + ": " + std::to_string(value) + "\n";
  }
  void List(const std::string& name, const std::vector<std::string>& values) {
    Separate();
    json_ += Quote(name) + ":[";
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
      json_ += (i ? "," : "") + Quote(values[i]);
      joined += (i ? ", " : "") + Printable(values[i]);
    }
    json_ += "]";
    text_ += Indent() + name + ": " + joined + "\n";
  }
  void BeginArray(const std::string& name) {
    Separate();
    json_ += Quote(name) + ":[";
    text_ += name + ":\n";
    first_.push_back(true);
    inArray_ = true;
  }
  void EndArray() {
    json_ += "]";
    first_.pop_back();
    inArray_ = false;
  }
  void BeginObject() {
    Separate();
    json_ += "{";
    first_.push_back(true);
    text_ += "  -\n";
    depth_ = 1;
  }
  void EndObject() {
    json_ += "}";
    first_.pop_back();
    depth_ = 0;
  }
  // A member of the JSON object only, its value JSON text as it stands.
  void JsonMember(const std::string& name, const std::string& json) {
    Separate();
    json_ += Quote(name) + ":" + json;
  }
  // A line of the text only.
  void TextLine(const std::string& name, const std::string& value) {
    text_ += Indent() + name + ": " + value + "\n";
  }
  // The record as printed: one JSON object on one line, or the text lines.
  std::string Render(bool json) const { return json ? "{" + json_ + "}\n" : text_; }

  static std::string Quote(const std::string& text) { return host::json::Quote(text); }
  // A value as a text line prints it: as it is, or escaped when it holds a
  // control character.
  static std::string Printable(const std::string& value) {
    return platform::text::HasControlCharacter(value) ? platform::text::OneLine(value) : value;
  }

 private:
  void Separate() {
    if (first_.empty()) first_.push_back(true);
    if (!first_.back()) json_ += ",";
    first_.back() = false;
  }
  std::string Indent() const { return depth_ ? "    " : ""; }

  std::string json_;
  std::string text_;
  std::vector<bool> first_;
  bool inArray_ = false;
  int depth_ = 0;
};
