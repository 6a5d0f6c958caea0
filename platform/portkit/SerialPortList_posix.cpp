// The machine's serial ports as libserialport lists them.

#include <libserialport.h>

#include "platform/portkit/MachinePorts.h"

namespace platform::portkit {

void detail::AppendMachinePorts(std::vector<std::string>& names) {
  struct sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return;
  // The library ends the array with a null pointer instead of giving a count.
  for (struct sp_port** port = ports; *port != nullptr; ++port) {
    const char* name = sp_get_port_name(*port);
    // The name belongs to the port list, so it is copied before the list is freed.
    if (name != nullptr && *name != '\0') names.emplace_back(name);
  }
  sp_free_port_list(ports);
}

}  // namespace platform::portkit
