#pragma once

// CSerialPortList: the names of the machine's serial ports, in the order the
// serial port library reports them.
//
// The environment variable PORTKIT_SERIAL_PORTS, when set, replaces the
// machine's list: its comma-separated items, each trimmed of blanks, empty
// items skipped ("COM1,,COM2" gives COM1 and COM2; an empty value gives no
// ports). It lets tests and machines without ports name a fixed list.

#include <string>
#include <vector>

namespace platform::portkit {

// An ordered array of port names (a CStringArray), filled on construction.
// The machine's list is empty when the ports cannot be enumerated.
class CSerialPortList final : public std::vector<std::string> {
 public:
  CSerialPortList();

  int GetSize() const { return static_cast<int>(size()); }
  // Precondition: 0 <= index < GetSize().
  const std::string& GetAt(int index) const { return (*this)[static_cast<size_type>(index)]; }
};

}  // namespace platform::portkit

using platform::portkit::CSerialPortList;
