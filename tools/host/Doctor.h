#pragma once

// `integration-host doctor`: why each module of the integration directory is
// or is not listed, and whether the settings, the class registry, the
// configuration and the audit database are in order.

#include <functional>
#include <optional>
#include <string>

class CIntegrationManager;
class HostOutput;

namespace host {

// Fills `out` with one record per check and returns the number of problems
// found. `build` builds the manager (discovery runs, with its message boxes,
// and the configuration loads), or answers null with the reason; the checks
// that need no manager run either way. Loads each module of the integration
// directory to look for its catalogue description.
int RunDoctor(const std::function<CIntegrationManager*(std::string* error)>& build, HostOutput& out);

// Whether the catalogue (IntegrationGUIDS.xml) holds an entry for the module
// file named `fileName`.
bool CatalogueNamesModule(const std::string& fileName);

// --- What the doctor asks of the system (Doctor_posix.cpp, Doctor_windows.cpp)

// Whether the class registry holds only this host tree's classes (POSIX: a
// directory of records in the tree) rather than every program's (Windows).
extern const bool kRegistryIsTheTreesOwn;
// The server file registered for `progId` in the class registry view of the
// other architecture (Windows: the 32-bit view for a 64-bit host and the
// reverse), when it is registered there and not in this host's own view.
// POSIX has one view: always nullopt.
std::optional<std::string> ServerInOtherRegistryView(const std::string& progId);
// "the 32-bit registry view" or "the 64-bit registry view": the other view's name.
std::string OtherRegistryViewName();

}  // namespace host
