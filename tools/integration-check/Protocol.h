#pragma once

// The lines the probe process writes for the checker that started it, on a
// channel of their own (the probe's original standard output, set aside
// before the component is loaded; what the component prints goes to the
// probe's standard error).
//
// Each record is one line: the marker, then tab-separated fields in which
// backslash, tab, carriage return and line feed are written as \\, \t, \r
// and \n. A line without the marker is no record.
//
//   call    METHOD SENT                      a call is about to be made
//   pass    METHOD                           one check held
//   finding SEVERITY RULE METHOD SENT GOT MESSAGE
//   timeout SECONDS                          the current call did not return
//   done                                     every check ran
//   stopped                                  the last record when some checks could not run

#include <string>
#include <string_view>
#include <vector>

#include "support/TabFields.h"

namespace integration_check {

inline constexpr std::string_view kMarker = "\x1eintegration-check\x1e";

inline std::string RecordLine(const std::vector<std::string>& fields) {
  std::string line(kMarker);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) line += '\t';
    line += support::EscapeTabField(fields[i]);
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
    fields->push_back(support::UnescapeTabField(line.substr(0, tab)));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return true;
}

}  // namespace integration_check
