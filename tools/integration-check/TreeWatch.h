#pragma once

// What the places a probe could reach hold, taken before and after it ran,
// so that the checker can tell what a component wrote outside its own
// folder: the module's directory, the host tree around it and the checker's
// own directory. Each place is walked to a depth of its own and in name
// order, links are recorded and never followed, and a walk stops after a
// bounded number of entries, so that a huge tree costs bounded time.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace integration_check {

struct WatchedPlace {
  std::string path;
  int depth = 1;  // 1: the entries directly in it
};

class TreeSnapshot final {
 public:
  // Walks every place, leaving out `excluded` (the probe's own folder) and
  // everything below it.
  static TreeSnapshot Take(const std::vector<WatchedPlace>& places, const std::string& excluded);

  // What changed from `before` to this snapshot, one line per entry
  // ("created PATH", "changed PATH", "removed PATH"), in path order. A
  // directory counts as changed only when it is created or removed; what
  // happens in it counts for its entries. Removals are left out where a walk
  // stopped at its bound, since the entries beyond it are unknown.
  std::vector<std::string> ChangesSince(const TreeSnapshot& before) const;

 private:
  struct Stamp {
    char kind = 'f';  // 'f' file, 'd' directory, 'l' link, 'o' other
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Stamp&) const = default;
  };
  void Walk(const std::string& directory, int depth, const std::string& excluded);

  std::map<std::string, Stamp> entries_;
  bool truncated_ = false;
};

}  // namespace integration_check
