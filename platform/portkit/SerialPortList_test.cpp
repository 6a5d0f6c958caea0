/*
 * Checks that the list follows the environment variable when it is set and the machine's own ports
 * when it is not. Each test holds a PortOverride, so the variable is put back when its scope ends.
 * The Windows test adds ports to the registry for a while, and the other one compares with what
 * libserialport lists directly.
 */
#include "platform/portkit/SerialPortList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <libserialport.h>
#endif

#include "tests/fixtures/TestSystem.h"

namespace {

constexpr const char kVariable[] = "PORTKIT_SERIAL_PORTS";

// Sets or unsets the override for one scope, restoring what was there.
class PortOverride {
 public:
  // The old value is saved in the initializer, before the body overwrites it; an unset variable is
  // saved as nullopt and so unset again at the end.
  explicit PortOverride(std::optional<std::string> value)
      : saved_(testing_support::GetEnvironment(kVariable)) {
    testing_support::SetEnvironment(kVariable, value);
  }
  ~PortOverride() { testing_support::SetEnvironment(kVariable, saved_); }

 private:
  std::optional<std::string> saved_;
};

// Reads the list through GetSize and GetAt and expects the same names as the underlying vector
// holds, so every test covers both ways of access.
std::vector<std::string> Listed(const CSerialPortList& ports) {
  std::vector<std::string> names;
  for (int i = 0; i < ports.GetSize(); ++i) names.push_back(ports.GetAt(i));
  EXPECT_EQ(names, static_cast<const std::vector<std::string>&>(ports));
  return names;
}

TEST(SerialPortList, EnvironmentReplacesTheMachinesPorts) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{"COM3,COM10,COM1", {"COM3", "COM10", "COM1"}},
                        Case{" /dev/ttyS0 ,,/dev/ttyUSB1,", {"/dev/ttyS0", "/dev/ttyUSB1"}},
                        Case{"COM1", {"COM1"}}, Case{",, ,", {}}, Case{"", {}}}) {
    PortOverride override(std::string(c.value));
    EXPECT_EQ(Listed(CSerialPortList()), c.expected) << '"' << c.value << '"';
  }
}

#ifdef _WIN32

constexpr const char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A value in the machine's list of serial ports (a volatile key, as the
// system keeps it) for one scope.
class MachinePort {
 public:
  // Needs the right to write under HKEY_LOCAL_MACHINE. `device` is kept as a pointer for the
  // destructor, so its text must outlive this object.
  MachinePort(const char* device, const char* port) : device_(device) {
    EXPECT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    // The size includes the terminating zero, 7 bytes for "COM250".
    EXPECT_EQ(::RegSetValueExA(key_, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                               static_cast<DWORD>(std::string(port).size() + 1)),
              ERROR_SUCCESS);
  }
  ~MachinePort() {
    ::RegDeleteValueA(key_, device_);
    ::RegCloseKey(key_);
  }

 private:
  const char* device_;
  HKEY key_ = nullptr;
};

TEST(SerialPortList, WithoutTheVariableListsThePortsTheSystemNames) {
  PortOverride override(std::nullopt);
  // The machine may have ports of its own, so later checks are relative to this list.
  const std::vector<std::string> before = Listed(CSerialPortList());
  {
    const MachinePort first("\\Device\\PortListTest0", "COM250");
    const MachinePort second("\\Device\\PortListTest1", "COM251");
    const std::vector<std::string> names = Listed(CSerialPortList());
    const auto at = std::find(names.begin(), names.end(), "COM250");
    ASSERT_NE(at, names.end());
    // Checked before the next line reads the element after "COM250".
    ASSERT_NE(at + 1, names.end());
    EXPECT_EQ(*(at + 1), "COM251") << "in the registry's order";
    EXPECT_EQ(names.size(), before.size() + 2);
  }
  // Both registry values are gone here, as their objects ended with the block above.
  EXPECT_EQ(Listed(CSerialPortList()), before);
}

#else

TEST(SerialPortList, WithoutTheVariableListsTheMachinesPortsInTheLibrarysOrder) {
  PortOverride override(std::nullopt);
  std::vector<std::string> machine;
  struct sp_port** list = nullptr;
  if (sp_list_ports(&list) == SP_OK) {
    for (struct sp_port** p = list; *p != nullptr; ++p) machine.emplace_back(sp_get_port_name(*p));
    sp_free_port_list(list);
  }
  EXPECT_EQ(Listed(CSerialPortList()), machine);
}

#endif

}  // namespace
