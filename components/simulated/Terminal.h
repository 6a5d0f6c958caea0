#pragma once

// Whether the process talks to a person: true when both standard input and
// standard error are terminals.

namespace simulated {

bool StandardInputAndErrorAreTerminals();

}  // namespace simulated
