/*
 * Records a stamp of kind, size and modification time for each path, then compares two such
 * records to list what differs. Take resolves each place and lets Walk fill one map shared by all
 * of them, so the entry bound applies to the whole snapshot. ChangesSince is called on the later
 * snapshot with the earlier one as its argument.
 */
#include "tools/integration-check/TreeWatch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace integration_check {
namespace {

namespace fs = std::filesystem;

// The most entries one snapshot records.
constexpr std::size_t kMostEntries = 20000;

}  // namespace

TreeSnapshot TreeSnapshot::Take(const std::vector<WatchedPlace>& places,
                                const std::string& excluded) {
  TreeSnapshot snapshot;
  for (const WatchedPlace& place : places) {
    std::error_code ec;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(place.path, ec), ec);
    if (ec || absolute.empty()) continue;
    snapshot.Walk(absolute.string(), place.depth, excluded);
  }
  return snapshot;
}

void TreeSnapshot::Walk(const std::string& directory, int depth, const std::string& excluded) {
  if (depth <= 0) return;
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path());
  }
  // Directory iteration has no set order; sorting makes two walks of an unchanged tree stop at the
  // same entry when the bound is reached.
  std::sort(names.begin(), names.end());
  for (const fs::path& path : names) {
    const std::string key = path.string();
    // The separator keeps siblings in: excluding /t/a leaves out /t/a/x but not /t/ab. The
    // comparison is textual, so the excluded path must be spelled like the resolved keys.
    if (!excluded.empty() && (key == excluded || key.starts_with(excluded + "/") ||
                              key.starts_with(excluded + "\\"))) {
      continue;
    }
    if (entries_.size() >= kMostEntries) {
      truncated_ = true;
      return;
    }
    const fs::file_status status = fs::symlink_status(path, ec);
    Stamp stamp;
    if (fs::is_symlink(status)) {
      stamp.kind = 'l';
    } else if (fs::is_directory(status)) {
      stamp.kind = 'd';
    } else if (fs::is_regular_file(status)) {
      stamp.size = fs::file_size(path, ec);
    } else {
      stamp.kind = 'o';
    }
    // A directory's own time moves when entries come and go in it, so it stays 0 here.
    if (stamp.kind != 'd') {
      const fs::file_time_type time = fs::last_write_time(path, ec);
      if (!ec) stamp.modified = time.time_since_epoch().count();
    }
    // A new entry replaces nothing: a place inside another one is walked
    // once for each, with the same result.
    const bool recorded = entries_.emplace(key, stamp).second;
    if (recorded && stamp.kind == 'd') Walk(key, depth - 1, excluded);
  }
}

std::vector<std::string> TreeSnapshot::ChangesSince(const TreeSnapshot& before) const {
  std::vector<std::string> changes;
  for (const auto& [path, stamp] : entries_) {
    const auto was = before.entries_.find(path);
    if (was == before.entries_.end()) {
      changes.push_back("created " + path);
    } else if (!(was->second == stamp)) {
      changes.push_back("changed " + path);
    }
  }
  if (!truncated_ && !before.truncated_) {
    for (const auto& [path, stamp] : before.entries_) {
      if (entries_.count(path) == 0) changes.push_back("removed " + path);
    }
  }
  std::sort(changes.begin(), changes.end(), [](const std::string& a, const std::string& b) {
    // Compares from after the first space, which ends the verb, so paths that contain spaces still
    // sort whole.
    return a.substr(a.find(' ') + 1) < b.substr(b.find(' ') + 1);
  });
  return changes;
}

}  // namespace integration_check
