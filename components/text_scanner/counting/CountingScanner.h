#pragma once

// A test-only twin of the text scanner: it registers under the same program
// identifier, scans with the real scanner and counts what it is asked; a
// test may make it answer other result codes (ICallCounter).

#include <cstdint>

#include "platform/com/Com.h"

class ICallCounter : public IDispatch {
 public:
  static constexpr IID kIid = {
      0x5E1A7C30, 0x2B4D, 0x4E6F, {0x9A, 0x10, 0x3C, 0x58, 0x71, 0xD2, 0x0B, 0x11}};
  // 7: how many scanner operations this object has received.
  virtual HRESULT Calls(std::int32_t* count) noexcept = 0;
  // 8: how many counting scanners of the module are alive.
  virtual HRESULT LiveObjects(std::int32_t* count) noexcept = 0;
  // 9: from now on, a TagText of this object that succeeds answers `code`
  // (a success code such as S_FALSE) in place of its own, with its text.
  virtual HRESULT AnswerTagTextWith(HRESULT code) noexcept = 0;
  // 10: after `calls` more scanner operations, every operation of this
  // object fails with `code` (a failure code) and answers nothing.
  virtual HRESULT FailAfter(std::int32_t calls, HRESULT code) noexcept = 0;

 protected:
  ~ICallCounter() = default;
};

inline constexpr CLSID kCountingScannerClsid = {
    0x5E1A7C30, 0x2B4D, 0x4E6F, {0x9A, 0x10, 0x3C, 0x58, 0x71, 0xD2, 0x0B, 0x12}};
