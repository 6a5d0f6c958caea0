// The route table, the dispatch of a request to its route, and the API
// description made from the table.

#include "tools/host/ServiceInternal.h"

namespace host::service_detail {

// Takes a request to the function that answers it, and describes the same functions to clients.
// Dispatch asks the gate first, hands paths outside the API to the panel and the event stream to
// its own function, and searches the route table for the rest. MakeApiDescription turns rows of
// that table into OpenAPI paths, so a new row is both served and described. The event stream has
// no row: its path is written out in Dispatch and again in the description, and the two must
// agree.
const std::vector<struct Route>& Service::Routes() {
  using S = Service;
  // The table is built on the first call, and the language makes other threads wait until it is
  // complete. A segment that starts with a brace is variable, and its value reaches the handler by
  // position, so changing the order of variable segments changes what the handler receives. The
  // reply name must be "png" or a key of kReplySchemas, because the description turns it into a
  // reference to that schema.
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
      {"POST", {"api", "v1", "cancel"}, &S::Cancel,
       "discard the unsaved changes and reload the file (cancel)", "Cancelled"},
      {"GET", {"api", "v1", "pending"}, &S::GetPending,
       "the unsaved changes and who made them (pending)", "Pending"},
      {"GET", {"api", "v1", "toolbar.png"}, &S::GetToolbar, "the toolbar image list (toolbar)",
       "png"},
      {"GET", {"api", "v1", "audit"}, &S::GetAudit,
       "the audit trail (audit): by default what changed, records that restate a value folded",
       "Audit",
       {"verify: 1 or true verifies the whole trail (audit --verify)",
        "all: 1 or true shows every record, each with its restated mark",
        "device: only records that name this device",
        "from: only records from this UTC time on: 2026-01-05T08:00:00.000Z or a prefix of it "
        "down to the year, the Z optional (since is taken for it)",
        "to: only records up to this UTC time (a prefix takes in all it covers)",
        "kind: only records of these kinds, comma-separated: setup, configuration, saved, "
        "save-failed, security, component-process",
        "offset: skip this many records of the view (0 or more)",
        "limit: at most this many records (0 or more)"}},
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
  "PendingChange": {"type": "object", "required": ["command", "by", "time"], "properties": {
    "command": {"type": "string"}, "by": {"type": "string"}, "time": {"type": "string"}}},
  "Cancelled": {"type": "object", "required": ["cancelled", "discarded"], "properties": {
    "cancelled": {"type": "boolean"},
    "discarded": {"type": "array", "items": {"$ref": "#/components/schemas/PendingChange"}}}},
  "Pending": {"type": "object", "required": ["unsaved", "pending"], "properties": {
    "unsaved": {"type": "boolean"},
    "pending": {"type": "array", "items": {"$ref": "#/components/schemas/PendingChange"}}}},
  "AuditRecord": {"type": "object", "required": ["id", "kind", "time", "user", "host", "text"],
    "properties": {"id": {"type": "integer"},
      "kind": {"type": "string",
               "enum": ["setup", "configuration", "saved", "save failed", "security",
                        "component process", "unknown"]},
      "time": {"type": "string", "format": "date-time"}, "user": {"type": "string"},
      "host": {"type": "string"}, "text": {"type": "string"}, "restated": {"type": "boolean"}}},
  "Audit": {"type": "object", "required": ["database", "records", "total"], "properties": {
    "database": {"type": "string"},
    "records": {"type": "array", "items": {"$ref": "#/components/schemas/AuditRecord"}},
    "notApplied": {"type": "integer"}, "firstNotApplied": {"type": "integer"},
    "failedSaves": {"type": "integer"}, "failuresLogged": {"type": "integer"},
    "anchoredRecords": {"type": "integer"}, "total": {"type": "integer"},
    "offset": {"type": "integer"}, "limit": {"type": "integer"}, "folded": {"type": "integer"},
    "recordsWithoutMac": {"type": "integer"}, "recordsBeyondAnchor": {"type": "integer"},
    "chain": {"type": "string"}, "note": {"type": "string"}}},
  "CommandRun": {"type": "object", "required": ["exitCode", "out", "err"], "properties": {
    "exitCode": {"type": "integer"}, "out": {"type": "string"}, "err": {"type": "string"},
    "outBytes": {"type": "string"}, "errBytes": {"type": "string"},
    "auditRecordsLost": {"type": "integer"}}}
})";

// The OpenAPI 3 description of the API, made from the route table, so that
// every route is described and nothing else is.
json::Value MakeApiDescription(const std::vector<struct Route>& routes) {
  // Builds the success reply from a row's schema name: "png" becomes a binary string under
  // image/png, while "Devices" becomes a JSON reply that refers to #/components/schemas/Devices.
  const auto reply = [](const char* schema) {
    json::Value content = json::Value::object();
    // The view makes this a comparison of the text; two plain char pointers would be compared by
    // address.
    if (std::string_view(schema) == "png") {
      content["image/png"] = {{"schema", {{"type", "string"}, {"format", "binary"}}}};
    } else {
      content["application/json"] = {
          {"schema", {{"$ref", std::string("#/components/schemas/") + schema}}}};
    }
    return json::Value{{"description", "the reply"}, {"content", std::move(content)}};
  };
  // Every operation shares this as its "default" response, which in OpenAPI covers each status
  // that is not listed, so the rows need not name their 4xx and 5xx replies.
  const json::Value error = {
      {"description", "a failed request"},
      {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
  json::Value paths = json::Value::object();
  for (const struct Route& route : routes) {
    std::string path;
    json::Value parameters = json::Value::array();
    for (const std::string& segment : route.pattern) {
      // The path keeps the braces, since OpenAPI writes its path templates the same way: the row
      // for one device becomes /api/v1/devices/{name}.
      path += "/" + segment;
      if (segment.starts_with("{")) {
        // Cuts off the first and the last character: "{name}" has six, so four are taken from
        // position 1, giving "name". A variable segment must therefore end with its closing brace.
        // OpenAPI demands that path parameters are marked as required.
        parameters.push_back({{"name", segment.substr(1, segment.size() - 2)},
                              {"in", "path"},
                              {"required", true},
                              {"schema", {{"type", "string"}}}});
      }
    }
    // A query parameter is its name, or its name, ": " and what it means.
    for (const std::string_view entry : route.query) {
      // Only the first colon followed by a space divides the entry, so the text after it may hold
      // more of them, as the one for "kind" does. For "limit: at most..." the colon is at 5, the
      // name is "limit" and the description starts at 7. "challenge" has no such colon: substr
      // then takes the whole entry as the name, and no description is added.
      const std::size_t colon = entry.find(": ");
      json::Value parameter = {{"name", std::string(entry.substr(0, colon))},
                               {"in", "query"},
                               {"schema", {{"type", "string"}}}};
      if (colon != std::string_view::npos) {
        parameter["description"] = std::string(entry.substr(colon + 2));
      }
      parameters.push_back(std::move(parameter));
    }
    json::Value operation = {{"summary", route.summary},
                             {"responses", {{"200", reply(route.reply)}, {"default", error}}}};
    // The member is left out when the route has neither variable segments nor query parameters.
    if (!parameters.empty()) operation["parameters"] = std::move(parameters);
    if (!route.body.empty()) {
      json::Value members = json::Value::object();
      // An empty schema accepts a value of any type, so the description gives the names of the
      // body's members but neither their types nor which of them are required.
      for (const char* name : route.body) members[name] = json::Value::object();
      operation["requestBody"] = {
          {"content",
           {{"application/json", {{"schema", {{"type", "object"}, {"properties", members}}}}}}}};
    }
    std::string method = route.method;
    // OpenAPI wants its method keys in lower case. The shift works for capital letters only ('G' -
    // 'A' + 'a' is 'g'), so the table must write its methods in capitals.
    for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
    // Rows with the same path gather under one entry, as GET and POST of /api/v1/devices do. If
    // two rows had the same path and method, the later one would be described while Dispatch would
    // call the earlier one, so keep each pair unique.
    paths[path][method] = std::move(operation);
  }
  // Added by hand because the stream is answered outside the table. A change to its path must be
  // made in Dispatch as well.
  paths["/api/v1/events"]["get"] = {
      {"summary", "the event stream"},
      {"responses",
       {{"200",
         {{"description", "server-sent events"},
          {"content", {{"text/event-stream", {{"schema", {{"type", "string"}}}}}}}}},
        {"default", error}}}};
  // The security list holds alternatives: the empty object stands for no credentials, which is how
  // requests on the local socket come in, and the bearer entry is for the TCP listener, where the
  // gate wants the token. The schema text must stay valid JSON, because its parsed value is used
  // here directly.
  return {{"openapi", "3.0.3"},
          {"info", {{"title", "integration-host service"}, {"version", "1"}}},
          {"paths", std::move(paths)},
          {"components",
           {{"schemas", *json::Parse(kReplySchemas)},
            {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}},
          {"security", json::Value::array({json::Value::object(), {{"bearer", json::Value::array()}}})}};
}

// Returns the reply for Handle to send, except for an accepted event stream: there the stream has
// already been written, *streamed is true and the returned response is not sent. On every other
// path *streamed stays as the caller set it.
http::Response Service::Dispatch(const http::Request& request, bool tcp,
                              const net::Socket& connection, bool* streamed) {
  // This has to come before any branch, because the panel's pages and the event stream must pass
  // the Host and Origin checks too. An empty result lets the request through; otherwise the
  // refusal is the reply, and no handler runs.
  if (std::optional<http::Response> refused = Gate(request, tcp)) return std::move(*refused);
  const bool api = !request.segments.empty() && request.segments[0] == "api";
  // The first segment alone decides. The root path has no segments and goes to the panel, while an
  // unknown path below /api goes on to the table and gets its 404 there.
  if (!api) return PanelPage(request);
  // Answered ahead of the table because the stream needs the connection and the streamed flag,
  // which a Handler does not receive. Another method on this path finds no row and ends in 404,
  // not 405.
  if (request.method == "GET" && request.segments == std::vector<std::string>{"api", "v1", "events"}) {
    return StreamEvents(connection, streamed);
  }
  // Remembers that some row had this path, to tell the two refusals apart: DELETE on
  // /api/v1/status gives 405, while a path that fits no row gives 404.
  bool pathKnown = false;
  for (const struct Route& route : Routes()) {
    // Equal lengths keep the index into the request's segments in range below, and they mean that
    // a pattern never matches just the beginning of a longer path.
    if (route.pattern.size() != request.segments.size()) continue;
    // Made anew for each row, so that values taken during a failed match do not reach a later one.
    // For /api/v1/devices/A/control/B the matching row leaves "A" and "B", in that order.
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
    // The search goes on, because a later row may have the same path with another method: a PUT of
    // control data passes the GET row first.
    if (request.method != route.method) continue;
    // The call refers to the request and does not copy it, so a handler must not keep the call
    // beyond its own return. Without a request body, call.body stays a default value and not an
    // object, which a handler has to allow for.
    Call call{request, parts, {}};
    if (!request.body.empty()) {
      std::optional<json::Value> body = json::Parse(request.body);
      // Valid JSON is not enough: an array such as [1] is refused as well, so a handler that finds
      // a body can rely on an object. The check applies to every method, GET included.
      if (!body || !body->is_object()) {
        return ErrorReply(400, "the request body must be one JSON object");
      }
      call.body = std::move(*body);
    }
    // Set before the handler runs, as the changes it leaves unsaved are listed under this name. It
    // is assigned even when the request names no client, so that a thread which answers several
    // requests does not carry over the name from an earlier one.
    g_requestClient = RequestClient(request);
    // The parentheses around the member access are needed, because a call binds more tightly than
    // ->*. The first row that fits both path and method answers, and the search ends here.
    return (this->*route.handler)(call);
  }
  return pathKnown ? ErrorReply(405, "method not allowed") : ErrorReply(404, "no such resource");
}

}  // namespace host::service_detail
