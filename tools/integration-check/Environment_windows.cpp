/*
 * Wraps _putenv_s, which replaces an existing value and removes the variable when `value` is
 * empty.
 */
#include "tools/integration-check/Environment.h"

#include <stdlib.h>

namespace integration_check {

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

}  // namespace integration_check
