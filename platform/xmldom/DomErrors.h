#pragma once

// The two failures of the DOM service that raise, shared by its backends.

#include "platform/com/Com.h"

namespace platform::xmldom {

[[noreturn]] inline void RaiseMissingNode() {
  throw com::ComError(E_POINTER, "the node does not exist");
}

[[noreturn]] inline void RaiseNotCreated() {
  throw com::ComError(E_POINTER, "the document was not created");
}

}  // namespace platform::xmldom
