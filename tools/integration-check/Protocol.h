#pragma once

// The lines the probe process writes for the checker that started it.
//
// Each record is one line: the marker, then tab-separated fields in which
// backslash, tab, carriage return and line feed are written as \\, \t, \r
// and \n. Lines without the marker are what the component itself printed.
//
//   call    METHOD SENT                      a call is about to be made
//   pass    METHOD                           one check held
//   finding SEVERITY RULE METHOD SENT GOT MESSAGE
//   timeout SECONDS                          the current call did not return
//   done                                     every check ran

#include <string>
#include <string_view>
#include <vector>

namespace integration_check {

inline constexpr std::string_view kMarker = "\x1eintegration-check\x1e";

inline std::string EscapeField(std::string_view text) {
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

inline std::string UnescapeField(std::string_view text) {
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

inline std::string RecordLine(const std::vector<std::string>& fields) {
  std::string line(kMarker);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) line += '\t';
    line += EscapeField(fields[i]);
  }
  return line + '\n';
}

// The fields of a record line (without its line feed); false for a line
// that is not a record.
inline bool ParseRecordLine(std::string_view line, std::vector<std::string>* fields) {
  if (line.substr(0, kMarker.size()) != kMarker) return false;
  line.remove_prefix(kMarker.size());
  fields->clear();
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields->push_back(UnescapeField(line.substr(0, tab)));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return true;
}

}  // namespace integration_check
