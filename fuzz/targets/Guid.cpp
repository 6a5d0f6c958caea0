// Identifier texts from the catalogue and the registry, parsed strictly as
// "{8-4-4-4-12}" hexadecimal. A text is accepted exactly when it has that
// form; an accepted text formats back to itself in upper case; the 8-bit
// and the UTF-16 parsers agree; a rejected text leaves the output alone.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "platform/com/Com.h"
#include "platform/text/Text.h"

namespace {

using fuzz_support::Check;

bool HasGuidForm(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const char c = text[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  GUID parsed{};
  std::memset(&parsed, 0xA5, sizeof parsed);
  GUID untouched{};
  std::memset(&untouched, 0xA5, sizeof untouched);

  const bool accepted = platform::com::ParseGuid(text, &parsed);
  Check(accepted == HasGuidForm(text), "ParseGuid's verdict differs from the form");
  if (!accepted) {
    Check(std::memcmp(&parsed, &untouched, sizeof parsed) == 0, "a rejected text changed the GUID");
  } else {
    Check(platform::com::FormatGuid(parsed) == Upper(text), "the GUID does not format back");
  }

  // Raw UTF-16 units: the wide parser must agree with the 8-bit one on the
  // converted text, and also hold for units that no 8-bit text gives.
  GUID wide{};
  const std::u16string units = platform::text::Utf8ToUtf16(text);
  Check(platform::com::ParseGuid(std::u16string_view(units), &wide) == accepted,
        "the UTF-16 parser disagrees");
  if (accepted) Check(wide == parsed, "the UTF-16 parser read another GUID");
  std::u16string raw;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    raw.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  GUID fromRaw{};
  if (platform::com::ParseGuid(std::u16string_view(raw), &fromRaw)) {
    std::string narrow;
    for (const char16_t u : raw) {
      Check(u < 0x80, "a GUID was read from units outside ASCII");
      narrow.push_back(static_cast<char>(u));
    }
    Check(HasGuidForm(narrow), "a GUID was read from units without the form");
  }
  return 0;
}
