/*
 * Wraps setenv, whose last argument of 1 replaces a value already set.
 */
#include "tools/integration-check/Environment.h"

#include <stdlib.h>

namespace integration_check {

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace integration_check
