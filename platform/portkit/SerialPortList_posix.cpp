#include "platform/portkit/SerialPortList.h"

#include <libserialport.h>

#include <cstdlib>
#include <string_view>

namespace platform::portkit {
namespace {

constexpr const char kOverrideVariable[] = "PORTKIT_SERIAL_PORTS";

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void AppendListed(std::string_view list, std::vector<std::string>& names) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = TrimBlanks(list.substr(0, comma));
    if (!item.empty()) names.emplace_back(item);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

void AppendMachinePorts(std::vector<std::string>& names) {
  struct sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return;
  for (struct sp_port** port = ports; *port != nullptr; ++port) {
    const char* name = sp_get_port_name(*port);
    if (name != nullptr && *name != '\0') names.emplace_back(name);
  }
  sp_free_port_list(ports);
}

}  // namespace

CSerialPortList::CSerialPortList() {
  if (const char* listed = std::getenv(kOverrideVariable)) {
    AppendListed(listed, *this);
  } else {
    AppendMachinePorts(*this);
  }
}

}  // namespace platform::portkit
