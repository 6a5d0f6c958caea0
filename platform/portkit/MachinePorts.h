#pragma once

// The backend's half of the serial port list: the machine's own ports.

#include <string>
#include <vector>

namespace platform::portkit::detail {

// Appends the names of the machine's serial ports in the order the system
// reports them; appends nothing when they cannot be enumerated.
void AppendMachinePorts(std::vector<std::string>& names);

}  // namespace platform::portkit::detail
