/*
 * Declares the COM object that serves two interfaces over the same scanning rules: one for BSTR
 * text and one for 8-bit text read entry by entry. The BSTR methods and FindElement depend on
 * their arguments alone. SetEntryNames stores names in the object, and ReadEntry uses them on each
 * later call until they are replaced.
 */
#pragma once

// The text scanner object behind the program identifier "Tarsk.Parse".

#include <cstddef>
#include <memory>
#include <string>

#include "components/text_scanner/Scanner.h"
#include "platform/com/ComObject.h"
#include "support/TextScanner.h"

namespace text_scanner {

// Identifies the class to COM clients, so a changed value would cut off those that already use it.
inline constexpr CLSID kTextScannerClsid = {
    0x5E1A7C30, 0x2B4D, 0x4E6F, {0x9A, 0x10, 0x3C, 0x58, 0x71, 0xD2, 0x0B, 0x02}};
inline constexpr const char* kTextScannerProgId = "Tarsk.Parse";

// The scanner; the rules are those of ITextScanner (support/TextScanner.h),
// and it offers the private entry interface ITextScannerEntries beside it.
class CTextScanner final : public platform::com::ComObject<ITextScanner, ITextScannerEntries> {
 public:
  // The text is given by pointer and length, so it needs no terminating NUL.
  HRESULT COM_CALL FindElement(const char* text, std::uint32_t length, const ScanName* name,
                               std::int32_t start, ScannedElement* element) noexcept override;
  // Copies the names, so the caller's buffers may go once it returns. Each call replaces the whole
  // set.
  HRESULT COM_CALL SetEntryNames(const ScanName* names, std::uint32_t count) noexcept override;
  // Writes one record per stored name, in the order of SetEntryNames, and sets next to the
  // position of the following element with the entry's name, or 0.
  HRESULT COM_CALL ReadEntry(const char* text, std::uint32_t length, std::int32_t position,
                             ScannedElement* elements, std::int32_t* next) noexcept override;

  HRESULT COM_CALL FindTag(BSTR* tagName, BSTR* text, std::int32_t* start,
                           std::int32_t* position) noexcept override;
  HRESULT COM_CALL TagCount(BSTR* tagName, BSTR* text, std::int32_t* count) noexcept override;
  HRESULT COM_CALL TagName(std::int32_t* position, BSTR* text, BSTR* name) noexcept override;
  HRESULT COM_CALL TagAttribute(std::int32_t* position, BSTR* text, BSTR* attributeName,
                                BSTR* value) noexcept override;
  HRESULT COM_CALL FindNextTag(std::int32_t* position, BSTR* text,
                               std::int32_t* next) noexcept override;
  HRESULT COM_CALL TagText(std::int32_t* position, BSTR* text, BSTR* content) noexcept override;
  HRESULT COM_CALL FindTagEnd(BSTR* text, BSTR* tagName, std::int32_t* start,
                              std::int32_t* result) noexcept override;
  HRESULT COM_CALL TagElement(BSTR* text, BSTR* tagName, std::int32_t start,
                              BSTR* element) noexcept override;

  // The reserved methods only answer E_NOTIMPL. Their places in the method table come from the
  // interface's declaration, not from the order here.
  HRESULT COM_CALL Reserved11() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved13() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved14() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved15() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved16() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved17() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved19() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved20() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved21() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved22() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved23() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved24() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved25() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved26() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved27() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved28() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved29() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved30() noexcept override { return E_NOTIMPL; }
  HRESULT COM_CALL Reserved32() noexcept override { return E_NOTIMPL; }

 private:
  // The names of SetEntryNames: their text, and views of it. Held apart, so
  // that a scanner made for one reply read stays small.
  struct EntryNames {
    // Owns the characters that names points into, so changing it or copying the struct would leave
    // views of the wrong buffer.
    std::string text;
    NarrowText names[kMaxEntryChain];
    // Only the first count views are in force; those after it may be left from an earlier, longer
    // set.
    std::size_t count = 0;
  };
  // Null until SetEntryNames first gets valid names, then reused by later calls. The heap object
  // stays at one address, which keeps the views good even when the string stores short text within
  // itself.
  std::unique_ptr<EntryNames> entryNames_;
};

}  // namespace text_scanner
