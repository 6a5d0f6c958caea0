#include "support/XMLParser.h"

#include "platform/com/Bstr.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"

namespace {

using platform::com::Bstr;

bool IsPlainAscii(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

// Plain ASCII text as a BSTR, unit by unit.
Bstr WidenAscii(std::string_view text) {
  Bstr result = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<std::uint32_t>(text.size())));
  if (result.IsNull()) return result;
  const auto* __restrict from = reinterpret_cast<const unsigned char*>(text.data());
  char16_t* __restrict to = result.get();
  for (std::size_t i = 0; i < text.size(); ++i) to[i] = from[i];
  return result;
}

// 8-bit text as a BSTR in one allocation when it is plain ASCII, which
// replies and tag names nearly always are.
Bstr ToBstr(std::string_view text) {
  return IsPlainAscii(text) ? WidenAscii(text) : Bstr::FromUtf8(text);
}

// A text the scanner returned, as 8-bit text; plain ASCII is copied unit by
// unit.
void AssignUtf8(const Bstr& text, std::string& out) {
  const std::u16string_view units = text.View();
  char16_t bits = 0;
  for (const char16_t u : units) bits |= u;
  if (bits >= 0x80) {
    out = text.ToUtf8();
    return;
  }
  out.resize(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) out[i] = static_cast<char>(units[i]);
}

// What one look at a reply tells: whether it is plain ASCII, and whether
// tidying could change it (some blank follows "<" or "/" or precedes ">").
// One pass without branches, which the compiler vectorises.
struct ReplyShape {
  bool plainAscii;
  bool mayNeedTidying;
};

ReplyShape Inspect(std::string_view reply) {
  const std::size_t n = reply.size();
  const auto* c = reinterpret_cast<const unsigned char*>(reply.data());
  unsigned char bits = n > 0 ? c[n - 1] : 0;
  unsigned char blank = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const unsigned char a = c[i];
    const unsigned char b = c[i + 1];
    bits |= a;
    blank |= static_cast<unsigned char>((((a == '<') | (a == '/')) & (b == ' ')) |
                                        ((a == ' ') & (b == '>')));
  }
  return {bits < 0x80, blank != 0};
}

// The tidied reply (TidyReply) as the scanner's text; `*empty` tells
// whether the tidied reply is empty. Most replies are plain ASCII and hold no
// blank that tidying removes: those are widened as they stand.
Bstr TidiedText(const std::string& reply, bool* empty) {
  const ReplyShape shape = Inspect(reply);
  if (!shape.mayNeedTidying) {
    *empty = reply.empty();
    return shape.plainAscii ? WidenAscii(reply) : Bstr::FromUtf8(reply);
  }
  const std::string tidied = TidyReply(reply);
  *empty = tidied.empty();
  return ToBstr(tidied);
}

}  // namespace

CXMLParser::CXMLParser() {
  CLSID clsid{};
  platform::com::ComPtr<ITextScanner> scanner;
  if (SUCCEEDED(CLSIDFromProgID(u"Tarsk.Parse", &clsid)) &&
      SUCCEEDED(
          CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITextScanner::kIid, scanner.OutVoid())) &&
      scanner && SUCCEEDED(OleRun(scanner.Get()))) {
    scanner_ = std::move(scanner);
    return;
  }
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain,
                               "Can not create xml m_TarskParserr");
}

CXMLParser::~CXMLParser() = default;

ITextScanner* CXMLParser::GetScanner() const { return scanner_.Get(); }

bool CXMLParser::GetTagValue(const std::string& reply, const std::string& tag, std::string& value) {
  // The text is made before `value` is emptied: they may be one string.
  bool empty = true;
  Bstr text = TidiedText(reply, &empty);
  value.clear();
  if (empty || !scanner_) return false;
  Bstr name = ToBstr(tag);
  // The scanner takes its arguments by reference but never changes them;
  // passing copies keeps the owners' pointers intact all the same.
  BSTR textArgument = text.get();
  BSTR nameArgument = name.get();
  std::int32_t start = 0;
  std::int32_t position = 0;
  if (FAILED(scanner_->FindTag(&nameArgument, &textArgument, &start, &position)) || position <= 0) {
    return false;
  }
  Bstr content;
  if (FAILED(scanner_->TagText(&position, &textArgument, content.out()))) return false;
  AssignUtf8(content, value);
  return true;
}

bool CXMLParser::GetTagList(const std::string& reply, const std::string& listTag,
                            const std::string& itemTag, CStringArray& items) {
  bool empty = true;
  Bstr text = TidiedText(reply, &empty);
  items.clear();
  if (empty || !scanner_) return false;
  Bstr listName = ToBstr(listTag);
  Bstr itemName = ToBstr(itemTag);
  BSTR textArgument = text.get();
  BSTR listArgument = listName.get();
  BSTR itemArgument = itemName.get();
  std::int32_t start = 0;
  std::int32_t listPosition = 0;
  if (FAILED(scanner_->FindTag(&listArgument, &textArgument, &start, &listPosition))) {
    return false;
  }
  // The item search starts at the list position as reported, also when the
  // list was not found (0: the whole text).
  std::int32_t position = 0;
  if (FAILED(scanner_->FindTag(&itemArgument, &textArgument, &listPosition, &position))) {
    return false;
  }
  Bstr content;
  while (position > 0) {
    if (FAILED(scanner_->TagText(&position, &textArgument, content.out()))) return false;
    if (content.Length() > 0) {
      std::string item;
      AssignUtf8(content, item);
      items.push_back(std::move(item));
    }
    std::int32_t next = 0;
    if (FAILED(scanner_->FindNextTag(&position, &textArgument, &next))) return false;
    position = next;
  }
  return !items.empty();
}
