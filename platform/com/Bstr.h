#pragma once

// Owner of one BSTR. Every BSTR the library creates or receives lives in one
// of these, so each is freed exactly once.

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/Com.h"

namespace platform::com {

class PLATFORM_API Bstr final {
 public:
  Bstr() noexcept = default;
  // Copies the UTF-16 text (which may hold zeros).
  explicit Bstr(std::u16string_view text);
  // Converts 8-bit text (UTF-8 here); invalid sequences become U+FFFD.
  static Bstr FromUtf8(std::string_view text);
  // Takes ownership of a BSTR that someone else allocated.
  static Bstr Attach(BSTR text) noexcept;

  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr();

  // The held BSTR, possibly null; ownership stays here.
  BSTR get() const noexcept { return text_; }
  // Frees what is held and returns the place for a callee to store a new BSTR.
  BSTR* out() noexcept;
  // Gives up ownership.
  BSTR Detach() noexcept { return std::exchange(text_, nullptr); }

  bool IsNull() const noexcept { return text_ == nullptr; }
  std::uint32_t Length() const noexcept { return SysStringLen(text_); }
  std::u16string_view View() const noexcept { return {text_ ? text_ : u"", Length()}; }
  // The text as 8-bit text; a null BSTR reads as empty.
  std::string ToUtf8() const;

 private:
  BSTR text_ = nullptr;
};

}  // namespace platform::com
