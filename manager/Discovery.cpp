#include "manager/IntegrationManager.h"

void CIntegrationManager::Discover() {}
