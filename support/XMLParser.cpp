#include "support/XMLParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/MessageBox.h"
#include "support/BstrText.h"
#include "support/ReplyValues.h"

namespace {

using platform::com::Bstr;

using support::ToBstr;
using support::WidenAscii;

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

// Room for a tidied reply of `size` units (tidying never lengthens a
// text): on the stack for a reply of the usual size, on the heap beyond.
template <typename Unit>
class TidyRoom final {
 public:
  explicit TidyRoom(std::size_t size) {
    if (size > kStackUnits) heap_.resize(size);
  }
  TidyRoom(const TidyRoom&) = delete;
  TidyRoom& operator=(const TidyRoom&) = delete;
  Unit* Data() { return heap_.empty() ? stack_ : heap_.data(); }

 private:
  static constexpr std::size_t kStackUnits = 1024;
  Unit stack_[kStackUnits];
  std::basic_string<Unit> heap_;
};

// The tidied reply (TidyReply) as the scanner's text; `*empty` tells
// whether the tidied reply is empty. Most replies are plain ASCII and hold no
// blank that tidying removes: those are widened as they stand.
Bstr TidiedText(const std::string& reply, bool* empty) {
  const ReplyShape shape = Inspect(reply);
  if (!shape.mayNeedTidying) {
    *empty = reply.empty();
    return shape.plainAscii ? WidenAscii(reply) : Bstr::FromUtf8(reply);
  }
  if (!shape.plainAscii) {
    const std::string tidied = TidyReply(reply);
    *empty = tidied.empty();
    return Bstr::FromUtf8(tidied);
  }
  // Plain ASCII is tidied and widened in one pass; the text is then
  // allocated once.
  TidyRoom<char16_t> room(reply.size());
  char16_t* units = room.Data();
  const std::size_t length = TidyReplyWide(reply, units);
  *empty = length == 0;
  return Bstr::Attach(SysAllocStringLen(units, static_cast<std::uint32_t>(length)));
}

// The longest text the entry interface reads.
constexpr std::size_t kMaxNarrowText = 0x7FFFFFFE;

// GetTagValue through the entry interface: `reply` tidied when it may need
// it, then the first element `tag`. The value is set last, since it may be
// the reply itself.
bool ReadNarrow(ITextScannerEntries& entries, const std::string& reply, bool tidy,
                const std::string& tag, std::string* value) {
  TidyRoom<char> room(tidy ? reply.size() : 0);
  const char* text = reply.data();
  std::size_t length = reply.size();
  if (tidy) {
    char* units = room.Data();
    length = TidyReplyNarrow(reply, units);
    text = units;
  }
  const ScanName name{tag.data(), static_cast<std::uint32_t>(tag.size())};
  ScannedElement element{};
  // An element that is never closed is not found.
  if (length == 0 ||
      FAILED(entries.FindElement(text, static_cast<std::uint32_t>(length), &name, 0, &element)) ||
      element.position <= 0 || element.end == 0) {
    value->clear();
    return false;
  }
  std::string content(text + element.contentStart,
                      static_cast<std::size_t>(element.contentEnd - element.contentStart));
  *value = std::move(content);
  return true;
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
    if (FAILED(scanner_->QueryInterface(ITextScannerEntries::kIid, entries_.OutVoid()))) {
      entries_.Reset();
    }
    return;
  }
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain,
                               "Can not create xml m_TarskParserr");
}

CXMLParser::~CXMLParser() = default;

ITextScanner* CXMLParser::GetScanner() const { return scanner_.Get(); }

bool CXMLParser::GetTagValue(const std::string& reply, const std::string& tag, std::string& value) {
  // A plain ASCII reply and tag are read by our own scanner's entry
  // interface over the 8-bit text itself: no UTF-16 copy of the reply, no
  // text handed back. Any other scanner, or text, takes the scanner
  // interface below, with the same answers.
  if (const ReplyShape shape = Inspect(reply); entries_ && shape.plainAscii &&
                                                support::IsPlainAscii(tag) &&
                                                reply.size() < kMaxNarrowText) {
    return ReadNarrow(*entries_.Get(), reply, shape.mayNeedTidying, tag, &value);
  }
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
  // Any success code (S_FALSE too) hands over the content; a null one is
  // an empty value.
  Bstr content;
  if (FAILED(scanner_->TagText(&position, &textArgument, content.out()))) return false;
  value = support::ToText(content);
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
      items.push_back(support::ToText(content));
    }
    std::int32_t next = 0;
    if (FAILED(scanner_->FindNextTag(&position, &textArgument, &next))) return false;
    position = next;
  }
  return !items.empty();
}
