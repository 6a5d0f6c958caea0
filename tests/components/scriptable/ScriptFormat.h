#pragma once

// The file formats that the scriptable integration component and its test
// client share. Both files live in the directory named by the environment
// variable SCRIPTABLE_INTEGRATION_DIR, one pair per class identifier:
//
//   <dir>/<CLSID>.script  what the component answers (written by tests)
//   <dir>/<CLSID>.calls   what the component received (appended by it)
//
// <CLSID> is the braced upper-case form of platform::com::FormatGuid.
//
// Script: UTF-8 lines "key=value"; blank lines and lines starting with '#'
// are ignored. The key ends at the first '='; the value is everything after
// it, unchanged. Keys:
//   create=<code>              CreateInstance answers <code>; a negative code
//                              creates no object
//   <Method>.result=<code>     the method's result code (default 0)
//   <Method>.reply=<text>      the text out (reply); default: an empty BSTR
//   <Method>.nullreply=1       the text out is a null BSTR
//   <Method>.replylength=<n>   the text out is the reply cut or padded with
//                              'x' to exactly <n> UTF-16 units
//   <Method>.number=<n>        GetErrorResponseOptions: the number out;
//                              without it the number is left as received
//   <Method>.throw=<text>      the method throws std::runtime_error(<text>)
//                              after the call is recorded
// <Method> is the name of one of the 16 integration or 12 assembly change
// methods. <code> and <n> are decimal (with an optional sign) or 0x-prefixed
// hexadecimal, read as 32 bits. <text> is escaped: "\\" "\n" "\r" "\t" and
// "\uXXXX" (exactly four hex digits: one UTF-16 unit of any value, so an
// unpaired surrogate can be written); every other character stands for
// itself.
//
// Catalogue: <dir>/catalogue.script, lines in the script's form with the key
// "entry"; each value is seven escaped fields separated by tabs: program
// identifier, interface identifier, assembly change program identifier
// (empty for none), assembly change interface identifier, and the pre-error
// action, post-error action and error response options flags ("0" or "1").
// The module's DescribeIntegrationCatalogue describes one catalogue entry per
// line, in order; without the file it describes none.
//
// Call record: one ASCII line per event, fields separated by tabs. The first
// field is the method name, or "CreateInstance" (argument: the requested
// interface identifier) or "Destroyed" (argument: the interface identifier
// the object was created for), or "ScriptError" (argument: the script line
// that could not be read). Every further field is one argument in order:
// "null" for a null BSTR, otherwise the escaped text between double quotes
// (units outside printable ASCII as "\uXXXX"). A number argument is recorded
// as its decimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace scriptable::format {

inline constexpr char kDirectoryVariable[] = "SCRIPTABLE_INTEGRATION_DIR";

inline std::string ScriptPath(const std::string& directory, const CLSID& clsid) {
  return directory + "/" + platform::com::FormatGuid(clsid) + ".script";
}

inline std::string CataloguePath(const std::string& directory) {
  return directory + "/catalogue.script";
}

inline std::string CallsPath(const std::string& directory, const CLSID& clsid) {
  return directory + "/" + platform::com::FormatGuid(clsid) + ".calls";
}

// Escapes UTF-16 units. Printable ASCII other than the backslash stands for
// itself; everything else is written as an escape, so the result is ASCII
// and holds no line break or tab.
inline std::string Escape(std::u16string_view units) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(units.size());
  for (const char16_t u : units) {
    if (u == u'\\') {
      out += "\\\\";
    } else if (u == u'\n') {
      out += "\\n";
    } else if (u == u'\r') {
      out += "\\r";
    } else if (u == u'\t') {
      out += "\\t";
    } else if (u >= 0x20 && u < 0x7F) {
      out += static_cast<char>(u);
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
    }
  }
  return out;
}

namespace detail {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the UTF-16 form of a UTF-8 run. Decoded here so that the header
// needs nothing beyond the COM types; an invalid byte becomes U+FFFD.
inline void AppendUtf8Run(std::string_view run, std::u16string* out) {
  std::size_t i = 0;
  while (i < run.size()) {
    const auto b = static_cast<unsigned char>(run[i]);
    std::uint32_t cp = 0;
    std::size_t length = 0;
    if (b < 0x80) {
      cp = b, length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, length = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, length = 4;
    }
    bool valid = length != 0 && i + length <= run.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(run[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      out->push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
}

}  // namespace detail

// Reads a decimal (optional sign) or 0x-prefixed hexadecimal 32-bit value;
// the whole text must be the number.
inline bool ParseNumber(std::string_view text, std::int32_t* out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return false;
    for (const char c : text) {
      const int digit = detail::HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return true;
  }
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  if (signedValue < INT32_MIN || signedValue > static_cast<std::int64_t>(UINT32_MAX)) return false;
  *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
  return true;
}

// Reverses Escape. Characters that are not escapes are read as UTF-8 (the
// script is UTF-8 text). False for a malformed escape.
inline bool Unescape(std::string_view text, std::u16string* out) {
  out->clear();
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    detail::AppendUtf8Run(text.substr(runStart, i - runStart), out);
    if (i + 1 >= text.size()) return false;
    const char kind = text[i + 1];
    if (kind == '\\') {
      out->push_back(u'\\');
      i += 2;
    } else if (kind == 'n') {
      out->push_back(u'\n');
      i += 2;
    } else if (kind == 'r') {
      out->push_back(u'\r');
      i += 2;
    } else if (kind == 't') {
      out->push_back(u'\t');
      i += 2;
    } else if (kind == 'u') {
      if (i + 6 > text.size()) return false;
      std::uint32_t unit = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = detail::HexValue(text[k]);
        if (digit < 0) return false;
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
      }
      out->push_back(static_cast<char16_t>(unit));
      i += 6;
    } else {
      return false;
    }
    runStart = i;
  }
  detail::AppendUtf8Run(text.substr(runStart), out);
  return true;
}

// One line of a call record, split into its method name and arguments
// (nullopt for a null BSTR). False for a line that is not in the format.
inline bool ParseCallLine(std::string_view line, std::string* method,
                          std::vector<std::optional<std::u16string>>* arguments) {
  arguments->clear();
  std::size_t tab = line.find('\t');
  *method = std::string(line.substr(0, tab));
  if (method->empty()) return false;
  while (tab != std::string_view::npos) {
    const std::size_t start = tab + 1;
    tab = line.find('\t', start);
    const std::string_view field =
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field == "null") {
      arguments->emplace_back(std::nullopt);
      continue;
    }
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') return false;
    std::u16string units;
    if (!Unescape(field.substr(1, field.size() - 2), &units)) return false;
    arguments->emplace_back(std::move(units));
  }
  return true;
}

}  // namespace scriptable::format
