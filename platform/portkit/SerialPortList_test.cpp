#include "platform/portkit/SerialPortList.h"

#include <gtest/gtest.h>
#include <libserialport.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/TestHost.h"

namespace {

constexpr const char kVariable[] = "PORTKIT_SERIAL_PORTS";

using testing_support::ScopedEnvironment;

TEST(SerialPortList, EnvironmentReplacesTheMachinesPorts) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{"COM3,COM10,COM1", {"COM3", "COM10", "COM1"}},
                        Case{" /dev/ttyS0 ,,/dev/ttyUSB1,", {"/dev/ttyS0", "/dev/ttyUSB1"}},
                        Case{"COM1", {"COM1"}}, Case{",, ,", {}}, Case{"", {}}}) {
    ScopedEnvironment override(kVariable, std::string(c.value));
    const CSerialPortList ports;
    EXPECT_EQ(static_cast<const std::vector<std::string>&>(ports), c.expected)
        << '"' << c.value << '"';
    ASSERT_EQ(ports.GetSize(), static_cast<int>(c.expected.size()));
    for (int i = 0; i < ports.GetSize(); ++i) EXPECT_EQ(ports.GetAt(i), c.expected[i]);
  }
}

TEST(SerialPortList, WithoutTheVariableListsTheMachinesPortsInTheLibrarysOrder) {
  ScopedEnvironment override(kVariable, std::nullopt);
  std::vector<std::string> machine;
  struct sp_port** list = nullptr;
  if (sp_list_ports(&list) == SP_OK) {
    for (struct sp_port** p = list; *p != nullptr; ++p) machine.emplace_back(sp_get_port_name(*p));
    sp_free_port_list(list);
  }
  const CSerialPortList ports;
  EXPECT_EQ(static_cast<const std::vector<std::string>&>(ports), machine);
}

}  // namespace
