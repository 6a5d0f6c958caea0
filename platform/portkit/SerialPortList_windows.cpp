// The machine's serial ports as the system lists them: the values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (device name to port name), in the
// registry's order.

#include <windows.h>

#include "platform/portkit/MachinePorts.h"

namespace platform::portkit {

void detail::AppendMachinePorts(std::vector<std::string>& names) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD deviceLength = sizeof device;
    BYTE port[256];
    DWORD portBytes = sizeof port - 1;  // room for a terminator the value may lack
    DWORD type = 0;
    const LONG status =
        ::RegEnumValueA(key, index, device, &deviceLength, nullptr, &type, port, &portBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long, or not a name
    port[portBytes] = 0;
    const std::string name(reinterpret_cast<const char*>(port));
    if (!name.empty()) names.push_back(name);
  }
  ::RegCloseKey(key);
}

}  // namespace platform::portkit
