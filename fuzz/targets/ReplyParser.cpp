// A component reply read through the XML reply parser and the real text
// scanner component, with both reads and every tag the proxy asks for.
// Whatever the reply, a value read is a piece of the tidied reply, a missing
// tag leaves an empty value, a list holds only non-empty pieces of the reply,
// and no read shows a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/FuzzHost.h"
#include "platform/text/Text.h"
#include "support/ReplyValues.h"
#include "support/XMLParser.h"

namespace {

using fuzz_support::Check;

constexpr const char* kValueTags[] = {
    "Type",    "BaseName",   "ShortDisplayName", "LongDisplayName",       "ConnectionType",
    "Small",   "Large",      "ControlName",      "WS_CLIPCHILDREN",       "Valid",
    "Action",  "IsEmpty",    "IsFull",           "HasBarcodeReader",      "BarcodeId",
    "HasSystemSetupDialog", "HasSingleDeckLocation"};

constexpr std::pair<const char*, const char*> kListTags[] = {
    {"ConnectionList", "Connection"}, {"FunctionList", "Function"}, {"CommandList", "Command"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzHost& host = fuzz_support::FuzzHost::Get();
  host.ClearBoxes();
  const std::string reply(reinterpret_cast<const char*>(data), size);
  // What the scanner sees: the tidied reply after the round trip through
  // UTF-16, which turns invalid bytes into U+FFFD.
  const std::string seen = platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16(TidyReply(reply)));

  CXMLParser parser;
  Check(parser.GetScanner() != nullptr, "the text scanner was not created");
  for (const char* tag : kValueTags) {
    std::string value = "stale";
    const bool found = parser.GetTagValue(reply, tag, value);
    if (!found) {
      Check(value.empty(), std::string("a value was left for the missing tag ") + tag);
      continue;
    }
    Check(seen.find(value) != std::string::npos,
          std::string("the value of ") + tag + " is no piece of the reply");
    std::int32_t number = 0;
    ReadNumberReplyValue(value, &number);
    IsTrueReplyValue(value);
  }
  for (const auto& [listTag, itemTag] : kListTags) {
    CStringArray items = {"stale"};
    const bool found = parser.GetTagList(reply, listTag, itemTag, items);
    // A scanner call that fails part way (an unclosed item) ends the read
    // with false and keeps the items before it; true always comes with items.
    Check(!found || !items.empty(), std::string("GetTagList found nothing for ") + listTag);
    for (const std::string& item : items) {
      Check(!item.empty(), std::string("an empty item was kept for ") + itemTag);
      Check(seen.find(item) != std::string::npos,
            std::string("an item of ") + itemTag + " is no piece of the reply");
    }
  }
  Check(host.Boxes().empty(), "reading a reply showed a message box");
  return 0;
}
