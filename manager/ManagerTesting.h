#pragma once

// For tests only (not exported from the shared library): destroys the
// singleton manager, if built, so that the next GetSingleton() builds a new
// one in the current host tree.
void DestroyIntegrationManagerForTesting();
