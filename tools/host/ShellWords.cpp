// The shell's words for completion, written so that the line reader takes
// each back as one word.

#include "tools/host/Shell.h"

namespace host {

std::string QuoteShellWord(const std::string& word) {
  if (word.find_first_of(" \t") == std::string::npos) return word;
  return "\"" + word + "\"";
}

std::vector<std::string> CompleteShellWord(const std::string& typed,
                                           const std::vector<std::string>& candidates) {
  // An opening quote is the operator's start of a quoted name, not part of it.
  const std::string prefix = typed.starts_with("\"") ? typed.substr(1) : typed;
  std::vector<std::string> matches;
  for (const std::string& candidate : candidates) {
    if (candidate.compare(0, prefix.size(), prefix) == 0) matches.push_back(QuoteShellWord(candidate));
  }
  return matches;
}

}  // namespace host
