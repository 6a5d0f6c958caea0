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
// directory to look for its catalogue description. `probeEnded`, when not
// empty, says how the probe process (RunDoctorProbe) ended: the components
// are then each run in a process of their own, so that the one that ended
// it fails a call instead and is named.
int RunDoctor(const std::function<CIntegrationManager*(std::string* error)>& build, HostOutput& out,
              const std::string& probeEnded = {});

// The doctor run in a process of its own (this program, with the tree and
// the output form given), so that a component that crashes or ends the
// process when it is asked its type cannot end the doctor.
struct DoctorProbe {
  bool finished = false;  // the probe printed its whole report
  int exitCode = 0;
  std::string output;
  std::string errors;
  std::string ended;  // how it ended when it did not finish
};
// Runs the probe, or answers nullopt in the probe process itself (and in a
// doctor that runs every component isolated).
std::optional<DoctorProbe> RunDoctorProbe(bool json);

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
