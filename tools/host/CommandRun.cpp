// Running one command: parsing its words against the table, holding back
// the library's alerts while it runs, printing its record or its failure,
// and the exit code (RunCommand).

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/ui/MessageBox.h"
#include "tools/host/CommandSupport.h"

#ifndef INTEGRATION_HOST_VERSION
#define INTEGRATION_HOST_VERSION "unknown"
#endif

namespace host::command_detail {

namespace {

// Holds back the alerts shown on this thread while it lives, and keeps the
// last box shown; boxes of other threads pass at once. A plain box (an
// operator instruction that must come before the action, or what followed
// from an alert) first hands on the alerts held so far, so that every box
// prints in the order it was shown. Release hands on the rest, leaving out an
// alert that only repeats what the failure line of `failure` says. What the
// boxes were about is read from their records, never from their texts.
class AlertsHeldBack final {
 public:
  AlertsHeldBack() : owner_(std::this_thread::get_id()), outer_(Current()) {
    Current() = this;
    std::lock_guard<std::mutex> lock(mutex_);
    previous_ = platform::ui::SetMessageBoxRecordHandler(
        [this](platform::ui::MessageBoxStyle style, const std::string& text,
               const platform::ui::MessageBoxRecord& record) {
          const bool alert = style == platform::ui::MessageBoxStyle::kAlert;
          if (std::this_thread::get_id() == owner_) {
            last_ = {text, alert, record};
            discoveryFailed_ =
                discoveryFailed_ || record.kind == platform::ui::MessageBoxKind::kDiscovery;
            if (alert) {
              held_.push_back({text, record});
              return;
            }
            HandOnHeld(nullptr);
          }
          platform::ui::MessageBoxRecordHandler previous;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            previous = previous_;
          }
          if (previous) previous(style, text, record);
        });
  }
  ~AlertsHeldBack() {
    Release(nullptr);
    Current() = outer_;
  }
  AlertsHeldBack(const AlertsHeldBack&) = delete;
  AlertsHeldBack& operator=(const AlertsHeldBack&) = delete;

  // The one of the running command on this thread, or null.
  static AlertsHeldBack*& Current() {
    thread_local AlertsHeldBack* current = nullptr;
    return current;
  }

  const LastBox& Last() const { return last_; }
  bool DiscoveryFailed() const { return discoveryFailed_; }

  // True when an alert of the command said that a component's reply was
  // unusable as it came (a missing tag, a cut list): the library went on with
  // what it could read, so the command's output may be incomplete. A call
  // that failed gave no reply to repair.
  bool SawReplyRepair() const {
    return replyRepaired_ || std::any_of(held_.begin(), held_.end(), [](const Held& box) {
             return box.record.kind == platform::ui::MessageBoxKind::kReplyUnusable;
           });
  }

  void Release(const CommandFailureDetail* failure) {
    if (released_) return;
    released_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      platform::ui::SetMessageBoxRecordHandler(previous_);
    }
    HandOnHeld(failure);
  }

 private:
  struct Held {
    std::string text;
    platform::ui::MessageBoxRecord record;
  };

  void HandOnHeld(const CommandFailureDetail* failure) {
    std::vector<Held> held;
    held.swap(held_);
    for (const Held& box : held) {
      replyRepaired_ =
          replyRepaired_ || box.record.kind == platform::ui::MessageBoxKind::kReplyUnusable;
      // The alert repeats the failure when it reports the same result code
      // of the same call.
      const bool repeated = failure != nullptr && failure->resultCode && box.record.hasResultCode &&
                            box.record.resultCode == *failure->resultCode;
      if (!repeated && previous_) {
        previous_(platform::ui::MessageBoxStyle::kAlert, box.text, box.record);
      }
    }
  }

  std::thread::id owner_;
  AlertsHeldBack* outer_;
  std::mutex mutex_;
  platform::ui::MessageBoxRecordHandler previous_;
  std::vector<Held> held_;
  LastBox last_;
  bool replyRepaired_ = false;
  bool discoveryFailed_ = false;
  bool released_ = false;
};

}  // namespace

LastBox LastBoxOfCommand() {
  const AlertsHeldBack* alerts = AlertsHeldBack::Current();
  return alerts == nullptr ? LastBox{} : alerts->Last();
}

bool DiscoveryFailedDuringCommand() {
  const AlertsHeldBack* alerts = AlertsHeldBack::Current();
  return alerts != nullptr && alerts->DiscoveryFailed();
}

namespace {

void WriteFailure(const CommandContext& context, bool json, std::ostream& out, std::ostream& err) {
  const CommandFailureDetail& failure = context.failure;
  if (!failure.message.empty()) {
    err << "integration-host: ";
    if (context.line > 0) err << "line " << context.line << ": ";
    err << HostOutput::Printable(failure.message) << "\n";
  }
  // A failure without a message has said what it had to already.
  if (!json || failure.message.empty()) return;
  std::string object = "{\"error\":{\"exitCode\":" + std::to_string(failure.exitCode) +
                       ",\"message\":" + HostOutput::Quote(failure.message);
  if (failure.resultCode) {
    object += ",\"code\":" + std::to_string(*failure.resultCode) +
              ",\"hex\":" + HostOutput::Quote(ResultCodeHex(*failure.resultCode));
    const std::string name = ResultCodeName(*failure.resultCode);
    if (!name.empty()) object += ",\"name\":" + HostOutput::Quote(name);
  }
  if (!failure.lastError.empty()) object += ",\"lastError\":" + HostOutput::Quote(failure.lastError);
  if (context.line > 0) object += ",\"line\":" + std::to_string(context.line);
  out << object << "}}\n";
}

int RunOneCommand(const std::vector<std::string>& words, CommandContext& context, std::ostream& cout,
                  std::ostream& cerr) {
  context.changed = false;
  context.saved = false;
  context.failure = {};
  CLI::App app{"integration-host: discover, configure and drive the integrations of this host",
               "integration-host"};
  // Options are spelt "--name" on every system: a value such as the
  // connection "/dev/ttyS1" is a value on Windows too, not an option "/dev".
  // Set before the commands are added, which take it over.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(kFooter);
  app.set_help_all_flag("--help-all", "help for every command");
  app.set_version_flag("--version", "integration-host " INTEGRATION_HOST_VERSION);
  bool json = false;
  std::string root;
  // Applied by the program before any command runs (they choose the tree
  // and how message boxes are answered); declared here to be accepted
  // anywhere and listed in the help.
  bool yes = false;
  app.add_flag("--json", json, "print machine-readable JSON instead of text");
  app.add_option("--root", root, "the host tree to work in (default: INTEGRATION_HOST_ROOT, or "
                                 "the parent of this program's directory)");
  app.add_flag("--yes,-y", yes, "answer the operator's message boxes without waiting for Enter");
  bool force = false;
  app.add_flag("--force", force,
               "save even when the configuration load dropped devices it could not read");
  // Applied by the client of a running service before the command is sent;
  // declared here to be accepted anywhere and listed in the help.
  int timeout = 0;
  app.add_option("--timeout", timeout,
                 "while a service runs: give up waiting for its answer after SECONDS (exit code "
                 "10; the command may still run there)")
      ->check(CLI::Range(1, 86400));
  bool includePending = false;
  app.add_flag("--include-pending", includePending,
               "save, with this command's change, the unsaved changes that a running service "
               "holds for the API, the panel or a shell (without it such a command is refused)");
  bool changes = false;
  Action action;
  bool printRecord = true;
  for (const CommandEntry& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    command.attach(*sub, action);
    const bool prints = command.printsRecord;
    const bool changing = command.changes;
    sub->parse_complete_callback([&printRecord, &changes, prints, changing] {
      printRecord = prints;
      changes = changing;
    });
  }
  std::string topic;
  CLI::App* help = app.add_subcommand("help", "help on the program or on one command");
  help->add_option("COMMAND", topic, "the command to explain");
  help->callback([&] {
    printRecord = false;
    action = [&](Host&) {
      if (topic.empty()) {
        // The program's own help (App::help would describe `help` itself).
        cout << app.get_formatter()->make_help(&app, "integration-host", CLI::AppFormatMode::Normal);
        return;
      }
      CLI::App* about = nullptr;
      try {
        about = app.get_subcommand(topic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (about == nullptr) Fail(kUsageError, "no command '" + topic + "' (see help)");
      cout << about->help();
    };
  });

  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    return app.exit(e, cout, cerr);
  } catch (const CLI::ParseError& e) {
    // A word that names no command or option is left over when the parser
    // finds no command; name it rather than say that a command is missing.
    const std::vector<std::string> left = app.remaining();
    std::string reason;
    if (app.get_subcommands().empty() && !left.empty()) {
      const bool option = left.front().starts_with("-");
      reason = std::string("unknown ") + (option ? "option" : "command") + " '" + left.front() + "'";
      const std::string suggestion = option ? "" : Closest(left.front(), CommandNames());
      if (!suggestion.empty()) reason += " (did you mean '" + suggestion + "'?)";
    } else {
      reason = e.what();
    }
    context.failure = {kUsageError, reason + " (see --help)", std::nullopt, {}};
    WriteFailure(context, json, cout, cerr);
    return kUsageError;
  }
  // A command that saves its own change saves the whole working copy: when
  // that holds changes made elsewhere (the service's API, panel or shell
  // sessions) and not saved yet, it is refused before it changes anything,
  // naming them, unless they are to be saved too. A cancel discards them.
  const std::string commandName =
      app.get_subcommands().empty() ? std::string() : app.get_subcommands().front()->get_name();
  if (changes && !context.deferSave && !includePending && !context.pending.empty() &&
      commandName != "cancel") {
    context.failure = {kOperationFailed,
                       "the working copy holds changes that are not saved: " +
                           DescribePending(context.pending) + "; '" + commandName +
                           "' would save them with its own change, so it was not run (save or "
                           "cancel them first, or repeat with --include-pending to save them too)",
                       std::nullopt,
                       {}};
    WriteFailure(context, json, cout, cerr);
    return kOperationFailed;
  }
  Host host(json, context, cout, cerr, changes, force, CommandText(words));
  // A command that prints one record holds back the library's alerts until
  // it ends, so that an alert saying what its failure line says is not
  // printed twice (shell and serve pass every box on at once).
  std::optional<AlertsHeldBack> alerts;
  if (printRecord) alerts.emplace();
  try {
    action(host);
    const bool repaired = alerts && alerts->SawReplyRepair();
    if (alerts) alerts->Release(nullptr);
    if (printRecord) cout << host.Out().Render(json);
    if (!repaired) return 0;
    // The output stands as read; the exit code and one line say that it may
    // lack what the component's reply did not deliver whole.
    context.failure = {kReplyRepaired,
                       "a component's reply had to be repaired or cut (the message above says "
                       "which); the output shows what could be read",
                       std::nullopt,
                       {}};
    cerr << "integration-host: ";
    if (context.line > 0) cerr << "line " << context.line << ": ";
    cerr << context.failure.message << "\n";
    return kReplyRepaired;
  } catch (const CommandFailure& failure) {
    context.failure = failure.detail;
  } catch (const std::exception& e) {
    context.failure = {kOperationFailed, e.what(), std::nullopt, {}};
  }
  if (alerts) alerts->Release(&context.failure);
  WriteFailure(context, json, cout, cerr);
  return context.failure.exitCode;
}

}  // namespace

}  // namespace host::command_detail

namespace host {

using namespace command_detail;

int RunCommand(const std::vector<std::string>& words, CommandContext& context, std::ostream& cout,
               std::ostream& cerr) {
  // Rows of the audit trail that this process could not write (each told on
  // standard error as it was lost). A change whose record is lost ends with
  // a code of its own, whatever else the command did.
  // A shell session's commands tell their own losses; the session then only
  // ends with the code.
  static std::atomic<std::int64_t> told{0};
  const std::int64_t lostBefore = OrqGetAuditFailureCount();
  const int code = RunOneCommand(words, context, cout, cerr);
  const std::int64_t lostAfter = OrqGetAuditFailureCount();
  const std::int64_t lost = lostAfter - lostBefore;
  if (lost <= 0) return code;
  if (told.exchange(lostAfter) >= lostAfter) {
    context.failure.exitCode = kAuditRecordLost;
    return kAuditRecordLost;
  }
  char database[4096] = {};
  OrqGetAuditDatabasePath(database, sizeof database);
  const std::string message =
      std::to_string(lost) + " audit record(s) of this command could not be written to " +
      database + " (the lines above give each; " + database +
      ".failures keeps them where the disk allowed)" +
      (code == 0 ? "" : "; the command also failed with exit code " + std::to_string(code));
  cerr << "integration-host: ";
  if (context.line > 0) cerr << "line " << context.line << ": ";
  cerr << HostOutput::Printable(message) << "\n";
  context.failure = {kAuditRecordLost, message, std::nullopt, {}};
  return kAuditRecordLost;
}

std::string ResultCodeText(std::int32_t code) {
  const std::string name = ResultCodeName(code);
  return ResultCodeHex(code) + (name.empty() ? "" : " (" + name + ")");
}

std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inQuotes = false;
  bool have = false;
  for (char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  return words;
}

}  // namespace host
