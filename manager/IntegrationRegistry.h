#pragma once

// The registry the manager hands to each proxy and device it creates: it
// answers from the process's manager (built on first use; a call made while
// the manager is being built, such as a proxy's type query during discovery,
// reaches the manager under construction and sees the proxies registered so
// far).

#include "integration/IntegrationRegistry.h"

IIntegrationRegistry& ManagerRegistry();
