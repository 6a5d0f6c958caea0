#include "manager/IntegrationManager.h"

bool CIntegrationManager::Load() { return true; }
