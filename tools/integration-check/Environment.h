#pragma once

// The probe's own environment: it points the class registry at a directory
// of its own before anything reads the variable.

#include <string>

namespace integration_check {

// Sets the variable `name` of this process to `value`. False when it cannot.
bool SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace integration_check
