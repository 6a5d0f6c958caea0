#pragma once

// The command-line host's commands as the service runs them: the same words,
// the same outputs, on whatever thread owns the library (the caller's).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/host/ExitCodes.h"

namespace host {

// What a failed command said, for replies that carry it as fields.
struct CommandFailureDetail {
  int exitCode = 0;
  std::string message;
  std::optional<std::int32_t> resultCode;  // the library's or component's result code
  std::string lastError;                   // the component's last error text, when it has one
};

// A change of the working copy that is not saved yet: the command as typed,
// who made it (the command line, a shell, the API or the panel) and when
// (UTC, ISO 8601).
struct PendingChange {
  std::string command;
  std::string by;
  std::string time;
};

// What persists from one command to the next in one process: whether the
// configuration holds changes not yet saved, and what the last command did.
struct CommandContext {
  // Commands leave saving to `save` (shell mode and the service's own
  // resources); otherwise each command that changes the configuration saves.
  bool deferSave = false;
  bool unsaved = false;
  // The changes not saved yet, oldest first (a save or a cancel ends them),
  // and who the next commands come from.
  std::vector<PendingChange> pending;
  std::string origin = "command line";
  // Set by the last command.
  bool changed = false;
  bool saved = false;
  CommandFailureDetail failure;
  // The line of the script being read (0: not reading one); failures name it.
  int line = 0;
  // The control data function each device was last named in this process,
  // which is the one its component checks control data against.
  std::map<std::string, std::string> namedFunctions;
};

// Runs one command given as words (without the program name). Writes what
// the command prints to `out` and `err` and returns its exit code.
using CommandRunner = std::function<int(const std::vector<std::string>& words,
                                        CommandContext& context, std::ostream& out,
                                        std::ostream& err)>;


// "0x80070057" and, for the codes the library uses, "E_INVALIDARG".
std::string ResultCodeHex(std::int32_t code);
std::string ResultCodeName(std::int32_t code);
// "0x80070057 (E_INVALIDARG)", or the hex alone for a code without a name.
std::string ResultCodeText(std::int32_t code);

// Runs one command in this process, on the calling thread (which becomes the
// library's thread). Resets what the context says about the last command.
int RunCommand(const std::vector<std::string>& words, CommandContext& context, std::ostream& out,
               std::ostream& err);

// Takes the configuration lock for the rest of the process (waiting a while
// for another host that holds it). False, with the reason, when it cannot.
bool LockConfigurationForProcess(std::string* error);
// Lets the lock go; the program does so before it ends, while the file
// services the lock uses still exist.
void UnlockConfiguration();

// The time now in UTC, ISO 8601 to the second ("2027-01-04T17:40:00Z").
std::string NowUtc();

// The command as a person would type it (without --json): words with blanks
// or quotes in double quotes.
std::string CommandText(const std::vector<std::string>& words);

// "'add \"Plate Hotel\"' (api, 2027-01-04T17:40:00Z), ..." for the first few
// changes, with how many more there are.
std::string DescribePending(const std::vector<PendingChange>& pending);

// The names of the commands, for help and completion.
std::vector<std::string> CommandNames();

// Splits a shell line into words: blanks separate them, double quotes group.
std::vector<std::string> SplitLine(const std::string& line);

}  // namespace host
