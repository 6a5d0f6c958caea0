#pragma once

// The configuration history: earlier versions of the device configuration
// file, kept in a directory beside it before each replacement, so that no
// save (one that drops devices a load could not read, one over a damaged
// file) loses what the file held. Versions are files named by a rising
// number of at least ten digits ("0000000001.xml", ..., "10000000000.xml");
// the newest have the highest numbers. A version is the replaced file
// itself, given a further name (a hard link), where the file system allows,
// and otherwise a copy with the file's permissions; the directory is as
// private as the file.

#include <cstdint>
#include <string>
#include <vector>

namespace configuration_history {

// How much the history keeps: at most `versions` versions (0 keeps none),
// and beyond the newest, which is always kept, no older version that would
// bring the versions' bytes above `bytes`.
struct Limits {
  int versions = 50;
  std::uint64_t bytes = std::uint64_t{256} << 20;
};

// The limits the environment gives: INTEGRATIONS_CONFIGURATION_HISTORY (a
// decimal number of versions) and INTEGRATIONS_CONFIGURATION_HISTORY_BYTES
// (a decimal number of bytes); the defaults above for a variable that is
// unset or not a number.
Limits FromEnvironment();

// Keeps the file at `path`, which holds `bytes`, as the newest version in
// `directory` (created when missing), unless the newest version holds them
// already, and removes the oldest versions beyond `limits`. True when the
// bytes are kept (always for a limit of 0 versions); false with the reason
// otherwise, the older versions then left as they were.
bool Keep(const std::string& directory, const std::string& path, const std::string& bytes,
          const Limits& limits, std::string* reason);

// Removes the half-written versions ("<version>.tmp-...") that saves killed
// while keeping a version left in `directory`. Only for a caller that holds
// the configuration lock: no other save can be writing one then.
void RemoveLeftovers(const std::string& directory);

// The paths of the versions, oldest first.
std::vector<std::string> Versions(const std::string& directory);

}  // namespace configuration_history
