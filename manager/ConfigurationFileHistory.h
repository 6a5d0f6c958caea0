#pragma once

// The configuration history: earlier versions of the device configuration
// file, kept in a directory beside it before each replacement, so that no
// save (one that drops devices a load could not read, one over a damaged
// file) loses what the file held. Versions are files named by a rising
// number ("0000000001.xml", ...); the newest have the highest numbers, and
// only the newest `limit` are kept.

#include <string>
#include <vector>

namespace configuration_history {

// The number of versions to keep: the environment variable
// INTEGRATIONS_CONFIGURATION_HISTORY (a decimal number, 0 keeps none), 50
// when it is unset or not a number.
int Limit();

// Keeps `bytes` as the newest version in `directory` (created when missing),
// unless the newest version holds them already, and removes the oldest
// versions beyond `limit`. True when the bytes are kept (always for a limit
// of 0); false with the reason otherwise.
bool Keep(const std::string& directory, const std::string& bytes, int limit, std::string* reason);

// Removes the half-written versions ("<version>.tmp-...") that saves killed
// while keeping a version left in `directory`. Only for a caller that holds
// the configuration lock: no other save can be writing one then.
void RemoveLeftovers(const std::string& directory);

// The paths of the versions, oldest first.
std::vector<std::string> Versions(const std::string& directory);

}  // namespace configuration_history
