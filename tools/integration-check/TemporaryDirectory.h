#pragma once

// The probes' class registries: a new, empty directory below the system's
// temporary directory for each probe, removed with what it holds once the
// probe has ended.

#include <string>

namespace integration_check {

// Makes the directory; false when none can be made.
bool MakeTemporaryDirectory(std::string* path);

// Removes the directory and everything in it (links are removed, not
// followed).
void RemoveTemporaryDirectory(const std::string& path);

}  // namespace integration_check
