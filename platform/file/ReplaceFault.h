#pragma once

// Internal to the file service: the fault injection hook that tests install,
// asked by the backend's atomic replacement before each step.

#include "platform/file/File.h"

namespace platform::file {

// False when the installed hook makes `step` fail.
bool ReplaceStepAllowed(ReplaceStep step);

}  // namespace platform::file
