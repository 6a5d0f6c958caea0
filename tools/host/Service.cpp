#include "tools/host/Service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <list>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "manager/IntegrationManager.h"
#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/ui/MessageBox.h"
#include "tools/host/ErrorAnswer.h"
#include "tools/host/Events.h"
#include "tools/host/Http.h"
#include "tools/host/Json.h"
#include "tools/host/LibraryThread.h"
#include "tools/host/Net.h"
#include "tools/host/Panel.h"
#include "tools/host/ServiceWorkers.h"

namespace host {

namespace {

using json::Quote;

constexpr std::size_t kMaxQueued = 32;
constexpr int kMaxConnections = 64;
constexpr int kReadTimeoutMs = 10000;
constexpr int kWriteTimeoutMs = 10000;
constexpr auto kStopPatience = std::chrono::seconds(20);

// What one command run on the library thread printed and how it ended.
struct Outcome {
  int exitCode = 0;
  std::string out;
  std::string err;
  CommandFailureDetail failure;
  // Records of the command's change that the audit trail could not write.
  std::int64_t auditRecordsLost = 0;
};

// What a reply says when records of a change were lost: the change itself
// may have taken effect, but it is not audited as it must be.
std::string AuditLostMessage(const Outcome& outcome) {
  std::string message = std::to_string(outcome.auditRecordsLost) +
                        " record(s) of this change could not be written to the audit trail "
                        "(the service's log and the trail's failure log name them)";
  if (outcome.exitCode != 0 && !outcome.failure.message.empty()) {
    message += "; " + outcome.failure.message;
  }
  return message;
}

// A request as the routes see it: the request and the path's variable parts.
struct Call {
  const http::Request& request;
  std::vector<std::string> parts;
  json::Value body;
};

class Service;
using Handler = http::Response (Service::*)(const Call& call);

// One resource: a method, a path pattern ("{name}" matches one segment),
// the function that answers it, and what the API description says of it:
// a summary, the schema of its reply ("png" for an image), its query
// parameters and the members of its request body.
struct Route {
  const char* method;
  std::vector<std::string> pattern;
  Handler handler;
  const char* summary;
  const char* reply;
  std::vector<const char*> query = {};
  std::vector<const char*> body = {};
};

std::string NowUtc() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

http::Response JsonReply(int status, std::string body) {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

http::Response SharedReply(std::shared_ptr<const std::string> body) {
  http::Response response;
  response.sharedBody = std::move(body);
  return response;
}

// The error object every failed request answers with.
http::Response ErrorReply(int status, const CommandFailureDetail& failure) {
  std::string body = "{\"status\":" + std::to_string(status);
  if (failure.resultCode) {
    body += ",\"code\":" + std::to_string(*failure.resultCode) +
            ",\"hex\":" + Quote(ResultCodeHex(*failure.resultCode));
    const std::string name = ResultCodeName(*failure.resultCode);
    if (!name.empty()) body += ",\"name\":" + Quote(name);
  }
  body += ",\"message\":" + Quote(failure.message);
  if (!failure.lastError.empty()) body += ",\"lastError\":" + Quote(failure.lastError);
  return JsonReply(status, body + "}");
}

http::Response ErrorReply(int status, const std::string& message) {
  CommandFailureDetail failure;
  failure.message = message;
  return ErrorReply(status, failure);
}

// The HTTP status for a command's exit code: a usage error is the request's
// fault, an unknown name is not found, and a failed operation is the
// component's (with a result code) or a conflict with the state.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);  // E_INVALIDARG

int StatusFor(const Outcome& outcome) {
  switch (outcome.exitCode) {
    case kUsageError: return 400;
    case kNotFound: return 404;
    default:
      // A component that calls the request's arguments invalid refused
      // what was asked, it did not fail.
      if (outcome.failure.resultCode && *outcome.failure.resultCode == kInvalidArgument) return 422;
      return outcome.failure.resultCode ? 502 : 409;
  }
}


// The command as a person would type it (without --json).
std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (word == "--json") continue;
    const bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    text += (text.empty() ? "" : " ") + (quote ? "\"" + word + "\"" : word);
  }
  return text;
}

// The command's name and its first argument.
std::pair<std::string, std::string> CommandAndName(const std::vector<std::string>& words) {
  std::size_t at = 0;
  while (at < words.size() && words[at].starts_with("-")) ++at;
  if (at >= words.size()) return {};
  return {words[at], at + 1 < words.size() ? words[at + 1] : std::string()};
}

// Whether a command's words name one that changes neither a device nor what
// the service lists about it.
bool ReadsOnly(const std::vector<std::string>& words) {
  static const std::vector<std::string> kReadOnly = {"list", "show",  "functions", "error",
                                                     "audit", "toolbar", "status", "doctor"};
  const std::string command = CommandAndName(words).first;
  return std::find(kReadOnly.begin(), kReadOnly.end(), command) != kReadOnly.end();
}

// Whether `path` (relative to `base` when it is not absolute) names the
// directory `directory`.
bool SameDirectory(const std::string& path, const std::string& base, const std::string& directory) {
  if (path.empty()) return false;
  std::filesystem::path named(path);
  if (named.is_relative() && !base.empty()) named = std::filesystem::path(base) / named;
  std::error_code error;
  const bool same = std::filesystem::equivalent(named, directory, error);
  return !error && same;
}

// The image the library wrote for a response; empty when it is not a
// regular file of a size a response can carry.
std::string ReadWholeFile(const std::string& path) {
  constexpr std::size_t kMaxImageBytes = 64u << 20;
  std::string bytes;
  platform::file::ReadRegularFile(path, kMaxImageBytes, &bytes);
  return bytes;
}

// The error stream of the command now running on the library thread, where
// its message boxes go. Boxes shown from other threads (the library's report
// of a call that does not return comes from its watching thread) see none.
thread_local std::ostream* g_boxStream = nullptr;

class Service final {
 public:
  Service(const ServiceOptions& options, ServicePaths paths, CommandRunner runner,
          std::ostream& err)
      : options_(options), paths_(std::move(paths)), runner_(std::move(runner)), err_(err),
        library_(kMaxQueued) {}

  // Takes the lock, listens, builds the manager. On failure returns false
  // with the reason in `*error`.
  bool Start(std::string* error);
  // Serves until a stop signal, then stops.
  int Serve(std::ostream& out, net::Socket* ready);
  // After a failed start: removes the socket it made, so that no stale
  // endpoint is left behind.
  void Abandon() {
    if (unixListener_.IsValid()) platform::file::RemoveFile(paths_.socket);
  }

 private:
  void Accept(const net::Socket* listener, bool tcp);
  // Serves one connection, registered as `waiting` for its request; false
  // when it was ended while it waited (its slot was given back then).
  bool Handle(const net::Socket& connection, bool tcp, std::uint64_t waiting);
  std::uint64_t StartWaiting(const net::Socket& connection, bool tcp);
  // False when the connection had been ended while it waited.
  bool StopWaiting(std::uint64_t id);
  // Ends the connection of listener `tcp` whose request has been awaited
  // longest when such connections hold half of the listener's slots.
  bool EvictLongestWaiting(bool tcp);
  http::Response Dispatch(const http::Request& request, bool tcp, const net::Socket& connection,
                       bool* streamed);
  void Stop();

  // Runs command words on the library thread.
  Outcome Run(const std::vector<std::string>& words, bool deferSave,
              const std::string& directory = {}, int line = 0);
  // A resource answered by one command: its JSON record, or its error.
  http::Response Command(std::vector<std::string> words);
  void PublishAfter(const std::vector<std::string>& words, const Outcome& outcome);
  void PublishNewAuditRecords();
  std::string StatusJson() const;
  // The body of the device list or of the integration list, built from the
  // library's objects once per version of the working copy and shared by
  // every reply that sends it. Null with `*failure` or a `*result` other
  // than kDone when it could not be built.
  std::shared_ptr<const std::string> ListBody(bool devices, std::string* failure,
                                              LibraryThread::Result* result);
  std::string StateOf(const std::string& name) const;
  // What the device list says of a device whose state this service keeps
  // as `kept`: "error" while a failed operation waits for an answer.
  std::string Shown(const std::string& name, const std::string& kept) const;

  // Resources.
  http::Response GetStatus(const Call& call);
  http::Response GetIdentity(const Call& call);
  http::Response GetApiDescription(const Call& call);
  http::Response GetIntegrations(const Call& call);
  http::Response GetBitmap(const Call& call);
  http::Response GetDevices(const Call& call);
  http::Response AddDevice(const Call& call);
  http::Response GetDevice(const Call& call);
  http::Response RemoveDevice(const Call& call);
  http::Response SetConnection(const Call& call);
  http::Response SetDeck(const Call& call);
  http::Response EditSetup(const Call& call);
  http::Response Startup(const Call& call);
  http::Response Shutdown(const Call& call);
  http::Response RunDeviceCommand(const Call& call);
  http::Response GetFunctions(const Call& call);
  http::Response GetControl(const Call& call);
  http::Response GetCommandList(const Call& call);
  http::Response SetControl(const Call& call);
  http::Response ValidateControl(const Call& call);
  http::Response GetError(const Call& call);
  http::Response AnswerError(const Call& call);
  http::Response Assembly(const Call& call);
  http::Response Save(const Call& call);
  http::Response SaveForced(const Call& call);
  http::Response Cancel(const Call& call);
  http::Response GetToolbar(const Call& call);
  http::Response GetAudit(const Call& call);
  http::Response RunCommandWords(const Call& call);

  static const std::vector<struct Route>& Routes();

  const ServiceOptions options_;
  const ServicePaths paths_;
  const CommandRunner runner_;
  std::ostream& err_;
  LibraryThread library_;
  EventHub events_;
  net::Socket lock_;
  net::Socket unixListener_;
  net::Socket tcpListener_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string startedAt_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> unsaved_{false};
  // Connections being served, per listener, so that TCP peers (any local
  // user may connect before the token is checked) cannot take the slots of
  // the owner's socket.
  std::atomic<int> connections_{0};
  std::atomic<int> unixConnections_{0};
  std::atomic<int> tcpConnections_{0};
  // Connections whose request is still being read, oldest first.
  struct Waiting {
    const net::Socket* connection;
    bool tcp;
  };
  std::mutex waitingMutex_;
  std::map<std::uint64_t, Waiting> waiting_;
  std::uint64_t lastWaitingId_ = 0;
  std::vector<std::thread> acceptors_;
  std::atomic<int> nextTemporary_{0};
  // What the service last did to each device (started, shut down); the
  // components are not asked, so the panel shows what this service did.
  mutable std::mutex statesMutex_;
  std::map<std::string, std::string> states_;
  // The failed operations that wait for an answer.
  FailedCalls failures_;
  // The working copy's version: counted up on the library thread after every
  // command that may have changed a device or its state.
  std::atomic<std::uint64_t> version_{0};
  std::mutex bodiesMutex_;
  std::shared_ptr<const std::string> devicesBody_;
  std::uint64_t devicesVersion_ = 0;
  std::shared_ptr<const std::string> integrationsBody_;
  std::uint64_t integrationsVersion_ = 0;
  // Owned by the library thread.
  CommandContext context_;
  std::int64_t lastAuditId_ = 0;
  // The connections' workers, one pool per listener; last, so that they are
  // ended before anything their work uses.
  // Twice the slots: a connection ended for waiting too long gives its slot
  // back at once, but its worker only once the system wakes its reader.
  ServiceWorkers unixWorkers_{2 * kMaxConnections};
  ServiceWorkers tcpWorkers_{2 * kMaxConnections};
};

const std::vector<struct Route>& Service::Routes() {
  using S = Service;
  static const std::vector<struct Route> kRoutes = {
      {"GET", {"api", "v1", "status"}, &S::GetStatus, "what the service is and does", "Status"},
      {"GET", {"api", "v1", "identity"}, &S::GetIdentity,
       "the proof that this service holds the token, for a challenge of the client's", "Identity",
       {"challenge"}},
      {"GET", {"api", "v1", "openapi.json"}, &S::GetApiDescription, "this description", "Object"},
      {"GET", {"api", "v1", "integrations"}, &S::GetIntegrations, "the integrations (list)",
       "Integrations"},
      {"GET", {"api", "v1", "integrations", "{type}", "{size}"}, &S::GetBitmap,
       "an integration's small.png or large.png", "png"},
      {"GET", {"api", "v1", "devices"}, &S::GetDevices, "the devices (list)", "Devices"},
      {"POST", {"api", "v1", "devices"}, &S::AddDevice, "add a device (add)", "AddedDevice", {},
       {"type", "connection", "deck"}},
      {"GET", {"api", "v1", "devices", "{name}"}, &S::GetDevice, "one device", "Device"},
      {"DELETE", {"api", "v1", "devices", "{name}"}, &S::RemoveDevice, "remove a device (remove)",
       "Removed"},
      {"PUT", {"api", "v1", "devices", "{name}", "connection"}, &S::SetConnection,
       "set the connection (set NAME connection)", "Connection", {}, {"value"}},
      {"PUT", {"api", "v1", "devices", "{name}", "deck"}, &S::SetDeck,
       "set the deck plate (set NAME deck)", "Deck", {}, {"value"}},
      {"POST", {"api", "v1", "devices", "{name}", "setup"}, &S::EditSetup,
       "edit the setup (setup --set)", "Setup", {}, {"set"}},
      {"POST", {"api", "v1", "devices", "{name}", "startup"}, &S::Startup, "start up (startup)",
       "Started", {}, {"text1", "text2"}},
      {"POST", {"api", "v1", "devices", "{name}", "shutdown"}, &S::Shutdown, "shut down (shutdown)",
       "ShutDown"},
      {"POST", {"api", "v1", "devices", "{name}", "run"}, &S::RunDeviceCommand, "run a command (run)",
       "RunResult", {}, {"text1", "text2"}},
      {"GET", {"api", "v1", "devices", "{name}", "functions"}, &S::GetFunctions,
       "the control data functions (functions)", "Functions"},
      {"GET", {"api", "v1", "devices", "{name}", "commands"}, &S::GetCommandList,
       "the commands the component names (its Commands control data)", "ControlData"},
      {"GET", {"api", "v1", "devices", "{name}", "control", "{function}"}, &S::GetControl,
       "read control data (control get)", "ControlData"},
      {"PUT", {"api", "v1", "devices", "{name}", "control", "{function}"}, &S::SetControl,
       "set control data (control set)", "ControlSet", {}, {"data"}},
      {"POST", {"api", "v1", "devices", "{name}", "control-valid"}, &S::ValidateControl,
       "check control data (control valid)", "ControlValid", {}, {"data", "function"}},
      {"GET", {"api", "v1", "devices", "{name}", "error"}, &S::GetError,
       "the last error and its actions (error), and the failed operation that waits", "DeviceError"},
      {"POST", {"api", "v1", "devices", "{name}", "error", "answer"}, &S::AnswerError,
       "answer the failed operation: retry, skip or abort", "ErrorAnswered", {}, {"answer"}},
      {"GET", {"api", "v1", "devices", "{name}", "assembly", "{operation}"}, &S::Assembly,
       "an assembly query (assembly)", "Object", {"argument"}},
      {"POST", {"api", "v1", "devices", "{name}", "assembly", "{operation}"}, &S::Assembly,
       "an assembly operation (assembly)", "Object", {}, {"argument"}},
      {"POST", {"api", "v1", "save"}, &S::Save, "save (save)", "Saved"},
      {"POST", {"api", "v1", "save", "force"}, &S::SaveForced, "save over changes (save --force)",
       "Saved"},
      {"POST", {"api", "v1", "cancel"}, &S::Cancel, "reload the file (cancel)", "Cancelled"},
      {"GET", {"api", "v1", "toolbar.png"}, &S::GetToolbar, "the toolbar image list (toolbar)",
       "png"},
      {"GET", {"api", "v1", "audit"}, &S::GetAudit, "the audit trail (audit, audit --verify)",
       "Object", {"verify"}},
      {"POST", {"api", "v1", "commands"}, &S::RunCommandWords, "run command words as the client does",
       "CommandRun", {}, {"args", "argsBytes", "deferSave", "cwd", "line"}},
  };
  return kRoutes;
}

// The replies' shapes, as the API description gives them.
constexpr const char* kReplySchemas = R"({
  "Object": {"type": "object"},
  "Error": {"type": "object", "required": ["status", "message"], "properties": {
    "status": {"type": "integer"}, "message": {"type": "string"}, "code": {"type": "integer"},
    "hex": {"type": "string"}, "name": {"type": "string"}, "lastError": {"type": "string"},
    "auditRecordsLost": {"type": "integer"}}},
  "Status": {"type": "object",
    "required": ["service", "pid", "tree", "socket", "startedAt", "unsaved", "running", "queued"],
    "properties": {"service": {"type": "string"}, "pid": {"type": "integer"},
      "tree": {"type": "string"}, "socket": {"type": "string"}, "startedAt": {"type": "string"},
      "port": {"type": "integer"}, "panel": {"type": "string"}, "unsaved": {"type": "boolean"},
      "running": {"type": "object", "nullable": true, "required": ["command", "seconds"],
        "properties": {"command": {"type": "string"}, "device": {"type": "string"},
                       "seconds": {"type": "number"}}},
      "queued": {"type": "integer"}}},
  "Identity": {"type": "object", "required": ["service"], "properties": {
    "service": {"type": "string"}, "proof": {"type": "string"}}},
  "Integration": {"type": "object", "required": ["type", "baseName", "shortDisplayName",
      "longDisplayName", "path", "connectionType", "connections", "systemSetupDialog",
      "assemblyChange", "preErrorAction", "postErrorAction", "errorResponseOptions"],
    "properties": {"type": {"type": "string"}, "baseName": {"type": "string"},
      "shortDisplayName": {"type": "string"}, "longDisplayName": {"type": "string"},
      "path": {"type": "string"}, "connectionType": {"type": "string"},
      "connections": {"type": "array", "items": {"type": "string"}},
      "systemSetupDialog": {"type": "boolean"}, "assemblyChange": {"type": "boolean"},
      "preErrorAction": {"type": "boolean"}, "postErrorAction": {"type": "boolean"},
      "errorResponseOptions": {"type": "boolean"}, "isolated": {"type": "boolean"}}},
  "Integrations": {"type": "object", "required": ["integrations"], "properties": {
    "integrations": {"type": "array", "items": {"$ref": "#/components/schemas/Integration"}}}},
  "Device": {"type": "object", "required": ["instanceName", "type", "shortDisplayName",
      "longDisplayName", "connection", "deckPlate", "state"],
    "properties": {"instanceName": {"type": "string"}, "type": {"type": "string"},
      "shortDisplayName": {"type": "string"}, "longDisplayName": {"type": "string"},
      "connection": {"type": "string"}, "deckPlate": {"type": "string"},
      "state": {"type": "string", "enum": ["not started", "started", "shut down", "error", "aborted"]}}},
  "Devices": {"type": "object", "required": ["devices"], "properties": {
    "devices": {"type": "array", "items": {"$ref": "#/components/schemas/Device"}}}},
  "AddedDevice": {"type": "object", "required": ["instanceName", "connection", "deckPlate"],
    "properties": {"instanceName": {"type": "string"}, "connection": {"type": "string"},
                   "deckPlate": {"type": "string"}}},
  "Removed": {"type": "object", "required": ["removed"], "properties": {
    "removed": {"type": "string"}}},
  "Connection": {"type": "object", "required": ["instanceName", "connection"], "properties": {
    "instanceName": {"type": "string"}, "connection": {"type": "string"}}},
  "Deck": {"type": "object", "required": ["instanceName", "deckPlate"], "properties": {
    "instanceName": {"type": "string"}, "deckPlate": {"type": "string"}}},
  "Setup": {"type": "object", "required": ["instanceName", "setup"], "properties": {
    "instanceName": {"type": "string"}, "setup": {"type": "string"}}},
  "Started": {"type": "object", "required": ["started"], "properties": {
    "started": {"type": "string"}}},
  "ShutDown": {"type": "object", "required": ["shutDown"], "properties": {
    "shutDown": {"type": "string"}}},
  "RunResult": {"type": "object", "required": ["result"], "properties": {
    "result": {"type": "integer"}}},
  "Functions": {"type": "object", "required": ["functions"], "properties": {
    "functions": {"type": "array", "items": {"type": "string"}}}},
  "ControlData": {"type": "object", "required": ["controlData"], "properties": {
    "controlData": {"type": "string"}}},
  "ControlSet": {"type": "object", "required": ["set"], "properties": {
    "set": {"type": "string"}}},
  "ControlValid": {"type": "object", "required": ["valid"], "properties": {
    "function": {"type": "string"}, "valid": {"type": "boolean"}}},
  "DeviceError": {"type": "object", "required": ["lastError", "errorAction", "errorResponseOptions",
      "errorActionName", "responseOptions", "failure"],
    "properties": {"lastError": {"type": "string"}, "errorAction": {"type": "integer"},
                   "errorResponseOptions": {"type": "integer"}, "errorActionName": {"type": "string"},
                   "responseOptions": {"type": "array", "items": {"type": "string"}},
                   "failure": {"$ref": "#/components/schemas/FailedOperation"}}},
  "FailedOperation": {"type": "object", "nullable": true, "required": ["command", "message", "hex",
      "lastError", "time", "errorAction", "errorActionName", "responseOptions"],
    "properties": {"command": {"type": "string"}, "message": {"type": "string"},
      "hex": {"type": "string"}, "lastError": {"type": "string"}, "time": {"type": "string"},
      "errorAction": {"type": "integer"}, "errorActionName": {"type": "string"},
      "responseOptions": {"type": "array", "items": {"type": "string",
                                                     "enum": ["retry", "skip", "abort"]}}}},
  "ErrorAnswered": {"type": "object", "required": ["answered", "device", "command", "state"],
    "properties": {"answered": {"type": "string", "enum": ["retry", "skip", "abort"]},
      "device": {"type": "string"}, "command": {"type": "string"}, "state": {"type": "string"},
      "reply": {"type": "object"}}},
  "Saved": {"type": "object", "required": ["saved"], "properties": {
    "saved": {"type": "string"}}},
  "Cancelled": {"type": "object", "required": ["cancelled"], "properties": {
    "cancelled": {"type": "boolean"}}},
  "CommandRun": {"type": "object", "required": ["exitCode", "out", "err"], "properties": {
    "exitCode": {"type": "integer"}, "out": {"type": "string"}, "err": {"type": "string"},
    "outBytes": {"type": "string"}, "errBytes": {"type": "string"},
    "auditRecordsLost": {"type": "integer"}}}
})";

// The OpenAPI 3 description of the API, made from the route table, so that
// every route is described and nothing else is.
json::Value MakeApiDescription(const std::vector<struct Route>& routes) {
  const auto reply = [](const char* schema) {
    json::Value content = json::Value::object();
    if (std::string_view(schema) == "png") {
      content["image/png"] = {{"schema", {{"type", "string"}, {"format", "binary"}}}};
    } else {
      content["application/json"] = {
          {"schema", {{"$ref", std::string("#/components/schemas/") + schema}}}};
    }
    return json::Value{{"description", "the reply"}, {"content", std::move(content)}};
  };
  const json::Value error = {
      {"description", "a failed request"},
      {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
  json::Value paths = json::Value::object();
  for (const struct Route& route : routes) {
    std::string path;
    json::Value parameters = json::Value::array();
    for (const std::string& segment : route.pattern) {
      path += "/" + segment;
      if (segment.starts_with("{")) {
        parameters.push_back({{"name", segment.substr(1, segment.size() - 2)},
                              {"in", "path"},
                              {"required", true},
                              {"schema", {{"type", "string"}}}});
      }
    }
    for (const char* name : route.query) {
      parameters.push_back({{"name", name}, {"in", "query"}, {"schema", {{"type", "string"}}}});
    }
    json::Value operation = {{"summary", route.summary},
                             {"responses", {{"200", reply(route.reply)}, {"default", error}}}};
    if (!parameters.empty()) operation["parameters"] = std::move(parameters);
    if (!route.body.empty()) {
      json::Value members = json::Value::object();
      for (const char* name : route.body) members[name] = json::Value::object();
      operation["requestBody"] = {
          {"content",
           {{"application/json", {{"schema", {{"type", "object"}, {"properties", members}}}}}}}};
    }
    std::string method = route.method;
    for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
    paths[path][method] = std::move(operation);
  }
  paths["/api/v1/events"]["get"] = {
      {"summary", "the event stream"},
      {"responses",
       {{"200",
         {{"description", "server-sent events"},
          {"content", {{"text/event-stream", {{"schema", {{"type", "string"}}}}}}}}},
        {"default", error}}}};
  return {{"openapi", "3.0.3"},
          {"info", {{"title", "integration-host service"}, {"version", "1"}}},
          {"paths", std::move(paths)},
          {"components",
           {{"schemas", *json::Parse(kReplySchemas)},
            {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
          {"security", json::Value::array({json::Value::object(), {{"bearer", json::Value::array()}}})}};
}

bool Service::Start(std::string* error) {
  if (!net::MakePrivateDirectory(paths_.runDirectory, error)) return false;
  std::string holder;
  lock_ = net::LockFile(paths_.lock, &holder, error);
  if (!lock_.IsValid()) {
    if (error->empty()) {
      *error = "a service already runs for the host tree " + paths_.root + " (process " + holder + ")";
    }
    return false;
  }
  // A token is good for one run of the service: the last run's is gone
  // before anything listens, and a new one is written only once this run
  // holds its port, so a token taken from a stopped or never started
  // service opens nothing.
  platform::file::RemoveFile(paths_.token);
  token_ = net::RandomHex(32);
  if (token_.empty()) {
    *error = "the system gave no random bytes for the token";
    return false;
  }
  unixListener_ = net::ListenLocal(paths_.socket, error);
  if (!unixListener_.IsValid()) return false;
  if (options_.port >= 0) {
    tcpListener_ = net::ListenLoopback(static_cast<std::uint16_t>(options_.port), &port_, error);
    if (!tcpListener_.IsValid()) return false;
    if (!net::ReplaceSecret(paths_.token, token_, error)) return false;
  }
  startedAt_ = NowUtc();

  platform::ui::SetMessageBoxHandler([this](platform::ui::MessageBoxStyle style,
                                            const std::string& text) {
    // Nobody is there to press OK: the box is answered at once and recorded.
    const char* kind = style == platform::ui::MessageBoxStyle::kAlert ? "alert" : "message";
    if (g_boxStream != nullptr) *g_boxStream << "[" << kind << "] " << text << "\n";
    err_ << "[" << kind << "] " << text << std::endl;
    events_.Publish("messageBox", "{\"style\":" + Quote(kind) + ",\"text\":" + Quote(text) +
                                      ",\"answer\":\"OK\"}");
  });
  // A component process that crashed, exited or hung is an event of its own.
  CIntegration::SetComponentProcessEventHandler([this](const std::string& text) {
    events_.Publish("componentProcess", "{\"text\":" + Quote(text) + "}");
  });
  library_.Start();
  std::string failure;
  library_.Call("start", {}, [&] {
    // The service is the host of its tree for as long as it runs: it holds
    // the configuration lock from before its load until it stops, as a
    // command that changes the configuration does for its process.
    // Another host holding it is another service (of a tree that shares
    // this one's Integrations/) or a command: the service says so at once
    // instead of waiting for it. Locks of one process nest, so the probe
    // held here makes the process's own lock below held at once.
    const std::string lockPath = CIntegrationManager::GetConfigurationLockPath();
    const platform::file::FileLock probe(lockPath, 0);
    if (!probe.Held()) {
      failure = "the configuration lock " + lockPath + " is held by another host (" +
                probe.Error() + "); stop it first";
      return;
    }
    if (!LockConfigurationForProcess(&failure)) return;
    try {
      CIntegrationManager::GetSingleton();
    } catch (const std::exception& e) {
      failure = std::string("the library could not start: ") + e.what();
    }
    OrqReadAuditRecords(
        [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
          *static_cast<std::int64_t*>(context) = row->id;
          return 0;
        },
        &lastAuditId_);
  });
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  net::WriteLocked(lock_, paths_.lock, std::to_string(net::ProcessId()) + "\n");
  return true;
}

int Service::Serve(std::ostream& out, net::Socket* ready) {
  net::Socket wakeupRead, wakeupWrite;
  net::MakeWakeup(&wakeupRead, &wakeupWrite);
  acceptors_.emplace_back([this] { Accept(&unixListener_, false); });
  if (tcpListener_.IsValid()) acceptors_.emplace_back([this] { Accept(&tcpListener_, true); });
  std::string line = "integration-host: service for " + paths_.root + " (process " +
                     std::to_string(net::ProcessId()) + ") on " + paths_.socket;
  if (tcpListener_.IsValid()) {
    line += "; panel and API on http://127.0.0.1:" + std::to_string(port_) +
            "/ (bearer token in " + paths_.token + ")";
  }
  out << line << std::endl;
  if (ready != nullptr) {
    net::WriteAll(*ready, "ready " + line + "\n");
    ready->Close();
  }
  const int signal = net::WaitForStopSignal(wakeupRead);
  err_ << "integration-host: stopping (signal " << signal << ")" << std::endl;
  Stop();
  return 0;
}

void Service::Stop() {
  stopping_ = true;
  for (std::thread& acceptor : acceptors_) acceptor.join();
  unixListener_.Close();
  tcpListener_.Close();
  platform::file::RemoveFile(paths_.socket);
  platform::file::RemoveFile(paths_.token);
  events_.Close();
  if (unsaved_) {
    err_ << "integration-host: warning: the configuration has unsaved changes; they are not "
            "saved and are lost now"
         << std::endl;
  }
  const bool stopped = library_.Stop(
      [] {
        try {
          CIntegrationManager::GetSingleton()->Delete();
        } catch (const std::exception&) {
        }
      },
      kStopPatience);
  // Requests still being answered see the library refuse them; give them a
  // moment to send their replies.
  for (int i = 0; i < 100 && connections_ > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!stopped) {
    err_ << "integration-host: a component call is still running; stopping without it"
         << std::endl;
    std::fflush(nullptr);
    std::_Exit(kOperationFailed);
  }
  // Replies that were never picked up cannot hold the process.
  if (connections_ > 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

void Service::Accept(const net::Socket* listener, bool tcp) {
  while (!stopping_) {
    net::Socket connection = net::Accept(*listener, 200);
    if (!connection.IsValid()) continue;
    net::SetTimeouts(connection, kReadTimeoutMs, kWriteTimeoutMs);
    std::atomic<int>& count = tcp ? tcpConnections_ : unixConnections_;
    // Connections whose request has not come in yet hold at most half of
    // the slots: when they hold that many, the one that has waited longest
    // is ended, so that peers which connect and say nothing (any local user
    // can reach the TCP port) cannot keep a client with a request out.
    EvictLongestWaiting(tcp);
    if (count >= kMaxConnections) {
      net::SetTimeouts(connection, 1000, 1000);
      net::WriteAll(connection, http::Format(ErrorReply(503, "too many connections")));
      continue;
    }
    ++count;
    ++connections_;
    // The connection is shared so that it is still here to refuse when no
    // worker takes it; it waits for its request from now on, also while no
    // worker has picked it up yet.
    auto shared = std::make_shared<net::Socket>(std::move(connection));
    const std::uint64_t waiting = StartWaiting(*shared, tcp);
    const bool taken =
        (tcp ? tcpWorkers_ : unixWorkers_).Submit([this, tcp, &count, shared, waiting] {
          // An ended connection gave its slot back when it was ended.
          if (Handle(*shared, tcp, waiting)) --count;
          --connections_;
        });
    if (!taken) {
      if (StopWaiting(waiting)) --count;
      --connections_;
      net::SetTimeouts(*shared, 1000, 1000);
      net::WriteAll(*shared, http::Format(ErrorReply(503, "too many connections")));
    }
  }
}

std::uint64_t Service::StartWaiting(const net::Socket& connection, bool tcp) {
  std::lock_guard<std::mutex> lock(waitingMutex_);
  const std::uint64_t id = ++lastWaitingId_;
  waiting_[id] = Waiting{&connection, tcp};
  return id;
}

bool Service::StopWaiting(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(waitingMutex_);
  return waiting_.erase(id) == 1;
}

bool Service::EvictLongestWaiting(bool tcp) {
  std::lock_guard<std::mutex> lock(waitingMutex_);
  int count = 0;
  auto oldest = waiting_.end();
  // Ids grow with time: the first of this listener is the one that has
  // waited longest.
  for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
    if (at->second.tcp != tcp) continue;
    if (oldest == waiting_.end()) oldest = at;
    ++count;
  }
  if (count < kMaxConnections / 2) return false;
  // The connection is still open: it is closed only after it left this map,
  // under the same mutex. Its slot is free at once, however long the system
  // takes to wake its reader.
  net::Shutdown(*oldest->second.connection);
  waiting_.erase(oldest);
  --(tcp ? tcpConnections_ : unixConnections_);
  return true;
}

bool Service::Handle(const net::Socket& connection, bool tcp, std::uint64_t waiting) {
  // Whether the connection still holds its slot: not once it was ended for
  // waiting too long.
  bool holdsSlot = true;
  bool stillWaiting = true;
  const auto stopWaiting = [&] {
    if (stillWaiting) holdsSlot = StopWaiting(waiting);
    stillWaiting = false;
  };
  if (!tcp && !net::PeerIsOwnUser(connection)) {
    stopWaiting();
    net::WriteAll(connection, http::Format(ErrorReply(403, "only the service's user may connect")));
    return holdsSlot;
  }
  http::Request request;
  int status = 0;
  const bool read = http::ReadRequest(connection, &request, &status, stopWaiting);
  stopWaiting();
  if (!read) {
    if (status != 0) {
      const bool late = status == 408;
      net::WriteAll(connection, http::Format(ErrorReply(
                                    status, late ? "the request did not arrive in time"
                                                 : "the request is malformed or too large")));
      // The peer may still be sending: the reply must reach it all the same.
      net::FinishSending(connection, 500);
    }
    return holdsSlot;
  }
  bool streamed = false;
  http::Response response = Dispatch(request, tcp, connection, &streamed);
  if (!streamed) http::Send(connection, response);
  return holdsSlot;
}

http::Response Service::Dispatch(const http::Request& request, bool tcp,
                              const net::Socket& connection, bool* streamed) {
  const bool api = !request.segments.empty() && request.segments[0] == "api";
  if (tcp) {
    // A page from another origin that reaches the port through a name of its
    // own (DNS rebinding) sends its own Host; such requests are refused.
    const std::string port = std::to_string(port_);
    const std::string hostHeader = request.Header("host");
    if (hostHeader != "127.0.0.1:" + port && hostHeader != "localhost:" + port) {
      return ErrorReply(403, "requests must name 127.0.0.1:" + port + " as their host");
    }
    const std::string origin = request.Header("origin");
    if (!origin.empty() && origin != "http://127.0.0.1:" + port &&
        origin != "http://localhost:" + port) {
      return ErrorReply(403, "cross-origin requests are refused");
    }
    // The identity check is what a client asks before it sends the token.
    const bool identity = request.method == "GET" &&
                          request.segments == std::vector<std::string>{"api", "v1", "identity"};
    if (api && !identity) {
      const std::string authorization = request.Header("authorization");
      const std::string_view prefix = "Bearer ";
      if (!authorization.starts_with(prefix) ||
          !http::SecretsEqual(std::string_view(authorization).substr(prefix.size()), token_)) {
        http::Response refused = ErrorReply(401, "a valid bearer token is required");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer");
        return refused;
      }
    }
  }
  if (!api) {
    if (request.method != "GET" && request.method != "HEAD") return ErrorReply(405, "not allowed");
    const PanelFile* file = FindPanelFile(request.segments.empty() ? "" : request.segments.back());
    if (file == nullptr || request.segments.size() > 1) return ErrorReply(404, "no such page");
    http::Response page;
    page.contentType = file->contentType;
    page.body = std::string(file->content);
    page.headers.emplace_back("Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob:; style-src 'self'; "
                              "script-src 'self'; connect-src 'self'; frame-ancestors 'none'");
    return page;
  }
  if (request.method == "GET" && request.segments == std::vector<std::string>{"api", "v1", "events"}) {
    std::shared_ptr<EventHub::Subscription> subscription = events_.Subscribe();
    if (!subscription) return ErrorReply(503, "too many event subscribers");
    *streamed = true;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n: events of " + paths_.root + "\n\n";
    bool open = net::WriteAll(connection, head);
    int idle = 0;
    std::vector<std::string> pending;
    while (open && !stopping_) {
      const bool live = events_.Wait(subscription, std::chrono::milliseconds(200), &pending);
      for (const std::string& event : pending) open = open && net::WriteAll(connection, event);
      if (!pending.empty()) idle = 0;
      if (++idle >= 75) {
        open = open && net::WriteAll(connection, ": keep-alive\n\n");
        idle = 0;
      }
      if (!live) break;
    }
    events_.Unsubscribe(subscription);
    return {};
  }
  bool pathKnown = false;
  for (const struct Route& route : Routes()) {
    if (route.pattern.size() != request.segments.size()) continue;
    std::vector<std::string> parts;
    bool match = true;
    for (std::size_t i = 0; i < route.pattern.size() && match; ++i) {
      if (route.pattern[i].starts_with("{")) {
        parts.push_back(request.segments[i]);
      } else {
        match = route.pattern[i] == request.segments[i];
      }
    }
    if (!match) continue;
    pathKnown = true;
    if (request.method != route.method) continue;
    Call call{request, parts, {}};
    if (!request.body.empty()) {
      std::optional<json::Value> body = json::Parse(request.body);
      if (!body || !body->is_object()) {
        return ErrorReply(400, "the request body must be one JSON object");
      }
      call.body = std::move(*body);
    }
    return (this->*route.handler)(call);
  }
  return pathKnown ? ErrorReply(405, "method not allowed") : ErrorReply(404, "no such resource");
}

Outcome Service::Run(const std::vector<std::string>& words, bool deferSave,
                     const std::string& directory, int line) {
  Outcome outcome;
  static const std::vector<std::string> kNoDevice = {"list",    "add",   "save", "cancel",
                                                     "toolbar", "audit", "shell"};
  const auto [command, name] = CommandAndName(words);
  const bool forDevice = std::find(kNoDevice.begin(), kNoDevice.end(), command) == kNoDevice.end();
  // A device's operation is an event when it starts and when it ends, so
  // that a panel shows the device busy while the component works.
  const bool operation = forDevice && !name.empty() && !ReadsOnly(words);
  const std::string call = "{\"command\":" + Quote(Join(words)) + ",\"device\":" + Quote(name);
  const LibraryThread::Result result = library_.Call(Join(words), forDevice ? name : "", [&] {
    if (operation) events_.Publish("running", call + "}");
    std::ostringstream out, err;
    g_boxStream = &err;
    // Relative paths in a client's command are the client's.
    const bool moved = !directory.empty() && net::ChangeDirectory(directory);
    context_.deferSave = deferSave;
    context_.line = line;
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
  const std::string command = Quote(Join(words));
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
  } else if (AwaitsAnswer(words, outcome.failure)) {
    failures_.Record(DescribeFailure(words, CommandAndName(words).second, outcome.failure, NowUtc()));
  }
  if (outcome.exitCode != 0 || outcome.auditRecordsLost > 0) {
    const std::string message =
        outcome.auditRecordsLost > 0 ? AuditLostMessage(outcome) : outcome.failure.message;
    std::string data = "{\"command\":" + command + ",\"message\":" + Quote(message);
    if (outcome.failure.resultCode) data += ",\"hex\":" + Quote(ResultCodeHex(*outcome.failure.resultCode));
    if (!outcome.failure.lastError.empty()) data += ",\"lastError\":" + Quote(outcome.failure.lastError);
    events_.Publish("failure", data + "}");
  }
  if (context_.changed) events_.Publish("devices", "{\"command\":" + command + "}");
  if (context_.saved) {
    events_.Publish("saved", "{\"command\":" + command + ",\"time\":" + Quote(NowUtc()) + "}");
    PublishNewAuditRecords();
  }
}

void Service::PublishNewAuditRecords() {
  struct Reader {
    Service* service;
    std::int64_t last;
  } reader{this, lastAuditId_};
  OrqReadAuditRecords(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        auto& r = *static_cast<Reader*>(context);
        if (row->id <= r.last) return 0;
        r.service->lastAuditId_ = row->id;
        r.service->events_.Publish(
            "audit", "{\"id\":" + std::to_string(row->id) + ",\"time\":" + Quote(row->time) +
                         ",\"user\":" + Quote(row->user) + ",\"host\":" + Quote(row->host) +
                         ",\"text\":" + Quote(std::string(row->text, row->textLength)) + "}");
        return 0;
      },
      &reader);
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

std::string Service::StatusJson() const {
  std::string body = "{\"service\":\"running\",\"pid\":" + std::to_string(net::ProcessId()) +
                     ",\"tree\":" + Quote(paths_.root) + ",\"socket\":" + Quote(paths_.socket) +
                     ",\"startedAt\":" + Quote(startedAt_);
  if (tcpListener_.IsValid()) {
    body += ",\"port\":" + std::to_string(port_) +
            ",\"panel\":" + Quote("http://127.0.0.1:" + std::to_string(port_) + "/");
  }
  body += std::string(",\"unsaved\":") + (unsaved_ ? "true" : "false");
  std::optional<LibraryThread::Running> running = library_.Current();
  if (running) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", running->seconds);
    body += ",\"running\":{\"command\":" + Quote(running->call);
    if (!running->device.empty()) body += ",\"device\":" + Quote(running->device);
    body += std::string(",\"seconds\":") + seconds + "}";
  } else {
    body += ",\"running\":null";
  }
  return body + ",\"queued\":" + std::to_string(library_.Queued()) + "}";
}

http::Response Service::GetStatus(const Call&) { return JsonReply(200, StatusJson()); }

http::Response Service::GetApiDescription(const Call&) {
  static const std::shared_ptr<const std::string> kDescription =
      std::make_shared<const std::string>(json::Write(MakeApiDescription(Routes())));
  return SharedReply(kDescription);
}

// Proves that this is the service whose token the client holds, without the
// token: the client sends a challenge of its own and compares the proof
// with the HMAC-SHA-256 of the challenge under the token it read.
http::Response Service::GetIdentity(const Call& call) {
  const auto challenge = call.request.query.find("challenge");
  if (challenge == call.request.query.end() || challenge->second.size() < 16 ||
      challenge->second.size() > 512) {
    return ErrorReply(400, "a challenge of 16 to 512 characters is required (?challenge=...)");
  }
  json::Value body = {{"service", "integration-host"}};
  if (tcpListener_.IsValid()) body["proof"] = net::HmacSha256Hex(token_, challenge->second);
  return JsonReply(200, json::Write(body));
}

// The members of one record of `list --json`, appended as the command's
// output writes them (HostServiceTest.ListsAreTheListCommandsRecords...
// holds the two to the same members).
class RecordWriter final {
 public:
  explicit RecordWriter(std::string* out) : out_(*out) { out_ += '{'; }
  ~RecordWriter() { out_ += '}'; }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Field(const char* name, const std::string& value) {
    Name(name);
    json::AppendQuoted(&out_, value);
  }
  void Flag(const char* name, bool value) {
    Name(name);
    out_ += value ? "true" : "false";
  }
  void List(const char* name, const std::vector<std::string>& values) {
    Name(name);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      json::AppendQuoted(&out_, values[i]);
    }
    out_ += ']';
  }

 private:
  void Name(const char* name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

void AppendIntegration(std::string* out, CIntegration& integration) {
  CStringArray connections;
  integration.GetConnectionList(connections);
  RecordWriter record(out);
  record.Field("type", integration.GetType());
  record.Field("baseName", integration.GetBaseName());
  record.Field("shortDisplayName", integration.GetShortDisplayName());
  record.Field("longDisplayName", integration.GetLongDisplayName());
  record.Field("path", integration.GetPath());
  record.Field("connectionType", integration.GetConnectionType());
  record.List("connections", connections);
  record.Flag("systemSetupDialog", integration.HasSystemSetupDialog());
  record.Flag("assemblyChange", integration.SupportsAssemblyChange());
  record.Flag("preErrorAction", integration.SupportsPreErrorAction());
  record.Flag("postErrorAction", integration.SupportsPostErrorAction());
  record.Flag("errorResponseOptions", integration.SupportsGetErrorResponseOptions());
  record.Flag("isolated", integration.IsIsolated());
}

// A device's record of `list --json`, and what this service last did to it.
void AppendDevice(std::string* out, CIntegrationDevice& device, const std::string& state) {
  RecordWriter record(out);
  record.Field("instanceName", device.GetInstanceName());
  record.Field("type", device.GetIntegrationType());
  record.Field("shortDisplayName", device.GetShortDisplayName());
  record.Field("longDisplayName", device.GetLongDisplayName());
  record.Field("connection", device.GetConnection());
  record.Field("deckPlate", device.GetDeckPlate());
  record.Field("state", state);
}

// What a device's state reads before this service started or shut it down.
constexpr const char* kNotStarted = "not started";

std::string BusyMessage(LibraryThread::Result result) {
  return result == LibraryThread::Result::kBusy ? "the library is busy" : "the service is stopping";
}

std::string Service::StateOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(statesMutex_);
  const auto found = states_.find(name);
  return Shown(name, found == states_.end() ? kNotStarted : found->second);
}

std::string Service::Shown(const std::string& name, const std::string& kept) const {
  return failures_.Pending(name) ? "error" : kept;
}

std::shared_ptr<const std::string> Service::ListBody(bool devices, std::string* failure,
                                                     LibraryThread::Result* result) {
  std::shared_ptr<const std::string>& cached = devices ? devicesBody_ : integrationsBody_;
  std::uint64_t& cachedVersion = devices ? devicesVersion_ : integrationsVersion_;
  {
    std::lock_guard<std::mutex> lock(bodiesMutex_);
    if (cached && cachedVersion == version_) return cached;
  }
  std::shared_ptr<const std::string> body;
  *result = library_.Call("list", {}, [&] {
    // No command runs meanwhile: the version read here is the working copy's.
    const std::uint64_t version = version_;
    {
      std::lock_guard<std::mutex> lock(bodiesMutex_);
      if (cached && cachedVersion == version) {
        body = cached;
        return;
      }
    }
    try {
      auto text = std::make_shared<std::string>();
      CIntegrationManager* manager = CIntegrationManager::GetSingleton();
      if (devices) {
        std::list<CIntegrationDevice*> all;
        manager->GetDeviceList(all);
        text->reserve(32 + all.size() * 224);
        *text += "{\"devices\":[";
        std::lock_guard<std::mutex> lock(statesMutex_);
        for (CIntegrationDevice* device : all) {
          if (text->back() != '[') *text += ',';
          const auto state = states_.find(device->GetInstanceName());
          AppendDevice(text.get(), *device,
                       Shown(device->GetInstanceName(),
                             state == states_.end() ? kNotStarted : state->second));
        }
      } else {
        std::list<CIntegration*> all;
        manager->GetIntegrationList(all);
        *text += "{\"integrations\":[";
        for (CIntegration* integration : all) {
          if (text->back() != '[') *text += ',';
          AppendIntegration(text.get(), *integration);
        }
      }
      *text += "]}";
      body = std::move(text);
      std::lock_guard<std::mutex> lock(bodiesMutex_);
      cached = body;
      cachedVersion = version;
    } catch (const std::exception& e) {
      *failure = e.what();
    }
  });
  return body;
}

http::Response Service::GetIntegrations(const Call&) {
  std::string failure;
  LibraryThread::Result result = LibraryThread::Result::kDone;
  std::shared_ptr<const std::string> body = ListBody(false, &failure, &result);
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!body) return ErrorReply(500, failure);
  return SharedReply(std::move(body));
}

http::Response Service::GetDevices(const Call&) {
  std::string failure;
  LibraryThread::Result result = LibraryThread::Result::kDone;
  std::shared_ptr<const std::string> body = ListBody(true, &failure, &result);
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!body) return ErrorReply(500, failure);
  return SharedReply(std::move(body));
}

http::Response Service::GetBitmap(const Call& call) {
  const std::string& type = call.parts[0];
  const std::string& size = call.parts[1];
  if (size != "small.png" && size != "large.png") return ErrorReply(404, "no such bitmap");
  const std::string temporary = paths_.runDirectory + "/bitmap-" +
                                std::to_string(nextTemporary_++) + ".png";
  int status = 200;
  std::string message;
  const LibraryThread::Result result = library_.Call("bitmap " + type, {}, [&] {
    try {
      CIntegration* integration = CIntegrationManager::GetSingleton()->FindIntegration(type);
      if (integration == nullptr) {
        status = 404;
        message = "no integration of type '" + type + "'";
        return;
      }
      platform::gdi::BitmapHandle bitmap = integration->GetBitmapHandle(
          size == "small.png" ? CIntegration::SmallBitmap : CIntegration::LargeBitmap);
      if (!bitmap) {
        status = 404;
        message = "integration '" + type + "' has no " + size.substr(0, 5) + " bitmap";
      } else if (!platform::gdi::SavePng(*bitmap, temporary)) {
        status = 500;
        message = "cannot write the bitmap as PNG";
      }
    } catch (const std::exception& e) {
      status = 500;
      message = e.what();
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, "the library is busy or stopping");
  if (status != 200) return ErrorReply(status, message);
  http::Response png;
  png.contentType = "image/png";
  png.body = ReadWholeFile(temporary);
  platform::file::RemoveFile(temporary);
  return png;
}

http::Response Service::GetDevice(const Call& call) {
  const std::string& name = call.parts[0];
  std::string body;
  std::string failure;
  const LibraryThread::Result result = library_.Call("show " + name, name, [&] {
    try {
      CIntegrationDevice* device = CIntegrationManager::GetSingleton()->FindIntegrationDevice(name);
      if (device != nullptr) AppendDevice(&body, *device, StateOf(name));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!failure.empty()) return ErrorReply(500, failure);
  if (body.empty()) return ErrorReply(404, "no device named '" + name + "'");
  return JsonReply(200, std::move(body));
}

http::Response Service::AddDevice(const Call& call) {
  std::vector<std::string> words = {"add", json::String(call.body, "type")};
  if (json::Find(call.body, "connection") != nullptr) {
    words.insert(words.end(), {"--connection", json::String(call.body, "connection")});
  }
  if (json::Find(call.body, "deck") != nullptr) words.insert(words.end(), {"--deck", json::String(call.body, "deck")});
  return Command(words);
}

http::Response Service::RemoveDevice(const Call& call) { return Command({"remove", call.parts[0]}); }

http::Response Service::SetConnection(const Call& call) {
  return Command({"set", call.parts[0], "connection", json::String(call.body, "value")});
}

http::Response Service::SetDeck(const Call& call) {
  return Command({"set", call.parts[0], "deck", json::String(call.body, "value")});
}

http::Response Service::EditSetup(const Call& call) {
  std::optional<std::vector<std::string>> sets = json::Strings(call.body, "set");
  if (!sets) return ErrorReply(400, "\"set\" must be an array of KEY=VALUE strings");
  std::vector<std::string> words = {"setup", call.parts[0]};
  for (const std::string& edit : *sets) words.insert(words.end(), {"--set", edit});
  return Command(words);
}

http::Response Service::Startup(const Call& call) {
  return Command({"startup", call.parts[0], json::String(call.body, "text1"), json::String(call.body, "text2")});
}

http::Response Service::Shutdown(const Call& call) { return Command({"shutdown", call.parts[0]}); }

http::Response Service::RunDeviceCommand(const Call& call) {
  return Command({"run", call.parts[0], json::String(call.body, "text1"), json::String(call.body, "text2")});
}

http::Response Service::GetFunctions(const Call& call) { return Command({"functions", call.parts[0]}); }

http::Response Service::GetControl(const Call& call) {
  return Command({"control", call.parts[0], "get", call.parts[1]});
}

// The component's command list, asked as the panel needs it: unlike
// `control get`, it is no function the operator named, so a later
// `control valid` is not told it.
http::Response Service::GetCommandList(const Call& call) {
  const std::string& name = call.parts[0];
  bool found = false;
  HRESULT code = S_OK;
  std::string text;
  const LibraryThread::Result result = library_.Call("commands " + name, name, [&] {
    try {
      CIntegrationDevice* device = CIntegrationManager::GetSingleton()->FindIntegrationDevice(name);
      if (device == nullptr) return;
      found = true;
      code = device->GetControlData("Commands", text);
    } catch (const std::exception&) {
      code = E_FAIL;
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!found) return ErrorReply(404, "no device named '" + name + "'");
  if (FAILED(code)) {
    CommandFailureDetail failure;
    failure.resultCode = code;
    failure.message = "the component names no commands";
    return ErrorReply(502, failure);
  }
  return JsonReply(200, "{\"controlData\":" + Quote(text) + "}");
}

http::Response Service::SetControl(const Call& call) {
  return Command({"control", call.parts[0], "set", call.parts[1], json::String(call.body, "data")});
}

http::Response Service::ValidateControl(const Call& call) {
  std::vector<std::string> words = {"control", call.parts[0], "valid", json::String(call.body, "data")};
  const std::string function = json::String(call.body, "function");
  if (!function.empty()) words.insert(words.end(), {"--function", function});
  return Command(words);
}

http::Response Service::GetError(const Call& call) {
  http::Response reply = Command({"error", call.parts[0]});
  if (reply.status == 200) reply.body = NamedErrorRecord(reply.body, failures_.Find(call.parts[0]));
  return reply;
}

// Answers the device's failed operation. The answer is recorded first (in
// the audit trail when enhanced security is on): an answer that cannot be
// recorded is not carried out. Retry runs the operation again with its
// arguments and answers with its reply; a retry that fails again leaves the
// device in error with the new failure.
http::Response Service::AnswerError(const Call& call) {
  const std::string& name = call.parts[0];
  const std::optional<ErrorAnswer> answer = ParseErrorAnswer(json::String(call.body, "answer"));
  if (!answer) return ErrorReply(400, "\"answer\" must be \"retry\", \"skip\" or \"abort\"");
  const std::optional<FailedCall> failed = failures_.Find(name);
  if (!failed) return ErrorReply(409, "device '" + name + "' has no failed operation to answer");
  if (!failed->Offers(*answer)) {
    std::string offered;
    for (ErrorAnswer option : failed->Offered()) {
      offered += std::string(offered.empty() ? "" : ", ") + ErrorAnswerName(option);
    }
    return ErrorReply(409, std::string("the component does not offer ") + ErrorAnswerName(*answer) +
                               " for " + failed->command + "; it offers " + offered);
  }
  bool taken = false;
  bool recorded = true;
  std::string state;
  const LibraryThread::Result result = library_.Call("answer " + name, name, [&] {
    // Another answer may have come first, or the operation failed anew.
    taken = failures_.Take(name, failed->id);
    if (!taken) return;
    if (OrqCheckEnhancedSecurityEnabled() != 0) {
      recorded = OrqAddConfigurationEvent(kOrqConfigurationChange,
                                          AnswerRecordText(*failed, *answer).c_str()) == kOrqOk;
      if (!recorded) {
        failures_.Record(*failed);
        return;
      }
      PublishNewAuditRecords();
    }
    {
      std::lock_guard<std::mutex> lock(statesMutex_);
      if (*answer == ErrorAnswer::kAbort) states_[name] = "aborted";
      const auto kept = states_.find(name);
      state = kept == states_.end() ? kNotStarted : kept->second;
    }
    ++version_;
    events_.Publish("errorAnswer", "{\"device\":" + Quote(name) + ",\"answer\":" +
                                       Quote(ErrorAnswerName(*answer)) + ",\"command\":" +
                                       Quote(failed->command) + "}");
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!taken) return ErrorReply(409, "the failure of " + failed->command + " was answered already");
  if (!recorded) {
    return ErrorReply(500, "the answer could not be written to the audit trail; nothing was done "
                           "and the failure still waits");
  }
  json::Value reply = {{"answered", ErrorAnswerName(*answer)},
                       {"device", json::Text(name)},
                       {"command", json::Text(failed->command)},
                       {"state", state}};
  if (*answer == ErrorAnswer::kRetry) {
    http::Response repeated = Command(failed->words);
    if (repeated.status != 200) return repeated;
    std::optional<json::Value> body = json::Parse(repeated.body);
    reply["reply"] = body ? *body : json::Value::object();
    reply["state"] = StateOf(name);
  }
  return JsonReply(200, json::Write(reply));
}

http::Response Service::Assembly(const Call& call) {
  // Queries may be read with GET; operations that change a position need POST.
  static const std::vector<std::string> kQueries = {"load-commands", "unload-commands", "is-empty",
                                                    "is-full", "barcode", "has-barcode-reader"};
  const std::string& operation = call.parts[1];
  const bool query = std::find(kQueries.begin(), kQueries.end(), operation) != kQueries.end();
  if (call.request.method == "GET" && !query) {
    return ErrorReply(405, "assembly operation '" + operation + "' changes the device: use POST");
  }
  std::string argument = json::String(call.body, "argument");
  const auto fromQuery = call.request.query.find("argument");
  if (fromQuery != call.request.query.end()) argument = fromQuery->second;
  return Command({"assembly", call.parts[0], operation, argument});
}

http::Response Service::Save(const Call&) { return Command({"save"}); }

http::Response Service::SaveForced(const Call&) { return Command({"save", "--force"}); }

http::Response Service::Cancel(const Call&) { return Command({"cancel"}); }

http::Response Service::GetToolbar(const Call&) {
  const std::string temporary = paths_.runDirectory + "/toolbar-" +
                                std::to_string(nextTemporary_++) + ".png";
  http::Response written = Command({"toolbar", temporary});
  if (written.status != 200) return written;
  if (!platform::file::Exists(temporary)) return ErrorReply(404, "no device has a large bitmap");
  http::Response png;
  png.contentType = "image/png";
  png.body = ReadWholeFile(temporary);
  platform::file::RemoveFile(temporary);
  return png;
}

http::Response Service::GetAudit(const Call& call) {
  const auto verify = call.request.query.find("verify");
  const bool wanted = verify != call.request.query.end() && verify->second != "0" &&
                      verify->second != "false";
  return wanted ? Command({"audit", "--verify"}) : Command({"audit"});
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
  const Outcome outcome = Run(*words, json::Bool(call.body, "deferSave"), directory, number);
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

}  // namespace

int RunService(const ServiceOptions& options, const std::string& root, CommandRunner runner,
               std::ostream& out, std::ostream& err) {
  const ServicePaths paths = ServicePathsFor(root);
  net::Socket ready;
  if (!options.foreground) {
    std::string error;
    if (!net::MakePrivateDirectory(paths.runDirectory, &error)) {
      err << "integration-host: " << error << "\n";
      return kOperationFailed;
    }
    bool isChild = false;
    std::string readyLine;
    ready = net::Detach(paths.log, &isChild, &readyLine);
    if (!isChild) {
      if (readyLine.starts_with("ready ")) {
        out << readyLine.substr(6) << "\n";
        return 0;
      }
      err << (readyLine.empty() ? "integration-host: the service ended while starting; see " + paths.log
                                : readyLine)
          << "\n";
      return kOperationFailed;
    }
  }
  // Threads started from here on inherit the mask; the main thread takes the
  // stop signals synchronously.
  net::BlockStopSignals();
  Service service(options, paths, std::move(runner), err);
  std::string error;
  if (!service.Start(&error)) {
    service.Abandon();
    const std::string line = "integration-host: " + error;
    err << line << std::endl;
    if (ready.IsValid()) net::WriteAll(ready, line + "\n");
    // The library thread may already hold the manager; ending here without
    // unwinding it keeps the refusal quick and side-effect free.
    std::fflush(nullptr);
    std::_Exit(kOperationFailed);
  }
  return service.Serve(out, ready.IsValid() ? &ready : nullptr);
}

}  // namespace host
