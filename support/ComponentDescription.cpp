#include "support/ComponentDescription.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include "platform/com/Com.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace component_description {
namespace {

constexpr std::size_t kFileLimit = 1 << 20;
constexpr std::size_t kValueLimit = 255;
constexpr char kRoot[] = "IntegrationDescription";

// One element of the file: its name, the line it starts on, its text (for a
// field) and its child elements.
struct Element {
  std::string name;
  int line = 0;
  std::string text;
  bool hasText = false;  // text other than white space stood in it
  std::vector<std::unique_ptr<Element>> children;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         c == '_' || c == '-' || c == '.' || c == ':' || u >= 0x80;
}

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

// False at the first byte sequence that is not UTF-8 (overlong forms and
// surrogates included); `*at` is its offset.
bool IsUtf8(std::string_view text, std::size_t* at) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      *at = i;
      return false;
    }
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        *at = i;
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      *at = i;
      return false;
    }
    i += length;
  }
  return true;
}

// A strict reader of the small XML subset the format needs: a declaration,
// comments, elements without attributes, text with entity and character
// references, CDATA sections.
class Reader final {
 public:
  // `rootName` names the document element in messages.
  Reader(std::string_view text, std::string rootName) : text_(text), root_(std::move(rootName)) {}

  std::unique_ptr<Element> Document() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (Ahead("<?xml") && pos_ + 5 < text_.size() && IsSpace(text_[pos_ + 5])) {
      if (!SkipPast("?>", "an XML declaration that is not closed")) return nullptr;
    }
    if (!SkipMisc()) return nullptr;
    if (pos_ >= text_.size()) return Fault("no " + root_ + " element");
    if (Ahead("<!DOCTYPE")) return Fault("a document type declaration is not allowed");
    if (!Ahead("<")) return Fault("text before the " + root_ + " element");
    std::unique_ptr<Element> root = ParseElement(0);
    if (root == nullptr) return nullptr;
    if (!SkipMisc()) return nullptr;
    if (pos_ < text_.size()) return Fault("content after the " + root_ + " element");
    return root;
  }

  const std::string& Error() const { return error_; }
  int LineAt(std::size_t pos) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + std::min(pos, text_.size()), '\n'));
  }

 private:
  bool Ahead(std::string_view what) const { return text_.substr(pos_, what.size()) == what; }

  std::nullptr_t Fault(const std::string& why) {
    if (error_.empty()) error_ = "line " + std::to_string(LineAt(pos_)) + ": " + why;
    return nullptr;
  }

  bool SkipPast(std::string_view end, const char* unclosed) {
    const std::size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos) {
      Fault(unclosed);
      return false;
    }
    pos_ = found + end.size();
    return true;
  }

  // White space and comments between elements.
  bool SkipMisc() {
    for (;;) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
      if (Ahead("<!--")) {
        pos_ += 4;
        if (!SkipPast("-->", "a comment that is not closed")) return false;
        continue;
      }
      if (Ahead("<?")) {
        Fault("a processing instruction is not allowed");
        return false;
      }
      return true;
    }
  }

  std::string Name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  bool Reference(std::string* out) {
    std::size_t end = pos_ + 1;
    while (end < text_.size() && end - pos_ <= 12 && (IsNameChar(text_[end]) || text_[end] == '#')) {
      ++end;
    }
    if (end >= text_.size() || text_[end] != ';' || end == pos_ + 1) {
      Fault("an \"&\" that starts no reference (write &amp;)");
      return false;
    }
    const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kEntities) {
      if (name == entity) {
        *out += c;
        pos_ = end + 1;
        return true;
      }
    }
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      bool valid = !digits.empty();
      for (const char d : digits) {
        int value = -1;
        if (d >= '0' && d <= '9') value = d - '0';
        else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
        if (value < 0 || code > 0x10FFFF) {
          valid = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
      }
      if (valid && code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        AppendUtf8(code, out);
        pos_ = end + 1;
        return true;
      }
    }
    Fault("the reference \"&" + std::string(name) + ";\" is not one the format reads");
    return false;
  }

  std::unique_ptr<Element> ParseElement(int depth) {
    if (depth > 2) return Fault("elements nested deeper than the format allows");
    auto element = std::make_unique<Element>();
    element->line = LineAt(pos_);
    ++pos_;  // '<'
    element->name = Name();
    if (element->name.empty()) return Fault("an element without a name");
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (Ahead("/>")) {
      pos_ += 2;
      return element;
    }
    if (!Ahead(">")) {
      return Fault(pos_ < text_.size() && IsNameChar(text_[pos_])
                       ? "the element " + element->name + " has attributes, which the format does not take"
                       : "the element " + element->name + " is not closed");
    }
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return Fault("the element " + element->name + " is not closed");
      const char c = text_[pos_];
      if (c == '<') {
        if (Ahead("<!--")) {
          pos_ += 4;
          if (!SkipPast("-->", "a comment that is not closed")) return nullptr;
        } else if (Ahead("<![CDATA[")) {
          const std::size_t start = pos_ + 9;
          pos_ = start;
          if (!SkipPast("]]>", "a CDATA section that is not closed")) return nullptr;
          element->text.append(text_.substr(start, pos_ - 3 - start));
        } else if (Ahead("</")) {
          pos_ += 2;
          const std::string name = Name();
          while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
          if (name != element->name || !Ahead(">")) {
            return Fault("the element " + element->name + " (line " + std::to_string(element->line) +
                         ") is closed by </" + name + ">");
          }
          ++pos_;
          break;
        } else if (Ahead("<?") || Ahead("<!")) {
          return Fault("markup the format does not take inside " + element->name);
        } else {
          std::unique_ptr<Element> child = ParseElement(depth + 1);
          if (child == nullptr) return nullptr;
          element->children.push_back(std::move(child));
        }
      } else if (c == '&') {
        if (!Reference(&element->text)) return nullptr;
      } else if (c == '>' ) {
        return Fault("a \">\" in text (write &gt;)");
      } else {
        element->text += c;
        ++pos_;
      }
    }
    element->hasText = !platform::text::Trim(element->text).empty();
    return element;
  }

  std::string_view text_;
  std::string root_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool HoldsControlCharacter(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool IsGuidInBraces(const std::string& text) {
  GUID guid{};
  return text.size() == 38 && text.front() == '{' && platform::com::ParseGuid(text, &guid);
}

bool Fail(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return false;
}

std::string At(int line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// Reads one Integration element into `*entry`.
bool ReadEntry(const Element& integration, Entry* entry, std::string* error) {
  if (integration.hasText) return Fail(error, At(integration.line, "text inside Integration"));
  std::set<std::string> seen;
  for (const auto& field : integration.children) {
    if (!field->children.empty()) {
      return Fail(error, At(field->line, "the field " + field->name + " holds elements"));
    }
    if (!seen.insert(field->name).second) {
      return Fail(error, At(field->line, "the field " + field->name + " is given twice"));
    }
    const std::string value(platform::text::Trim(field->text));
    if (value.size() > kValueLimit) {
      return Fail(error, At(field->line, field->name + " is longer than " +
                                             std::to_string(kValueLimit) + " bytes"));
    }
    if (HoldsControlCharacter(value)) {
      return Fail(error, At(field->line, field->name + " holds a control character"));
    }
    bool* flag = nullptr;
    if (field->name == "ProgId") {
      entry->progId = value;
    } else if (field->name == "IID") {
      entry->iid = value;
    } else if (field->name == "AssemblyChangeProgId") {
      entry->assemblyChangeProgId = value.empty() ? "none" : value;
    } else if (field->name == "AssemblyChangeIID") {
      entry->assemblyChangeIid = value.empty() ? "none" : value;
    } else if (field->name == "PreErrorActionSupported") {
      flag = &entry->preErrorActionSupported;
    } else if (field->name == "PostErrorActionSupported") {
      flag = &entry->postErrorActionSupported;
    } else if (field->name == "GetErrorResponseOptionsSupported") {
      flag = &entry->getErrorResponseOptionsSupported;
    } else {
      return Fail(error, At(field->line, "Integration has no field named " + field->name));
    }
    if (flag != nullptr) {
      if (platform::text::EqualsIgnoreCase(value, "true")) {
        *flag = true;
      } else if (platform::text::EqualsIgnoreCase(value, "false")) {
        *flag = false;
      } else {
        return Fail(error, At(field->line, field->name + " is \"" + value +
                                               "\", not true or false"));
      }
    }
  }
  const std::string fault = Validate(*entry);
  if (!fault.empty()) return Fail(error, At(integration.line, fault));
  return true;
}

void AppendEscaped(std::string_view value, std::string* out) {
  for (const char c : value) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default: *out += c; break;
    }
  }
}

void AppendField(const char* name, std::string_view value, std::string* out) {
  *out += "    <";
  *out += name;
  *out += '>';
  AppendEscaped(value, out);
  *out += "</";
  *out += name;
  *out += ">\n";
}

const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string PathBeside(const std::string& modulePath) {
  // The suffix is cut only from the file name, never from a directory.
  const std::size_t slash = modulePath.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  for (const std::string_view suffix : {std::string_view(".so"), std::string_view(".dll")}) {
    if (modulePath.size() - nameStart > suffix.size() &&
        platform::text::EqualsIgnoreCase(
            std::string_view(modulePath).substr(modulePath.size() - suffix.size()), suffix)) {
      return modulePath.substr(0, modulePath.size() - suffix.size()) + std::string(kSuffix);
    }
  }
  return modulePath + std::string(kSuffix);
}

std::string Validate(const Entry& entry) {
  const std::pair<const char*, const std::string*> values[] = {
      {"ProgId", &entry.progId},
      {"IID", &entry.iid},
      {"AssemblyChangeProgId", &entry.assemblyChangeProgId},
      {"AssemblyChangeIID", &entry.assemblyChangeIid}};
  for (const auto& [name, value] : values) {
    if (value->size() > kValueLimit) {
      return std::string(name) + " is longer than " + std::to_string(kValueLimit) + " bytes";
    }
    if (HoldsControlCharacter(*value)) return std::string(name) + " holds a control character";
  }
  if (entry.progId.empty()) return "an Integration without a ProgId";
  if (platform::text::EqualsIgnoreCase(entry.progId, "none")) return "the ProgId \"none\" names no class";
  if (entry.iid.empty()) return "the Integration " + entry.progId + " has no IID";
  if (!IsGuidInBraces(entry.iid)) return "IID \"" + entry.iid + "\" is not a GUID in braces";
  const bool noAssemblyChange = platform::text::EqualsIgnoreCase(entry.assemblyChangeProgId, "none");
  const bool noAssemblyChangeIid = platform::text::EqualsIgnoreCase(entry.assemblyChangeIid, "none");
  if (entry.assemblyChangeProgId.empty() || entry.assemblyChangeIid.empty()) {
    return "an empty assembly change field (write none)";
  }
  if (!noAssemblyChange && noAssemblyChangeIid) {
    return "AssemblyChangeProgId " + entry.assemblyChangeProgId + " needs an AssemblyChangeIID";
  }
  if (!noAssemblyChangeIid && !IsGuidInBraces(entry.assemblyChangeIid)) {
    return "AssemblyChangeIID \"" + entry.assemblyChangeIid + "\" is not a GUID in braces";
  }
  return {};
}

bool Parse(std::string_view text, Description* out, std::string* error) {
  std::size_t bad = 0;
  Reader reader(text, kRoot);
  if (!IsUtf8(text, &bad)) {
    return Fail(error, "line " + std::to_string(reader.LineAt(bad)) + ": the text is not UTF-8");
  }
  const std::unique_ptr<Element> root = reader.Document();
  if (root == nullptr) return Fail(error, reader.Error());
  if (root->name != kRoot) {
    return Fail(error, At(root->line, "the document element is " + root->name + ", not " + kRoot));
  }
  if (root->hasText) return Fail(error, At(root->line, std::string("text inside ") + kRoot));
  Description description;
  bool isolatedSeen = false;
  std::set<std::string> progIds;
  for (const auto& child : root->children) {
    if (child->name == "Integration") {
      Entry entry;
      if (!ReadEntry(*child, &entry, error)) return false;
      if (!progIds.insert(entry.progId).second) {
        return Fail(error, At(child->line, "the ProgId " + entry.progId + " is described twice"));
      }
      description.entries.push_back(std::move(entry));
    } else if (child->name == "Isolated") {
      const std::string value(platform::text::Trim(child->text));
      if (isolatedSeen) return Fail(error, At(child->line, "Isolated is given twice"));
      if (!child->children.empty()) return Fail(error, At(child->line, "Isolated holds elements"));
      isolatedSeen = true;
      if (platform::text::EqualsIgnoreCase(value, "true")) {
        description.isolated = true;
      } else if (!platform::text::EqualsIgnoreCase(value, "false")) {
        return Fail(error, At(child->line, "Isolated is \"" + value + "\", not true or false"));
      }
    } else {
      return Fail(error, At(child->line, std::string(kRoot) + " has no element named " + child->name));
    }
  }
  if (description.entries.empty()) return Fail(error, At(root->line, "no Integration is described"));
  *out = std::move(description);
  if (error != nullptr) error->clear();
  return true;
}

ReadStatus Read(const std::string& path, Description* out, std::string* error) {
  std::string bytes;
  const platform::file::ReadStatus status = platform::file::ReadRegularFile(path, kFileLimit, &bytes);
  if (status == platform::file::ReadStatus::kMissing) {
    if (error != nullptr) error->clear();
    return ReadStatus::kMissing;
  }
  if (status != platform::file::ReadStatus::kRead) {
    Fail(error, platform::file::Describe(status));
    return ReadStatus::kInvalid;
  }
  return Parse(bytes, out, error) ? ReadStatus::kRead : ReadStatus::kInvalid;
}

std::string Text(const Description& description) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationDescription>\n";
  for (const Entry& e : description.entries) {
    text += "  <Integration>\n";
    AppendField("ProgId", e.progId, &text);
    AppendField("IID", e.iid, &text);
    AppendField("AssemblyChangeProgId", e.assemblyChangeProgId, &text);
    AppendField("AssemblyChangeIID", e.assemblyChangeIid, &text);
    AppendField("PreErrorActionSupported", Flag(e.preErrorActionSupported), &text);
    AppendField("PostErrorActionSupported", Flag(e.postErrorActionSupported), &text);
    AppendField("GetErrorResponseOptionsSupported", Flag(e.getErrorResponseOptionsSupported), &text);
    text += "  </Integration>\n";
  }
  text += "  <Isolated>";
  text += Flag(description.isolated);
  text += "</Isolated>\n</IntegrationDescription>\n";
  return text;
}

std::string CatalogueText(const std::vector<CatalogueEntry>& entries) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationGUIDs>\n";
  for (const CatalogueEntry& c : entries) {
    const Entry& e = c.entry;
    text += "  <Integration>\n";
    AppendField("ProgId", e.progId, &text);
    AppendField("IID", e.iid, &text);
    AppendField("DllPath", c.dllPath, &text);
    AppendField("AssemblyChangeProgId", e.assemblyChangeProgId, &text);
    AppendField("AssemblyChangeIID", e.assemblyChangeIid, &text);
    AppendField("PreErrorActionSupported", Flag(e.preErrorActionSupported), &text);
    AppendField("PostErrorActionSupported", Flag(e.postErrorActionSupported), &text);
    AppendField("GetErrorResponseOptionsSupported", Flag(e.getErrorResponseOptionsSupported), &text);
    text += "  </Integration>\n";
  }
  text += "</IntegrationGUIDs>\n";
  return text;
}

bool Write(const std::string& path, const Description& description, std::string* error) {
  if (description.entries.empty()) return Fail(error, "no Integration is described");
  std::set<std::string> progIds;
  for (const Entry& entry : description.entries) {
    const std::string fault = Validate(entry);
    if (!fault.empty()) return Fail(error, fault);
    if (!progIds.insert(entry.progId).second) {
      return Fail(error, "the ProgId " + entry.progId + " is described twice");
    }
  }
  // Written as it is read, byte for byte, on both systems: no text-mode line
  // ends, so a file copied between them stays the same.
  std::string why;
  if (!platform::file::ReplaceAtomically(path, Text(description), &why)) {
    return Fail(error, "cannot write " + path + (why.empty() ? "" : ": " + why));
  }
  return true;
}

bool ParseCatalogue(std::string_view text, std::vector<CatalogueEntry>* out, std::string* error,
                    std::vector<std::string>* skipped) {
  out->clear();
  std::size_t bad = 0;
  Reader reader(text, "catalogue's document");
  if (!IsUtf8(text, &bad)) {
    return Fail(error, "line " + std::to_string(reader.LineAt(bad)) + ": the text is not UTF-8");
  }
  const std::unique_ptr<Element> root = reader.Document();
  if (root == nullptr) return Fail(error, reader.Error());
  for (const auto& element : root->children) {
    std::vector<std::string> fields;
    for (const auto& field : element->children) {
      fields.emplace_back(platform::text::Trim(field->text));
    }
    if (fields.size() < 3) {
      if (skipped != nullptr) {
        skipped->push_back(At(element->line, "an entry without ProgId, IID and DllPath"));
      }
      continue;
    }
    CatalogueEntry e;
    e.entry.progId = fields[0];
    e.entry.iid = fields[1];
    e.dllPath = fields[2];
    if (fields.size() > 3 && !fields[3].empty()) e.entry.assemblyChangeProgId = fields[3];
    if (fields.size() > 4 && !fields[4].empty()) e.entry.assemblyChangeIid = fields[4];
    bool* flags[] = {&e.entry.preErrorActionSupported, &e.entry.postErrorActionSupported,
                     &e.entry.getErrorResponseOptionsSupported};
    for (std::size_t i = 0; i < 3 && 5 + i < fields.size(); ++i) {
      *flags[i] = platform::text::EqualsIgnoreCase(fields[5 + i], "true");
    }
    const std::string fault = Validate(e.entry);
    if (!fault.empty() || e.dllPath.empty() || HoldsControlCharacter(e.dllPath)) {
      if (skipped != nullptr) {
        skipped->push_back(At(element->line, fault.empty() ? "an entry without a usable DllPath" : fault));
      }
      continue;
    }
    out->push_back(std::move(e));
  }
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace component_description
