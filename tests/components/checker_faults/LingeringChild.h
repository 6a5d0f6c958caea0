#pragma once

// Starts a process that never ends by itself and holds the standard output
// and error of the process that started it, as a component that leaves a
// helper behind does. False when it cannot be started.
bool StartLingeringChild();
