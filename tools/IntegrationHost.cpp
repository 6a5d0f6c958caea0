// integration-host: the command-line host of the integration library.
//
// Every command obtains the manager (discovery and the configuration load
// run first), does its work and exits 0, or exits non-zero with a one-line
// reason on standard error. Commands that change the configuration save it
// before the process ends (in `shell` mode only `save` does). Message boxes
// become a prompt on a terminal and lines on standard error otherwise.
//
// When a service (`integration-host serve`) runs for the host tree, every
// other command is sent to it and prints what the service ran printed; the
// service keeps the components and devices alive between commands.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/environment/Environment.h"
#include "platform/path/Path.h"
#include "platform/terminal/Terminal.h"
#include "platform/text/Text.h"
#include "platform/ui/MessageBox.h"
#include "tools/host/Client.h"
#include "tools/host/Commands.h"
#include "tools/host/Net.h"
#include "tools/host/Service.h"
#include "tools/host/Shell.h"

namespace {

// A box's text as printed: its own line breaks stay, every other control
// character (an escape a terminal would act on) is escaped as in the output.
std::string PrintableBoxText(const std::string& text) {
  if (!platform::text::HasControlCharacter(text)) return text;
  std::string printed;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); ; end = text.find('\n', start)) {
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (platform::text::HasControlCharacter(line)) {
      printed += platform::text::OneLine(line);
    } else {
      printed += line;
    }
    if (end == std::string::npos) break;
    printed += '\n';
    start = end + 1;
  }
  return printed;
}

// Message boxes wait for Enter only where a person can press it.
void InstallMessageBoxHandler(bool noPrompt) {
  const bool terminal = !noPrompt && platform::terminal::IsTerminal(platform::terminal::StandardStream::kInput) &&
                        platform::terminal::IsTerminal(platform::terminal::StandardStream::kError);
  platform::ui::SetMessageBoxHandler(
      [terminal](platform::ui::MessageBoxStyle style, const std::string& text) {
        const char* kind = style == platform::ui::MessageBoxStyle::kAlert ? "alert" : "message";
        std::fprintf(stderr, "[%s] %s\n", kind, PrintableBoxText(text).c_str());
        if (terminal) {
          std::fputs("[press Enter for OK] ", stderr);
          std::string ignored;
          std::getline(std::cin, ignored);
        }
      });
}

// The value of a global option given as "--name VALUE" or "--name=VALUE".
std::optional<std::string> OptionValue(const std::vector<std::string>& words, const std::string& name) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") break;
    if (words[i] == name && i + 1 < words.size()) return words[i + 1];
    if (words[i].starts_with(name + "=")) return words[i].substr(name.size() + 1);
  }
  return std::nullopt;
}

bool HasFlag(const std::vector<std::string>& words, std::initializer_list<const char*> names) {
  for (const std::string& word : words) {
    if (word == "--") break;
    for (const char* name : names) {
      if (word == name) return true;
    }
  }
  return false;
}

// The name of the command in `words` (the first word that is no option or
// an option's value).
std::string CommandName(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--root" || words[i] == "--timeout") {
      ++i;
      continue;
    }
    if (!words[i].starts_with("-")) return words[i];
  }
  return {};
}

// Places the host in the tree that --root or INTEGRATION_HOST_ROOT names;
// without either the tree is the parent of this program's directory.
void ChooseHostTree(const std::vector<std::string>& words) {
  std::optional<std::string> root = OptionValue(words, "--root");
  if (!root) {
    root = platform::environment::Find("INTEGRATION_HOST_ROOT");
  }
  if (!root || root->empty()) return;
  platform::path::SetHostExecutablePath(
      platform::path::Join(platform::path::Join(*root, "bin"),
                           platform::path::ExecutableFileName("integration-host")));
}

// Commands run by the service for this tree, when one answers.
std::optional<int> RunThroughService(const std::vector<std::string>& words) {
  const std::string command = CommandName(words);
  // install and uninstall change the tree's files, registry and catalogue
  // for the process that runs them: this one, whose paths the arguments are.
  // security switches the settings file this process's environment names,
  // and its record names this process's user.
  // init makes a tree's files for this process's user; doctor asks the
  // components in a process of its own and the service for what it lists.
  if (command == "serve" || command == "status" || command == "help" || command == "install" ||
      command == "init" || command == "doctor" ||
      command == "uninstall" || command == "security" || command.empty()) {
    return std::nullopt;
  }
  std::optional<host::ServiceClient> client =
      host::ServiceClient::Connect(host::ServicePathsFor(host::HostTreeRoot()));
  if (!client) return std::nullopt;
  if (const std::optional<std::string> timeout = OptionValue(words, "--timeout")) {
    char* end = nullptr;
    const long seconds = std::strtol(timeout->c_str(), &end, 10);
    if (timeout->empty() || *end != '\0' || seconds < 1 || seconds > 86400) {
      std::fprintf(stderr, "integration-host: --timeout takes whole seconds from 1 to 86400 (see --help)\n");
      return host::kUsageError;
    }
    client->SetTimeout(static_cast<int>(seconds));
  }
  // The wait is the client's: the service gets the command without it.
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      sent.insert(sent.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    if (words[i] == "--timeout") {
      ++i;
      continue;
    }
    if (!words[i].starts_with("--timeout=")) sent.push_back(words[i]);
  }
  if (command != "shell") return client->Run(sent, false, 0);
  const bool json = HasFlag(words, {"--json"});
  std::vector<std::string> completions = host::CommandNames();
  const int failures = host::ShellLoop(json, completions, [&](std::vector<std::string> line, int number) {
    return client->Run(line, true, number);
  });
  if (failures == 0) return 0;
  std::fprintf(stderr, "integration-host: %d command(s) failed\n", failures);
  return host::kOperationFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's thread uses COM (on Windows the system's) as a
  // single-threaded apartment.
  platform::com::ApartmentScope apartment;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  InstallMessageBoxHandler(HasFlag(words, {"--yes", "-y"}));
  ChooseHostTree(words);
  if (std::optional<int> code = RunThroughService(words)) return *code;
  host::CommandContext context;
  const int code = host::RunCommand(words, context, std::cout, std::cerr);
  host::UnlockConfiguration();
  // What could not be written was not printed: that is a failure too.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "integration-host: cannot write standard output\n");
    return code == 0 ? 1 : code;
  }
  return code;
}
