/*
 * Walks the line once from left to right and cuts off one item per pass, with the index `at` as
 * the only state carried between passes.
 */
#include "platform/orqextapp/CommandLine.h"

namespace platform::orqextapp {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> items;
  if (line.empty()) return items;
  std::size_t at = 0;
  while (true) {
    bool quoted = false;
    if (at < line.size() && line[at] == '"') {
      for (std::size_t close = at + 1; close < line.size(); ++close) {
        // A quote inside an item does not end it: "a"b c" gives a"b c. Without a closing quote the
        // plain branch takes over and keeps the opening one.
        if (line[close] == '"' && (close + 1 == line.size() || line[close + 1] == ' ')) {
          items.emplace_back(line.substr(at + 1, close - at - 1));
          at = close + 1;
          quoted = true;
          break;
        }
      }
    }
    if (!quoted) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      items.emplace_back(line.substr(at, end - at));
      at = end;
    }
    if (at >= line.size()) break;
    ++at;  // the one blank before the next item, which may be empty
    if (at == line.size()) {
      items.emplace_back();
      break;
    }
  }
  return items;
}

}  // namespace platform::orqextapp
