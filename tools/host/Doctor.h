#pragma once

// `integration-host doctor`: why each module of the integration directory is
// or is not listed, and whether the settings, the class registry and the
// audit database are in order.

class CIntegrationManager;
class HostOutput;

namespace host {

// Fills `out` with one record per check and returns the number of problems
// found. Builds the manager (discovery runs, with its message boxes) and
// loads each module of the integration directory to look for its catalogue
// description.
int RunDoctor(CIntegrationManager& manager, HostOutput& out);

}  // namespace host
