#pragma once

// One field of a tab-separated line: a backslash, tab, carriage return or
// line feed in the value is written as "\\", "\t", "\r" or "\n", so that a
// field never holds a separator and a line never holds a line end.
// Unescaping gives every value back as it was; a backslash before any other
// character stands for that character, and a lone backslash at the end for
// itself. Header-only, for the simulated components and the checker.

#include <string>
#include <string_view>

namespace support {

inline std::string EscapeTabField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline std::string UnescapeTabField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
  }
  return out;
}

}  // namespace support
