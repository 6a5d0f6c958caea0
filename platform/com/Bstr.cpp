/*
 * Allocates, converts and frees the one BSTR an object holds, passing ownership on by moves that
 * leave the source null.
 */
#include "platform/com/Bstr.h"

#include "platform/text/Text.h"

namespace platform::com {

Bstr::Bstr(std::u16string_view text)
    : text_(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))) {}

Bstr Bstr::FromUtf8(std::string_view text) { return Bstr(text::Utf8ToUtf16(text)); }

Bstr Bstr::Attach(BSTR text) noexcept {
  Bstr result;
  result.text_ = text;
  return result;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

Bstr::~Bstr() { SysFreeString(text_); }

BSTR* Bstr::out() noexcept {
  SysFreeString(text_);
  // Cleared before the callee runs, so one that stores nothing leaves null, not a pointer already
  // freed.
  text_ = nullptr;
  return &text_;
}

std::string Bstr::ToUtf8() const { return text::Utf16ToUtf8(View()); }

}  // namespace platform::com
