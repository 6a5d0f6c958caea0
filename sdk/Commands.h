#pragma once

// The commands a component names through control data.
//
// A component built on the SDK answers GetControlData(instance, "Commands")
// with the commands RunCommand accepts, so that a host can offer them
// instead of asking for free text. The text has one line per command: the
// command's name, and for a command that takes an argument a tab and a short
// hint of what the argument is ("slot, 1 to 20"); lines end with a line
// feed. A component that does not answer the function (any component not
// built with the SDK, or one that names no commands) leaves the host with
// free text.
//
// Both sides use this header: the component's base class formats the list,
// a host parses what a component answered.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace integrations::sdk {

// The control data function that answers the command list.
inline constexpr std::string_view kCommandsFunction = "Commands";

struct CommandInfo {
  std::string name;      // the first RunCommand text
  std::string argument;  // what the second text is; empty for a command without one
  friend bool operator==(const CommandInfo&, const CommandInfo&) = default;
};

// What a host accepts from a component: more, or longer, is refused as a
// whole rather than cut.
inline constexpr std::size_t kMaxCommands = 256;
inline constexpr std::size_t kMaxCommandLineLength = 1024;

namespace commands_detail {

// `text` with tabs, carriage returns and line feeds as spaces, so that a
// name or hint can never split a line or a field.
inline std::string OneField(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace commands_detail

// The control data text of `commands`; commands without a name are left out.
inline std::string FormatCommandList(const std::vector<CommandInfo>& commands) {
  std::string text;
  for (const CommandInfo& command : commands) {
    if (command.name.empty()) continue;
    text += commands_detail::OneField(command.name);
    if (!command.argument.empty()) text += '\t' + commands_detail::OneField(command.argument);
    text += '\n';
  }
  return text;
}

// Reads a command list answered by a component. Blank lines are skipped and
// a line may end in CR LF. False, with `*commands` empty, for a list a host
// should not offer: a line with an empty name or more than one tab, a line
// over kMaxCommandLineLength bytes, more than kMaxCommands commands, or a
// name given twice.
inline bool ParseCommandList(std::string_view text, std::vector<CommandInfo>* commands) {
  commands->clear();
  std::vector<CommandInfo> read;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    if (line.size() > kMaxCommandLineLength || read.size() == kMaxCommands) return false;
    const std::size_t tab = line.find('\t');
    CommandInfo command;
    command.name = std::string(line.substr(0, tab));
    if (tab != std::string_view::npos) {
      const std::string_view argument = line.substr(tab + 1);
      if (argument.find('\t') != std::string_view::npos) return false;
      command.argument = std::string(argument);
    }
    if (command.name.find_first_not_of(' ') == std::string::npos) return false;
    for (const CommandInfo& earlier : read) {
      if (earlier.name == command.name) return false;
    }
    read.push_back(std::move(command));
  }
  *commands = std::move(read);
  return true;
}

}  // namespace integrations::sdk
