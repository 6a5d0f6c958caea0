#include "tools/host/Doctor.h"

namespace host {

// The registry is a directory of records inside the host tree.
const bool kRegistryIsTheTreesOwn = true;

// One registry serves every architecture: there is no other view.
std::optional<std::string> ServerInOtherRegistryView(const std::string&) { return std::nullopt; }

std::string OtherRegistryViewName() { return "another registry view"; }

}  // namespace host
