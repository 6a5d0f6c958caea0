#include "support/XMLParser.h"

#include "platform/com/Bstr.h"
#include "platform/ui/MessageBox.h"
#include "support/ReplyValues.h"

namespace {

using platform::com::Bstr;

// 8-bit text as a BSTR in one allocation when it is plain ASCII, which
// replies and tag names nearly always are.
Bstr ToBstr(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return Bstr::FromUtf8(text);
  }
  Bstr result = Bstr::Attach(SysAllocStringLen(nullptr, static_cast<std::uint32_t>(text.size())));
  if (BSTR units = result.get()) {
    for (std::size_t i = 0; i < text.size(); ++i) units[i] = static_cast<OLECHAR>(text[i]);
  }
  return result;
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
  const std::string tidied = TidyReply(reply);
  value.clear();
  if (tidied.empty() || !scanner_) return false;
  Bstr text = ToBstr(tidied);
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
  value = content.ToUtf8();
  return true;
}

bool CXMLParser::GetTagList(const std::string& reply, const std::string& listTag,
                            const std::string& itemTag, CStringArray& items) {
  const std::string tidied = TidyReply(reply);
  items.clear();
  if (tidied.empty() || !scanner_) return false;
  Bstr text = ToBstr(tidied);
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
    if (content.Length() > 0) items.push_back(content.ToUtf8());
    std::int32_t next = 0;
    if (FAILED(scanner_->FindNextTag(&position, &textArgument, &next))) return false;
    position = next;
  }
  return !items.empty();
}
