// The portable half of the serial port list: the environment override.

#include "platform/portkit/SerialPortList.h"

#include <optional>
#include <string_view>

#include "platform/environment/Environment.h"
#include "platform/portkit/MachinePorts.h"

namespace platform::portkit {
namespace {

constexpr const char kOverrideVariable[] = "PORTKIT_SERIAL_PORTS";

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of nothing but blanks becomes an empty view, which AppendListed skips.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void AppendListed(std::string_view list, std::vector<std::string>& names) {
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, so substr takes the whole rest. The item is added before
    // the loop ends, which keeps the last one: "COM1, COM2" gives "COM1", then "COM2".
    const std::string_view item = TrimBlanks(list.substr(0, comma));
    if (!item.empty()) names.emplace_back(item);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

CSerialPortList::CSerialPortList() {
  // A variable that is set but empty still counts as found and leaves the list empty.
  if (const std::optional<std::string> listed = environment::Find(kOverrideVariable)) {
    AppendListed(*listed, *this);
  } else {
    detail::AppendMachinePorts(*this);
  }
}

}  // namespace platform::portkit
