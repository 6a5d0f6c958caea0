// The exported entry points every simulated module has, compiled into each
// module (an export in the shared static helper would not be linked in);
// they serve the module's own model.

#include "components/simulated/SimulatedComponent.h"
#include "sdk/Module.h"

INTEGRATION_MODULE(simulated::SimulatedComponent);
