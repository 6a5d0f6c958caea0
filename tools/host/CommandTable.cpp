// The command table: every family's commands in the order help lists them,
// and the help's footer. Each command is one function with its own options
// (in its family's file); it parses nothing itself, calls the library and
// fills the command's output record; the exit code and the failure line come
// from one place (RunCommand, CommandRun.cpp).

#include <string>
#include <vector>

#include "tools/host/CommandSupport.h"

namespace host::command_detail {

const std::vector<CommandEntry>& Commands() {
  static const std::vector<CommandEntry> kCommands = [] {
    std::vector<CommandEntry> all;
    for (std::vector<CommandEntry> (*family)() :
         {DeviceCommands, CallCommands, AuditCommands, DoctorCommands, InstallCommands,
          ServiceCommands}) {
      std::vector<CommandEntry> entries = family();
      all.insert(all.end(), std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
    }
    return all;
  }();
  return kCommands;
}

extern const char kFooter[] =
    "Global options may also follow the command (integration-host list --json).\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the command could not print its output (standard output failed)\n"
    "  2  usage error: unknown command or option, missing or invalid argument\n"
    "  3  not found: no such integration type or device\n"
    "  4  operation failed: a library call failed, or the state does not allow it (unsaved\n"
    "     changes of others, the configuration lock held, a file that cannot be written)\n"
    "  5  a record of the command's changes could not be written to the audit trail (the\n"
    "     change itself may have been saved: the lines on standard error say what happened)\n"
    "  6  the component refused: its call returned a failure result code\n"
    "  7  a component's reply had to be repaired or cut (the output shows what could be\n"
    "     read) or the library rejected it\n"
    "  8  the audit trail fails verification\n"
    "  9  the doctor found problems\n"
    "  10 the service for the tree could not be reached or did not take the command\n"
    "  11 discovery failed for an integration, or the configuration load dropped devices\n"
    "\n"
    "Environment:\n"
    "  INTEGRATION_HOST_ROOT        the host tree (as --root); default: the parent of the\n"
    "                               directory holding this program\n"
    "  INTEGRATIONS_COM_REGISTRY    the class registry directory\n"
    "  ORQEXTAPP_SETTINGS           the enhanced-security settings file\n"
    "  PORTKIT_SERIAL_PORTS         serial port names to offer instead of the machine's\n"
    "\n"
    "See docs/host.md for every command's output and the service's API.";

}  // namespace host::command_detail

namespace host {

std::vector<std::string> CommandNames() {
  std::vector<std::string> names = {"help"};
  for (const command_detail::CommandEntry& command : command_detail::Commands()) {
    names.push_back(command.name);
  }
  return names;
}

}  // namespace host
