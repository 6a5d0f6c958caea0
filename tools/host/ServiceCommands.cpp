// Running command words on the library thread, for the resources and for
// the clients (POST commands), and the events that follow a command.

#include "tools/host/ServiceInternal.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "manager/IntegrationManager.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/text/Text.h"

namespace host::service_detail {

thread_local std::string g_requestClient;

Outcome Service::Run(const std::vector<std::string>& words, bool deferSave,
                     const std::string& directory, int line, const std::string& origin) {
  Outcome outcome;
  static const std::vector<std::string> kNoDevice = {"list",  "add",   "save",  "cancel", "pending",
                                                     "toolbar", "audit", "shell"};
  const std::string by = !origin.empty()               ? origin
                         : !g_requestClient.empty()    ? g_requestClient
                                                       : std::string("api");
  const auto [command, name] = CommandAndName(words);
  const bool forDevice = std::find(kNoDevice.begin(), kNoDevice.end(), command) == kNoDevice.end();
  // A device's operation is an event when it starts and when it ends, so
  // that a panel shows the device busy while the component works.
  const bool operation = forDevice && !name.empty() && !ReadsOnly(words);
  const std::string call = "{\"command\":" + Quote(CommandText(words)) + ",\"device\":" + Quote(name);
  const LibraryThread::Result result = library_.Call(CommandText(words), forDevice ? name : "", [&] {
    if (operation) events_.Publish("running", call + "}");
    std::ostringstream out, err;
    g_boxStream = &err;
    // Relative paths in a client's command are the client's.
    const bool moved = !directory.empty() && net::ChangeDirectory(directory);
    context_.deferSave = deferSave;
    context_.line = line;
    context_.origin = by;
    // Records of the command's change that could not be written are counted
    // by the trail; the difference is this command's.
    const std::int64_t lostBefore = OrqGetAuditFailureCount();
    outcome.exitCode = runner_(words, context_, out, err);
    outcome.auditRecordsLost = OrqGetAuditFailureCount() - lostBefore;
    if (moved) net::ChangeDirectory(paths_.root);
    g_boxStream = nullptr;
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.failure = context_.failure;
    unsaved_ = context_.unsaved;
    {
      std::lock_guard<std::mutex> lock(statesMutex_);
      pendingText_ = DescribePending(context_.pending);
    }
    if (!ReadsOnly(words)) ++version_;
    PublishAfter(words, outcome);
    if (operation) {
      events_.Publish("finished", call + ",\"exitCode\":" + std::to_string(outcome.exitCode) + "}");
    }
  });
  if (result == LibraryThread::Result::kDone) return outcome;
  outcome.exitCode = -1;
  if (result == LibraryThread::Result::kBusy) {
    std::optional<LibraryThread::Running> running = library_.Current();
    outcome.failure.message =
        "the library is busy" +
        (running ? ": " + running->call + " has run for " +
                       std::to_string(static_cast<long>(running->seconds)) + " s"
                 : std::string());
  } else {
    outcome.failure.message = "the service is stopping";
  }
  return outcome;
}

void Service::PublishAfter(const std::vector<std::string>& words, const Outcome& outcome) {
  const std::string command = Quote(CommandText(words));
  if (outcome.exitCode == 0) {
    const auto [name, device] = CommandAndName(words);
    std::lock_guard<std::mutex> lock(statesMutex_);
    if (name == "startup") states_[device] = "started";
    if (name == "shutdown") states_[device] = "shut down";
    if (name == "remove") states_.erase(device);
    // A device that is gone (removed, or not in the file that cancel read
    // back) leaves no state or failure behind for a later device of its name.
    if (name == "remove" || name == "cancel") {
      try {
        CIntegrationManager* manager = CIntegrationManager::GetSingleton();
        const auto exists = [manager](const std::string& instance) {
          return manager->FindIntegrationDevice(instance) != nullptr;
        };
        failures_.ForgetMissing(exists);
        std::erase_if(states_, [&](const auto& kept) { return !exists(kept.first); });
      } catch (const std::exception&) {
        // Without the manager no device is found either; the failures wait.
      }
    }
  } else if (const auto [name, device] = CommandAndName(words); AwaitsAnswer(name, outcome.failure)) {
    failures_.Record(DescribeFailure(words, device, outcome.failure, NowUtc()));
  }
  if (outcome.exitCode != 0 || outcome.auditRecordsLost > 0) {
    const std::string message =
        outcome.auditRecordsLost > 0 ? AuditLostMessage(outcome) : outcome.failure.message;
    std::string data = "{\"command\":" + command + ",\"message\":" + Quote(message);
    if (outcome.failure.resultCode) data += ",\"hex\":" + Quote(ResultCodeHex(*outcome.failure.resultCode));
    if (!outcome.failure.lastError.empty()) data += ",\"lastError\":" + Quote(outcome.failure.lastError);
    events_.Publish("failure", data + "}");
    Log("failure: " + platform::text::OneLine(CommandText(words)) + ": " +
        platform::text::OneLine(message));
  }
  if (context_.changed) events_.Publish("devices", "{\"command\":" + command + "}");
  if (context_.saved) {
    events_.Publish("saved", "{\"command\":" + command + ",\"time\":" + Quote(NowUtc()) + "}");
    PublishNewAuditRecords();
  }
}

http::Response Service::Command(std::vector<std::string> words) {
  words.insert(words.begin(), "--json");
  const Outcome outcome = Run(words, true);
  if (outcome.exitCode < 0) return ErrorReply(503, outcome.failure);
  if (outcome.auditRecordsLost > 0) {
    CommandFailureDetail failure = outcome.failure;
    failure.message = AuditLostMessage(outcome);
    http::Response reply = ErrorReply(500, failure);
    reply.body.insert(reply.body.size() - 1,
                      ",\"auditRecordsLost\":" + std::to_string(outcome.auditRecordsLost));
    return reply;
  }
  if (outcome.exitCode != 0) return ErrorReply(StatusFor(outcome), outcome.failure);
  return JsonReply(200, Trimmed(outcome.out));
}

http::Response Service::RunCommandWords(const Call& call) {
  std::optional<std::vector<std::string>> words = json::Strings(call.body, "args");
  if (!words || json::Find(call.body, "args") == nullptr) {
    return ErrorReply(400, "\"args\" must be an array of strings");
  }
  // Words that are no text in the platform's encoding (a Latin-1 terminal's
  // bytes on POSIX) come as hex as well, so that they reach the command as
  // they were typed.
  if (json::Find(call.body, "argsBytes") != nullptr) {
    std::optional<std::vector<std::string>> bytes = json::Strings(call.body, "argsBytes");
    if (!bytes || bytes->size() != words->size()) {
      return ErrorReply(400, "\"argsBytes\" must be an array of hex strings, one for each of \"args\"");
    }
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      std::optional<std::string> word = json::FromHex((*bytes)[i]);
      if (!word) return ErrorReply(400, "\"argsBytes\" must hold hex strings");
      (*words)[i] = std::move(*word);
    }
  }
  for (const std::string& word : *words) {
    // The service itself is not started or queried through itself.
    if (word == "serve" || word == "shell") {
      return ErrorReply(400, "'" + word + "' cannot run inside the service");
    }
    if (!word.starts_with("-")) break;
  }
  std::string directory = json::String(call.body, "cwd");
  if (!directory.empty() && !std::filesystem::path(directory).is_absolute()) directory.clear();
  // The service works in its own tree only: a command for another one would
  // silently change this one.
  for (std::size_t i = 0; i < words->size(); ++i) {
    const std::string& word = (*words)[i];
    std::optional<std::string> root;
    if (word == "--root") root = i + 1 < words->size() ? (*words)[i + 1] : std::string();
    if (word.starts_with("--root=")) root = word.substr(7);
    if (root && !SameDirectory(*root, directory, paths_.root)) {
      return ErrorReply(400, "--root " + *root + " names another host tree than the service's (" +
                                 paths_.root + ")");
    }
  }
  const json::Value* line = json::Find(call.body, "line");
  const int number = line != nullptr && line->is_number() && line->get<double>() >= 0 &&
                             line->get<double>() < 1e9
                         ? static_cast<int>(line->get<double>())
                         : 0;
  // Command words come from the command line: one command, or a shell's
  // line (whose changes wait for its `save`).
  const bool deferSave = json::Bool(call.body, "deferSave");
  const Outcome outcome = Run(*words, deferSave, directory, number, deferSave ? "shell" : "command line");
  if (outcome.exitCode < 0) return ErrorReply(503, outcome.failure);
  // The outputs as JSON text, and as hex when that text would not give their
  // bytes back, so that the client prints what the command printed.
  std::string body = "{\"exitCode\":" + std::to_string(outcome.exitCode) +
                     ",\"out\":" + Quote(outcome.out) + ",\"err\":" + Quote(outcome.err);
  if (!json::RoundTrips(outcome.out)) body += ",\"outBytes\":\"" + json::Hex(outcome.out) + "\"";
  if (!json::RoundTrips(outcome.err)) body += ",\"errBytes\":\"" + json::Hex(outcome.err) + "\"";
  if (outcome.auditRecordsLost > 0) {
    body += ",\"auditRecordsLost\":" + std::to_string(outcome.auditRecordsLost);
  }
  return JsonReply(200, body + "}");
}

}  // namespace host::service_detail
