// integration-host serve in a host tree of its own: the service keeps the
// components alive between commands, answers its API on the Unix socket and
// on loopback TCP (with the bearer token only), refuses a second service for
// the same tree, bounds what a peer may send, streams events, and stops on
// SIGTERM (on Windows its stop event) without saving. Every wait here is a
// bounded loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/Host_ServiceProcess.h"
#include "tests/Host_Tree.h"
#include "platform/file/File.h"
#include "platform/random/Random.h"
#include "tests/fixtures/TestSystem.h"
#include "tools/host/Http.h"
#include "tools/host/Json.h"
#include "tools/host/Net.h"

namespace {

using host::http::Response;
using host_service_testing::ProcessRuns;
using host::json::Value;
using testing_support::ProgramRun;

std::string ReadFile(const std::string& path) {
  // A missing file reads as empty text, so a test can search a file that may not have been written
  // yet.
  return testing_support::PathExists(path) ? testing_support::ReadFileBytes(path) : std::string();
}

// A program's text output with its line ends as LF only (Windows text
// output ends them with CR LF).
std::string Lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

Value Parse(const std::string& text) {
  std::optional<Value> value = host::json::Parse(text);
  // A failed parse is recorded but does not end the test; the caller goes on with a default value.
  EXPECT_TRUE(value.has_value()) << "not JSON: " << text;
  return value.value_or(Value{});
}

// Whether `value` has the shape `schema` gives, in the part of OpenAPI 3
// that the service's description uses ($ref, type, nullable, enum,
// required, properties, items); `*why` says where it does not.
bool Matches(const Value& value, const Value& schema, const Value& document, std::string* why,
             const std::string& at = "$") {
  if (schema.contains("$ref")) {
    const std::string ref = schema.at("$ref");
    const std::string prefix = "#/components/schemas/";
    if (!ref.starts_with(prefix) || !document.at("components").at("schemas").contains(ref.substr(prefix.size()))) {
      *why = at + ": no schema " + ref;
      return false;
    }
    return Matches(value, document.at("components").at("schemas").at(ref.substr(prefix.size())),
                   document, why, at);
  }
  if (value.is_null() && schema.value("nullable", false)) return true;
  const std::string type = schema.value("type", "");
  const bool typed = type.empty() || (type == "object" && value.is_object()) ||
                     (type == "array" && value.is_array()) ||
                     (type == "string" && value.is_string()) ||
                     (type == "integer" && value.is_number_integer()) ||
                     (type == "number" && value.is_number()) ||
                     (type == "boolean" && value.is_boolean());
  if (!typed) {
    *why = at + ": " + value.dump() + " is no " + type;
    return false;
  }
  if (schema.contains("enum") &&
      std::find(schema.at("enum").begin(), schema.at("enum").end(), value) == schema.at("enum").end()) {
    *why = at + ": " + value.dump() + " is none of " + schema.at("enum").dump();
    return false;
  }
  for (const Value& name : schema.value("required", Value::array())) {
    if (!value.contains(name.get<std::string>())) {
      *why = at + ": no member " + name.dump();
      return false;
    }
  }
  if (value.is_object() && schema.contains("properties")) {
    for (const auto& [name, member] : value.items()) {
      if (schema.at("properties").contains(name) &&
          !Matches(member, schema.at("properties").at(name), document, why, at + "." + name)) {
        return false;
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!Matches(value[i], schema.at("items"), document, why, at + "[" + std::to_string(i) + "]")) {
        return false;
      }
    }
  }
  return true;
}

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments;
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// The operation of the description that answers `method` `target`; null
// when it describes none.
const Value* Operation(const Value& document, const std::string& method, const std::string& target) {
  std::string lower = method;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string> asked = Segments(target.substr(0, target.find('?')));
  for (const auto& [path, operations] : document.at("paths").items()) {
    const std::vector<std::string> pattern = Segments(path);
    bool match = pattern.size() == asked.size() && operations.contains(lower);
    for (std::size_t i = 0; match && i < pattern.size(); ++i) {
      match = pattern[i].starts_with("{") || pattern[i] == asked[i];
    }
    if (match) return &operations.at(lower);
  }
  return nullptr;
}

class HostServiceTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so no service outlives its test. The body finishes before
  // the members are destroyed, which means the process is stopped while its tree still exists.
  ~HostServiceTest() override { Stop(); }

  std::string Socket() const { return tree_.Host().PathOf("Run/integration-host.sock"); }

  // Starts the service in the background with a TCP port and reads where it
  // listens from `status`.
  void Start() {
    const ProgramRun serve = tree_.Run({"serve", "--port", "0"});
    ASSERT_EQ(serve.exitCode, 0u) << serve.out << serve.err;
    EXPECT_NE(serve.out.find("integration-host: service for " + tree_.Root()), std::string::npos)
        << serve.out;
    const ProgramRun status = tree_.Run({"--json", "status"});
    ASSERT_EQ(status.exitCode, 0u) << status.err;
    const Value described = Parse(status.out);
    ASSERT_EQ(host::json::String(described, "service"), "running") << status.out;
    pid_ = std::to_string(described.value("pid", 0));
    const std::string panel = host::json::String(described, "panel");
    ASSERT_TRUE(panel.starts_with("http://127.0.0.1:")) << panel;
    port_ = static_cast<std::uint16_t>(std::stoi(panel.substr(17)));
    token_ = ReadFile(tree_.Host().PathOf("Run/token"));
    while (!token_.empty() && token_.back() == '\n') token_.pop_back();
  }

  // Asks the service to stop and waits (bounded) for the process to end.
  void Stop() {
    // An empty process id means that no service was started or that it was already stopped, which
    // makes a second call harmless.
    if (pid_.empty()) return;
    EXPECT_TRUE(host_service_testing::RequestStop(pid_));
    // At most 200 waits of 50 ms, about 10 seconds, before the test reports that the service did
    // not stop.
    for (int i = 0; i < 200 && ProcessRuns(pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(ProcessRuns(pid_)) << "the service did not stop on SIGTERM";
    // Cleared even when the wait failed, so the destructor does not ask again after a test has
    // called Stop itself.
    pid_.clear();
  }

  // Opens a new connection for each request. The status starts at -1, so an exchange that fails
  // cannot be taken for one of the expected replies.
  Response Unix(const std::string& method, const std::string& target, const std::string& body = "") {
    host::net::Socket connection = host::net::ConnectLocal(Socket());
    EXPECT_TRUE(connection.IsValid());
    host::net::SetTimeouts(connection, 30000, 30000);
    Response reply;
    reply.status = -1;
    EXPECT_TRUE(host::http::Exchange(connection, method, target, body, {}, &reply)) << target;
    return reply;
  }

  // Takes the headers by value because it appends the Host line with the current port. It adds no
  // token of its own: a caller that wants to be let in passes Bearer(), and the refusal tests
  // leave it out.
  Response Tcp(const std::string& method, const std::string& target, const std::string& body,
               std::vector<std::string> headers) {
    headers.push_back("Host: 127.0.0.1:" + std::to_string(port_));
    host::net::Socket connection = host::net::ConnectLoopback(port_);
    EXPECT_TRUE(connection.IsValid());
    host::net::SetTimeouts(connection, 30000, 30000);
    Response reply;
    reply.status = -1;
    EXPECT_TRUE(host::http::Exchange(connection, method, target, body, headers, &reply)) << target;
    return reply;
  }

  std::string Bearer() const { return "Authorization: Bearer " + token_; }

  void EveryResourceAnswers(
      const std::function<Response(const std::string&, const std::string&, const std::string&)>& send);

  // Sends raw bytes and returns the status of the reply (or -1).
  int Raw(const std::string& bytes) {
    // Writes to the socket directly and not through Exchange, so that a test can send requests
    // which are malformed on purpose.
    host::net::Socket connection = host::net::ConnectLocal(Socket());
    host::net::SetTimeouts(connection, 30000, 30000);
    host::net::WriteAll(connection, bytes);
    std::string all;
    char chunk[4096];
    // Reads until the peer closes, the read fails or the count runs out, as the reply may come in
    // several pieces.
    for (int i = 0; i < 10000; ++i) {
      const std::ptrdiff_t got = host::net::Read(connection, chunk, sizeof chunk);
      if (got <= 0) break;
      all.append(chunk, static_cast<std::size_t>(got));
    }
    // "HTTP/1.1 " takes nine characters, so the three from index 9 are the status: "HTTP/1.1 431
    // ..." gives 431.
    return all.starts_with("HTTP/1.1 ") ? std::stoi(all.substr(9, 3)) : -1;
  }

  testing_support::HostTree tree_;
  // The process id as text, the way status reports it; empty while this fixture has no service to
  // stop.
  std::string pid_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(HostServiceTest, CommandsThroughTheServicePrintWhatTheyPrintInProcess) {
  // Added while no service runs, so both passes over the commands find the same Hotel_1.
  ASSERT_EQ(tree_.Run({"add", "Plate Hotel", "--deck", "Hotel bay"}).exitCode, 0u);
  // Names of a device and a command that do not exist are included, so that failures are compared
  // as well as successes. None of the entries adds a device or sets a value, because each is run
  // twice and must find the same state.
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"--json", "list"},
      {"control", "Hotel_1", "get", "Temperature"},
      {"functions", "Hotel_1"},
      {"error", "Hotel_1"},
      {"remove", "NoSuch"},
      {"run", "Hotel_1"},
      {"frobnicate"},
      {"assembly", "Hotel_1", "is-empty", "A1"},
      {"--help"},
  };
  // These results have to be collected before Start: once a service runs, the same calls go
  // through it and there would be nothing to compare with.
  std::vector<ProgramRun> here;
  for (const auto& command : commands) here.push_back(tree_.Run(command));
  // "service: none\n" is exactly 14 characters. The check confirms that the first pass really ran
  // without a service.
  EXPECT_EQ(Lines(tree_.Run({"status"}).out).substr(0, 14), "service: none\n");
  Start();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ProgramRun there = tree_.Run(commands[i]);
    SCOPED_TRACE(commands[i].back());
    EXPECT_EQ(there.exitCode, here[i].exitCode);
    EXPECT_EQ(there.out, here[i].out);
    EXPECT_EQ(there.err, here[i].err);
  }
}

TEST_F(HostServiceTest, StateOfTheComponentsIsKeptAcrossCommands) {
  Start();
  ASSERT_EQ(tree_.Run({"add", "Plate Hotel"}).exitCode, 0u);
  ASSERT_EQ(tree_.Run({"startup", "Hotel_1"}).exitCode, 0u);
  // The value is set by one command and read back by the next, so it can only be found again if
  // the component stayed alive in between.
  ASSERT_EQ(tree_.Run({"control", "Hotel_1", "set", "Temperature", "31"}).exitCode, 0u);
  EXPECT_EQ(Lines(tree_.Run({"control", "Hotel_1", "get", "Temperature"}).out), "controlData: 31\n");
  const ProgramRun run = tree_.Run({"run", "Hotel_1", "MoveToSlot", "3"});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  // A shell session through the service keeps its change unsaved until `save`.
  const ProgramRun shell = tree_.Run({"shell"}, "set Hotel_1 deck Bay2\n");
  EXPECT_EQ(shell.exitCode, 0u) << shell.err;
  // The text would also be absent if the change had been lost or the file did not exist. The
  // "unsaved: yes" expected from status below is what shows that the change is held in the
  // service.
  EXPECT_EQ(ReadFile(tree_.Host().PathOf("Integrations/Integrations.xml")).find("Bay2"),
            std::string::npos);
  const std::string status = Lines(tree_.Run({"status"}).out);
  EXPECT_NE(status.find("service: running\n"), std::string::npos) << status;
  EXPECT_NE(status.find("unsaved: yes\n"), std::string::npos) << status;
}

// A command from the command line saves the whole working copy: while the
// service holds a change that the panel or the API made and did not save,
// such a command is refused before it changes anything and names the
// change; cancel discards what is pending and names it; --include-pending
// saves both.
TEST_F(HostServiceTest, ACommandLineChangeNeverSavesThePanelsDraftBehindItsBack) {
  ASSERT_EQ(tree_.Run({"add", "Plate Hotel", "--deck", "Bay 1"}).exitCode, 0u);
  Start();
  const std::string file = tree_.Host().PathOf("Integrations/Integrations.xml");
  const std::string saved = ReadFile(file);
  const Response draft = Tcp("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})",
                             {Bearer(), "X-Integration-Client: panel"});
  ASSERT_EQ(draft.status, 200) << draft.body;
  const std::string hotel1 = Unix("GET", "/api/v1/devices/Hotel_1").body;

  const ProgramRun refused = tree_.Run({"set", "Hotel_1", "deck", "Bay 9"});
  EXPECT_EQ(refused.exitCode, 4u);
  EXPECT_NE(refused.err.find("changes that are not saved: 'add \"Plate Hotel\"' (panel, 20"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--include-pending"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(file), saved);
  EXPECT_EQ(Unix("GET", "/api/v1/devices/Hotel_1").body, hotel1);
  EXPECT_EQ(tree_.Run({"save"}).exitCode, 4u);
  const ProgramRun session = tree_.Run({"shell"}, "save\n");
  EXPECT_NE(session.exitCode, 0u);
  EXPECT_NE(session.err.find("'add \"Plate Hotel\"' (panel, "), std::string::npos) << session.err;
  EXPECT_EQ(ReadFile(file), saved);

  const Value pending = Parse(Unix("GET", "/api/v1/pending").body);
  EXPECT_TRUE(pending.value("unsaved", false));
  ASSERT_EQ(pending.at("pending").size(), 1u) << pending.dump();
  EXPECT_EQ(pending.at("pending")[0].value("command", ""), "add \"Plate Hotel\"");
  EXPECT_EQ(pending.at("pending")[0].value("by", ""), "panel");

  const Value cancelled = Parse(Unix("POST", "/api/v1/cancel").body);
  ASSERT_EQ(cancelled.at("discarded").size(), 1u) << cancelled.dump();
  EXPECT_EQ(cancelled.at("discarded")[0].value("command", ""), "add \"Plate Hotel\"");
  EXPECT_EQ(Unix("GET", "/api/v1/devices/Hotel_2").status, 404);
  EXPECT_TRUE(Parse(Unix("GET", "/api/v1/pending").body).at("pending").empty());

  // With nothing pending the command line's change saves alone; a draft
  // made after it is saved with the next change only when that says so.
  ASSERT_EQ(tree_.Run({"set", "Hotel_1", "deck", "Bay 9"}).exitCode, 0u);
  EXPECT_NE(ReadFile(file).find("Bay 9"), std::string::npos);
  EXPECT_EQ(ReadFile(file).find("Hotel_2"), std::string::npos);
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  const ProgramRun both = tree_.Run({"set", "Hotel_1", "deck", "Bay 7", "--include-pending"});
  EXPECT_EQ(both.exitCode, 0u) << both.err;
  EXPECT_NE(ReadFile(file).find("Hotel_2"), std::string::npos);
  EXPECT_TRUE(Parse(Unix("GET", "/api/v1/pending").body).at("pending").empty());
}

// A service that takes the connection but answers nothing is its own exit
// code, distinct from a command that failed.
TEST_F(HostServiceTest, AServiceThatDoesNotAnswerExitsWithItsOwnCode) {
#ifdef _WIN32
  GTEST_SKIP() << "the local endpoint is the service's port and secret, which a bare listener "
                  "does not give";
#endif
  std::string error;
  ASSERT_TRUE(host::net::MakePrivateDirectory(tree_.Host().PathOf("Run"), &error)) << error;
  host::net::Socket listener = host::net::ListenLocal(Socket(), &error);
  ASSERT_TRUE(listener.IsValid()) << error;
  std::thread mute([&listener] {
    // The client's probe and its request: each is taken and closed unanswered.
    for (int taken = 0, i = 0; taken < 2 && i < 100; ++i) {
      host::net::Socket connection = host::net::Accept(listener, 100);
      if (connection.IsValid()) ++taken;
    }
  });
  const ProgramRun run = tree_.Run({"list"});
  mute.join();
  EXPECT_EQ(run.exitCode, 10u) << run.err;
  EXPECT_NE(run.err.find("did not answer"), std::string::npos) << run.err;
}

// Every resource, through `send` (the Unix socket, or TCP with the token).
void HostServiceTest::EveryResourceAnswers(
    const std::function<Response(const std::string&, const std::string&, const std::string&)>& send) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* member;  // a member the reply has, or the start of a PNG
  };
  const Case cases[] = {
      {"GET", "/api/v1/status", "", 200, "pid"},
      {"GET", "/api/v1/integrations", "", 200, "integrations"},
      {"GET", "/api/v1/integrations/Plate%20Hotel/large.png", "", 200, "\x89PNG"},
      {"GET", "/api/v1/integrations/Plate%20Hotel/small.png", "", 200, "\x89PNG"},
      {"GET", "/api/v1/integrations/Nothing/small.png", "", 404, "message"},
      {"POST", "/api/v1/devices", R"({"type":"Tip Box Loader","deck":"Deck1[2]"})", 200, "instanceName"},
      {"POST", "/api/v1/devices", R"({"type":"Plate Hotel"})", 200, "instanceName"},
      {"POST", "/api/v1/devices", R"({"type":"No Such Type"})", 404, "message"},
      {"GET", "/api/v1/devices", "", 200, "devices"},
      {"GET", "/api/v1/devices/Hotel_1", "", 200, "connection"},
      {"GET", "/api/v1/devices/Nobody", "", 404, "message"},
      {"PUT", "/api/v1/devices/Hotel_1/connection", R"({"value":"/dev/ttyS1"})", 200, "connection"},
      {"PUT", "/api/v1/devices/Hotel_1/deck", R"({"value":"Bay 3"})", 200, "deckPlate"},
      {"POST", "/api/v1/devices/Hotel_1/setup", R"({"set":["Temperature=24"]})", 200, "setup"},
      {"POST", "/api/v1/devices/Hotel_1/setup", R"({"set":"Temperature=24"})", 400, "message"},
      {"POST", "/api/v1/devices/Hotel_1/startup", "{}", 200, "started"},
      {"POST", "/api/v1/devices/Hotel_1/run", R"({"text1":"MoveToSlot","text2":"3"})", 200, "result"},
      {"POST", "/api/v1/devices/Hotel_1/run", R"({"text1":"NoSuchCommand"})", 502, "lastError"},
      {"POST", "/api/v1/devices/Hotel_1/run", R"({"text1":"MoveToSlot","text2":"99"})", 422, "lastError"},
      {"GET", "/api/v1/devices/Hotel_1/functions", "", 200, "functions"},
      {"GET", "/api/v1/devices/Hotel_1/commands", "", 200, "controlData"},
      {"GET", "/api/v1/devices/Nobody/commands", "", 404, "message"},
      {"PUT", "/api/v1/devices/Hotel_1/control/Temperature", R"({"data":"26"})", 200, "set"},
      {"GET", "/api/v1/devices/Hotel_1/control/Temperature", "", 200, "controlData"},
      {"POST", "/api/v1/devices/Hotel_1/control-valid", R"({"data":"55"})", 200, "valid"},
      {"POST", "/api/v1/devices/Hotel_1/control-valid", R"({"data":"55","function":"Temperature"})", 200, "function"},
      {"GET", "/api/v1/devices/Hotel_1/error", "", 200, "failure"},
      {"POST", "/api/v1/devices/Hotel_1/error/answer", R"({"answer":"skip"})", 200, "answered"},
      {"POST", "/api/v1/devices/Hotel_1/error/answer", R"({"answer":"skip"})", 409, "message"},
      {"GET", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/load-commands", "", 200, "commands"},
      {"POST", "/api/v1/devices/Tip%20Box%20Loader_1/startup", "", 200, "started"},
      {"POST", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/load", R"({"argument":"A1"})", 200, "result"},
      {"GET", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/is-empty?argument=A1", "", 200, "empty"},
      {"POST", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/enable-barcode", R"({"argument":"A1"})", 200, "result"},
      {"GET", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/barcode?argument=A1", "", 200, "barcode"},
      {"GET", "/api/v1/devices/Tip%20Box%20Loader_1/assembly/unload", "", 405, "message"},
      {"POST", "/api/v1/devices/Hotel_1/assembly/load", R"({"argument":"A1"})", 409, "message"},
      {"POST", "/api/v1/devices/Hotel_1/shutdown", "", 200, "shutDown"},
      {"POST", "/api/v1/save", "", 200, "saved"},
      {"GET", "/api/v1/toolbar.png", "", 200, "\x89PNG"},
      {"GET", "/api/v1/audit?verify=1", "", 200, "chain"},
      {"GET", "/api/v1/pending", "", 200, "pending"},
      {"POST", "/api/v1/cancel", "", 200, "discarded"},
      {"DELETE", "/api/v1/devices/Hotel_1", "", 200, "removed"},
      {"POST", "/api/v1/commands", R"({"args":["--json","list"]})", 200, "exitCode"},
      {"POST", "/api/v1/commands", R"({"args":["serve"]})", 400, "message"},
      {"GET", "/api/v1/nothing", "", 404, "message"},
      {"DELETE", "/api/v1/save", "", 405, "message"},
      {"POST", "/api/v1/devices", "{not json", 400, "message"},
  };
  // Every reply has the shape the API description gives it.
  const Response described = send("GET", "/api/v1/openapi.json", "");
  ASSERT_EQ(described.status, 200);
  const Value document = Parse(described.body);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Response reply = send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const Value* operation = Operation(document, c.method, c.target);
    const std::string message =
        reply.contentType == "application/json" ? Parse(reply.body).value("message", "") : "";
    if (message == "no such resource" || message == "method not allowed") {
      EXPECT_EQ(operation, nullptr) << "described, but not answered";
    } else if (operation == nullptr) {
      ADD_FAILURE() << "answered, but not described";
    } else {
      const Value& response = operation->at("responses").at(reply.status == 200 ? "200" : "default");
      const std::string type = reply.contentType.substr(0, reply.contentType.find(';'));
      ASSERT_TRUE(response.at("content").contains(type)) << type << " is not described";
      std::string why;
      if (type == "application/json") {
        EXPECT_TRUE(Matches(Parse(reply.body), response.at("content").at(type).at("schema"), document, &why))
            << why << "\n" << reply.body;
      }
    }
    if (std::string_view(c.member).starts_with("\x89")) {
      EXPECT_EQ(reply.contentType, "image/png");
      EXPECT_TRUE(reply.body.starts_with(c.member));
      continue;
    }
    const Value body = Parse(reply.body);
    EXPECT_TRUE(body.contains(c.member)) << reply.body;
    if (c.status >= 400) {
      EXPECT_EQ(body.value("status", 0), c.status);
    }
  }
  // A component's failure carries its result code as a number, as hex with
  // its name where it has one, and the component's own last error text.
  const Value failure =
      Parse(send("POST", "/api/v1/devices/Tip%20Box%20Loader_1/run", R"({"text1":"Nope"})").body);
  EXPECT_TRUE(failure.value("code", Value()).is_number_integer()) << failure.dump();
  EXPECT_TRUE(failure.value("hex", "").starts_with("0x8")) << failure.dump();
  EXPECT_NE(failure.value("lastError", ""), "");
}

// Every operation the API description names is answered by a route (not
// with "no such resource" or "method not allowed"), and the description is
// an OpenAPI 3 document.
TEST_F(HostServiceTest, EveryDescribedRouteIsAnswered) {
  Start();
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  const Value document = Parse(Unix("GET", "/api/v1/openapi.json").body);
  EXPECT_TRUE(document.value("openapi", "").starts_with("3.")) << document.dump();
  const std::map<std::string, std::string> values = {
      {"{name}", "Hotel_1"}, {"{type}", "Plate%20Hotel"}, {"{size}", "small.png"},
      {"{function}", "Temperature"}, {"{operation}", "is-empty"}};
  int operations = 0;
  for (const auto& [path, methods] : document.at("paths").items()) {
    if (path == "/api/v1/events") continue;  // a stream: answered by EventsStream...
    std::string target;
    for (const std::string& segment : Segments(path)) {
      target += "/" + (values.count(segment) ? values.at(segment) : segment);
    }
    for (const auto& [method, operation] : methods.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const Response reply = Unix(upper, target, upper == "GET" || upper == "DELETE" ? "" : "{}");
      SCOPED_TRACE(upper + " " + target + ": " + reply.body);
      const std::string message =
          reply.contentType == "application/json" ? Parse(reply.body).value("message", "") : "";
      EXPECT_NE(message, "no such resource");
      EXPECT_NE(message, "method not allowed");
      ++operations;
    }
  }
  EXPECT_GE(operations, 28);
}

TEST_F(HostServiceTest, EveryResourceAnswersOverTheUnixSocket) {
  Start();
  EveryResourceAnswers([&](const std::string& method, const std::string& target,
                           const std::string& body) { return Unix(method, target, body); });
}

// Runs the same table as the Unix socket test, so a resource that behaves differently on one
// transport shows up as a failure of that test alone.
TEST_F(HostServiceTest, EveryResourceAnswersOverTcpWithTheToken) {
  Start();
  EveryResourceAnswers([&](const std::string& method, const std::string& target,
                           const std::string& body) { return Tcp(method, target, body, {Bearer()}); });
}

TEST_F(HostServiceTest, TcpNeedsTheTokenAndDoesNothingWithoutIt) {
  Start();
  EXPECT_TRUE(host_service_testing::IsOwnerOnly(Socket()));
  EXPECT_TRUE(host_service_testing::IsOwnerOnly(tree_.Host().PathOf("Run/token")));
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{}, 401},
      {{"Authorization: Bearer wrong"}, 401},
      {{"Authorization: Bearer " + token_ + "x"}, 401},
      {{"Authorization: Basic " + token_}, 401},
  };
  for (const Case& c : cases) {
    const Response reply = Tcp("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})", c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(Tcp("GET", "/api/v1/devices", "", c.headers).status, c.status);
  }
  // Nothing was added by the refused requests.
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices").body).at("devices").size(), 0u);
  const Response added = Tcp("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})", {Bearer()});
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(Parse(Tcp("GET", "/api/v1/devices", "", {Bearer()}).body).at("devices").size(), 1u);
  // The page needs no token; another origin or host name is refused; no
  // response allows other origins.
  const Response page = Tcp("GET", "/", "", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  for (const auto& [name, value] : page.headers) EXPECT_NE(name, "access-control-allow-origin");
  EXPECT_EQ(Tcp("GET", "/api/v1/status", "", {Bearer(), "Origin: http://evil.example"}).status, 403);
}

// The lists are the `list --json` records (a device with what the service
// last did to it), whether asked for all or one by one, and follow every
// change, from the API or from a command.
TEST_F(HostServiceTest, ListsAreTheListCommandsRecordsAndFollowEveryChange) {
  Start();
  const auto listed = [&] { return Parse(tree_.Run({"--json", "list"}).out); };
  const auto devices = [&] { return Parse(Unix("GET", "/api/v1/devices").body).at("devices"); };
  EXPECT_EQ(devices().size(), 0u);
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel","deck":"Bay 1"})").status, 200);
  ASSERT_EQ(tree_.Run({"add", "Tip Box Loader", "--include-pending"}).exitCode, 0u);
  ASSERT_EQ(Unix("POST", "/api/v1/devices/Hotel_1/startup", "{}").status, 200);
  ASSERT_EQ(Unix("PUT", "/api/v1/devices/Hotel_1/connection", R"({"value":"COM7"})").status, 200);
  Value expected = listed().at("devices");
  ASSERT_EQ(expected.size(), 2u);
  for (Value& device : expected) {
    device["state"] = device.at("instanceName") == "Hotel_1" ? "started" : "not started";
  }
  EXPECT_EQ(devices(), expected);
  for (const Value& device : expected) {
    const std::string name = device.at("instanceName");
    const Response one = Unix("GET", "/api/v1/devices/" + host::http::PercentEncode(name));
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(Parse(one.body), device);
  }
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/integrations").body).at("integrations"),
            listed().at("integrations"));
  ASSERT_EQ(tree_.Run({"remove", "Tip Box Loader_1", "--include-pending"}).exitCode, 0u);
  ASSERT_EQ(Unix("POST", "/api/v1/devices/Hotel_1/shutdown").status, 200);
  ASSERT_EQ(devices().size(), 1u);
  EXPECT_EQ(devices().at(0).value("state", ""), "shut down");
  EXPECT_EQ(devices().at(0).value("connection", ""), "COM7");
  // A cancel reloads the file: the list is the file's again.
  ASSERT_EQ(Unix("PUT", "/api/v1/devices/Hotel_1/deck", R"({"value":"Unsaved"})").status, 200);
  EXPECT_EQ(devices().at(0).value("deckPlate", ""), "Unsaved");
  ASSERT_EQ(Unix("POST", "/api/v1/cancel").status, 200);
  EXPECT_EQ(devices().at(0).value("deckPlate", ""), "Bay 1");
}

// `status` gives the same JSON from the command line as from its resource.
TEST_F(HostServiceTest, StatusIsOneRecordOnBothSides) {
  Start();
  const Value command = Parse(tree_.Run({"--json", "status"}).out);
  const Value resource = Parse(Unix("GET", "/api/v1/status").body);
  EXPECT_EQ(command, resource);
  EXPECT_TRUE(resource.at("pid").is_number_integer());
  EXPECT_TRUE(resource.at("running").is_null());
  const std::string text = Lines(tree_.Run({"status"}).out);
  EXPECT_NE(text.find("process: " + pid_ + "\nsocket: "), std::string::npos) << text;
  EXPECT_NE(text.find("running: nothing\n"), std::string::npos) << text;
}

// Where the local endpoint is a loopback port (Windows), any local user can
// connect to it: a connection that does not open with the endpoint's secret
// is refused before its request is read, and what it asked is not done.
TEST_F(HostServiceTest, ALocalConnectionWithoutTheEndpointsSecretIsRefused) {
  Start();
  const std::optional<std::uint16_t> port = host_service_testing::LocalEndpointPort(Socket());
  if (!port) GTEST_SKIP() << "the local endpoint is a Unix socket: the system checks its peer";
  const std::string add =
      "POST /api/v1/devices HTTP/1.1\r\nContent-Length: 22\r\n\r\n{\"type\":\"Plate Hotel\"}";
  for (const std::string& opening : {std::string(), std::string(64, '0') + "\n",
                                     token_ + "\n"}) {
    host::net::Socket connection = host::net::ConnectLoopback(*port);
    ASSERT_TRUE(connection.IsValid());
    host::net::SetTimeouts(connection, 30000, 30000);
    ASSERT_TRUE(host::net::WriteAll(connection, opening + add));
    std::string reply;
    char chunk[4096];
    for (std::ptrdiff_t got; (got = host::net::Read(connection, chunk, sizeof chunk)) > 0;) {
      reply.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << opening << "\n" << reply;
  }
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices").body).at("devices").size(), 0u);
}

TEST_F(HostServiceTest, RequestsBeyondTheBoundsAreRefused) {
  Start();
  std::string manyHeaders = "GET /api/v1/status HTTP/1.1\r\n";
  // A hundred short lines come to roughly 900 bytes, far less than the 20000 of the next case, so
  // it is the number of headers that is refused and not their size.
  for (int i = 0; i < 100; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // The oversized body is only announced: 2000000 bytes are declared and none are sent, so the
  // service has to answer from the headers without waiting for the rest. The two 431 rows reach
  // the same status by different bounds.
  const Case cases[] = {
      {"too many headers", manyHeaders + "\r\n", 431},
      {"headers too large", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"body too large", "POST /api/v1/save HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"chunked body", "POST /api/v1/save HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"repeated header", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 505},
      {"bad escape", "GET /api/v1/devices/%zz HTTP/1.1\r\n\r\n", 400},
      {"not HTTP", "hello\r\n\r\n", 400},
  };
  // Each call opens its own connection, so one refused request cannot influence the next.
  for (const Case& c : cases) EXPECT_EQ(Raw(c.bytes), c.status) << c.what;
  // The service still answers afterwards.
  EXPECT_EQ(Unix("GET", "/api/v1/status").status, 200);
}

// JSON text is UTF-8 whatever bytes a value holds: the platform's 8-bit
// text is converted (on Windows the ANSI code page's "µ"), a byte that is no
// text there is replaced, and the stored value keeps its bytes; the reader
// takes a \u escape of exactly four hex digits only.
TEST_F(HostServiceTest, JsonIsUtf8WhateverBytesTheValuesHold) {
  Start();
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  const Response deck = Unix("PUT", "/api/v1/devices/Hotel_1/deck", R"({"value":"5 \u00b5l"})");
  EXPECT_EQ(deck.status, 200) << deck.body;
  EXPECT_EQ(Parse(deck.body).value("deckPlate", ""), "5 \xC2\xB5l");
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices").body).at("devices").at(0).value("deckPlate", ""),
            "5 \xC2\xB5l");
  EXPECT_EQ(Parse(tree_.Run({"--json", "list"}).out).at("devices").at(0).value("deckPlate", ""),
            "5 \xC2\xB5l");
#ifndef _WIN32
  // A Latin-1 terminal's "café": the command through the service stores the
  // bytes as typed and prints them back as they are; its JSON replaces them.
  const std::string latin1 = "caf\xE9";
  const ProgramRun set = tree_.Run({"set", "Hotel_1", "connection", latin1, "--include-pending"});
  ASSERT_EQ(set.exitCode, 0u) << set.err;
  EXPECT_NE(tree_.Run({"show", "Hotel_1"}).out.find("connection: " + latin1 + "\n"), std::string::npos);
  EXPECT_EQ(Parse(tree_.Run({"--json", "list"}).out).at("devices").at(0).value("connection", ""),
            "caf\xEF\xBF\xBD");
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices/Hotel_1").body).value("connection", ""),
            "caf\xEF\xBF\xBD");
  ASSERT_EQ(tree_.Run({"save"}).exitCode, 0u);
  EXPECT_NE(ReadFile(tree_.Host().PathOf("Integrations/Integrations.xml")).find(latin1 + "<"),
            std::string::npos);
  const ProgramRun audit = tree_.Run({"--json", "audit"});
  EXPECT_EQ(audit.exitCode, 0u) << audit.err;
  Parse(audit.out);
#endif
  struct Case {
    const char* body;
    int status;
  };
  const Case cases[] = {
      {R"({"type":"\u-001"})", 400},
      {R"({"type":"\u 7ff"})", 400},
      {R"({"type":"\u7f"})", 400},
      {R"({"type":"\u00e9x"})", 404},
      {"{\"type\":\"\xE9\"}", 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unix("POST", "/api/v1/devices", c.body).status, c.status) << c.body;
  }
}

// Peers that connect and say nothing, or trickle their head, cannot keep a
// client with the token out of the TCP API: a head has a few seconds to
// arrive, and connections still waiting for theirs hold at most half of the
// slots.
TEST_F(HostServiceTest, SilentPeersCannotKeepAClientWithTheTokenOut) {
  Start();
  std::vector<host::net::Socket> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(host::net::ConnectLoopback(port_));
    ASSERT_TRUE(silent.back().IsValid());
    host::net::WriteAll(silent.back(), "GET /api/v1/status HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Response status = Tcp("GET", "/api/v1/status", "", {Bearer()});
  EXPECT_EQ(status.status, 200) << status.body;
  silent.clear();
  // One byte a second keeps no connection beyond the head's deadline.
  host::net::Socket trickle = host::net::ConnectLoopback(port_);
  host::net::SetTimeouts(trickle, 15000, 1000);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(host::net::WriteAll(trickle, "G"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  char chunk[512];
  const std::ptrdiff_t got = host::net::Read(trickle, chunk, sizeof chunk);
  const std::string reply(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
}

// Every start makes a new token, so one taken from an earlier run opens
// nothing; a client checks that it speaks to the service that wrote the
// token, before it sends it, by the proof of a challenge of its own.
TEST_F(HostServiceTest, EveryStartMakesANewTokenThatClientsCheckTheServiceWith) {
  // RFC 4231, test case 2.
  EXPECT_EQ(host::net::HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  Start();
  const std::string challenge = platform::random::Hex(16);
  const Response identity = Tcp("GET", "/api/v1/identity?challenge=" + challenge, "", {});
  ASSERT_EQ(identity.status, 200) << identity.body;
  EXPECT_EQ(Parse(identity.body).value("proof", ""), host::net::HmacSha256Hex(token_, challenge));
  EXPECT_NE(Parse(Tcp("GET", "/api/v1/identity?challenge=" + challenge + "0", "", {}).body)
                .value("proof", ""),
            Parse(identity.body).value("proof", ""));
  EXPECT_EQ(Tcp("GET", "/api/v1/identity?challenge=short", "", {}).status, 400);
  const std::string first = token_;
  ASSERT_EQ(first.size(), 64u);
  Stop();
  EXPECT_FALSE(testing_support::PathExists(tree_.Host().PathOf("Run/token")));
  Start();
  EXPECT_NE(token_, first);
  EXPECT_EQ(Tcp("GET", "/api/v1/status", "", {"Authorization: Bearer " + first}).status, 401);
  EXPECT_EQ(Tcp("GET", "/api/v1/status", "", {Bearer()}).status, 200);
}

// A command given to the service runs in the service's tree: one that names
// another tree is refused, not run here.
TEST_F(HostServiceTest, ACommandForAnotherTreeIsRefused) {
  Start();
  const std::string other = testing_support::PathExists("/tmp") ? "/tmp" : tree_.Root() + "/..";
  const Response refused = Unix("POST", "/api/v1/commands",
                                Value{{"args", {"--root", other, "add", "Plate Hotel"}}}.dump());
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(Unix("POST", "/api/v1/commands",
                 Value{{"args", {"add", "--root=" + other, "Plate Hotel"}}}.dump()).status, 400);
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices").body).at("devices").size(), 0u);
  const Response here = Unix("POST", "/api/v1/commands",
                             Value{{"args", {"--root", tree_.Root(), "list"}}}.dump());
  EXPECT_EQ(here.status, 200) << here.body;
  EXPECT_EQ(Parse(here.body).value("exitCode", -1), 0) << here.body;
}

TEST_F(HostServiceTest, ASecondServiceIsRefusedAndStopSavesNothing) {
  Start();
  const ProgramRun second = tree_.Run({"serve", "--foreground"});
  EXPECT_EQ(second.exitCode, 4u);
  EXPECT_NE(second.err.find("a service already runs for the host tree " + tree_.Root() +
                            " (process " + pid_ + ")"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  Stop();
  EXPECT_FALSE(testing_support::PathExists(Socket()));
  EXPECT_FALSE(testing_support::PathExists(tree_.Host().PathOf("Integrations/Integrations.xml")));
  const std::string log = ReadFile(tree_.Host().PathOf("Run/service.log"));
  EXPECT_NE(log.find("unsaved changes"), std::string::npos) << log;
  // One line per request: the time (UTC), method, resource, status, duration.
  const std::size_t request = log.find(" POST /api/v1/devices 200 ");
  ASSERT_NE(request, std::string::npos) << log;
  const std::size_t start = log.rfind('\n', request) == std::string::npos ? 0 : log.rfind('\n', request) + 1;
  const std::string stamp = log.substr(start, request - start);
  EXPECT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_TRUE(stamp.starts_with("20") && stamp.ends_with("Z") && stamp[10] == 'T') << stamp;
  EXPECT_NE(log.find(" ms", request), std::string::npos) << log;
  // With the service gone, commands run in this process again.
  const std::string list = Lines(tree_.Run({"status"}).out);
  EXPECT_TRUE(list.starts_with("service: none\n")) << list;
}

// The service's lock cannot be taken from under it by deleting its file, a
// second service fails at once with the reason (also when another tree that
// shares Integrations/ holds the configuration), and nothing in Run/ that is
// not the user's own socket or log is replaced or written through.
TEST_F(HostServiceTest, ASecondServiceFailsAtOnceAndRunFilesAreNotTakenOver) {
  Start();
  const bool removed = platform::file::RemoveFile(tree_.Host().PathOf("Run/service.lock"));
#ifdef _WIN32
  EXPECT_FALSE(removed) << "the service's lock file could be deleted while it is held";
#else
  EXPECT_TRUE(removed);
#endif
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun second = tree_.Run({"serve", "--foreground"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(second.exitCode, 4u);
  EXPECT_NE(second.err.find("a service already runs for the host tree " + tree_.Root()),
            std::string::npos)
      << second.err;
  EXPECT_EQ(Unix("GET", "/api/v1/status").status, 200);
  Stop();

  // Another host holds the configuration.
  {
    const platform::file::FileLock held(tree_.Host().PathOf("Integrations/Integrations.xml.lock"), 0);
    ASSERT_TRUE(held.Held()) << held.Error();
    const auto again = std::chrono::steady_clock::now();
    const ProgramRun blocked = tree_.Run({"serve", "--foreground"});
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(10));
    EXPECT_EQ(blocked.exitCode, 4u);
    EXPECT_NE(blocked.err.find("Integrations.xml.lock is held by another host"), std::string::npos)
        << blocked.err;
  }
#ifndef _WIN32
  // A failed start leaves no socket behind; something that is not this
  // user's socket stays where it is.
  EXPECT_FALSE(testing_support::PathExists(Socket()));
  platform::file::RemoveFile(Socket());
  testing_support::WriteFileBytes(Socket(), "not a socket");
  const ProgramRun squatted = tree_.Run({"serve", "--foreground"});
  EXPECT_EQ(squatted.exitCode, 4u);
  EXPECT_NE(squatted.err.find("is not a socket of this user"), std::string::npos) << squatted.err;
  EXPECT_EQ(ReadFile(Socket()), "not a socket");
  ASSERT_TRUE(platform::file::RemoveFile(Socket()));
  // The log is never opened through a link.
  const std::string elsewhere = tree_.Host().PathOf("elsewhere.txt");
  const std::string log = tree_.Host().PathOf("Run/service.log");
  platform::file::RemoveFile(log);
  std::filesystem::create_symlink(elsewhere, log);
  const ProgramRun linked = tree_.Run({"serve"});
  EXPECT_EQ(linked.exitCode, 4u);
  EXPECT_NE(linked.err.find("service.log must be a regular file"), std::string::npos) << linked.err;
  EXPECT_FALSE(testing_support::PathExists(elsewhere));
#endif
}

TEST_F(HostServiceTest, EventsStreamMessageBoxesChangesSavesAndFailures) {
  Start();
  host::net::Socket stream = host::net::ConnectLocal(Socket());
  // The short timeout lets a read give up when no event is due, so the loops below can count
  // attempts and not hang on a quiet stream.
  host::net::SetTimeouts(stream, 500, 5000);
  ASSERT_TRUE(host::net::WriteAll(stream, "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The stream's head comes once the subscription stands; events from then
  // on reach it.
  std::string seen;
  char chunk[4096];
  // Lines that begin with a colon are comments in an event stream, and this one marks the
  // subscription as standing. Requests sent before it is seen could have their events missed.
  for (int i = 0; i < 40 && seen.find(": events of") == std::string::npos; ++i) {
    const std::ptrdiff_t got = host::net::Read(stream, chunk, sizeof chunk);
    if (got > 0) seen.append(chunk, static_cast<std::size_t>(got));
  }
  // These go over connections of their own while the stream stays open: an add, a run that fails
  // and a save, which lead to the events looked for below.
  EXPECT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Tip Box Loader"})").status, 200);
  EXPECT_EQ(Unix("POST", "/api/v1/devices/Tip%20Box%20Loader_1/run", R"({"text1":"Nope"})").status, 502);
  EXPECT_EQ(Unix("POST", "/api/v1/save").status, 200);
  // A read that yields nothing is not taken as the end, since it may only have timed out. The loop
  // stops once an audit event has been seen or the attempts are used up.
  for (int i = 0; i < 40 && seen.find("event: audit") == std::string::npos; ++i) {
    const std::ptrdiff_t got = host::net::Read(stream, chunk, sizeof chunk);
    if (got > 0) seen.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream")) << seen;
  // Most entries give only the beginning of an event, and their order is not checked. Quotes
  // inside a command are escaped in the JSON, so add "Tip Box Loader" appears as add \"Tip Box
  // Loader\".
  for (const char* event : {"event: messageBox\ndata: {\"style\":\"message\",\"text\":\"If you are planning",
                            "event: devices\ndata: {\"command\":\"add \\\"Tip Box Loader\\\"\"}",
                            "event: failure\ndata: {\"command\":\"run \\\"Tip Box Loader_1\\\" Nope \\\"\\\"\"",
                            "event: saved\n", "event: audit\n"}) {
    EXPECT_NE(seen.find(event), std::string::npos) << event << "\n---\n" << seen;
  }
}

// A component's failure of a device operation waits for the operator's
// answer: the device shows "error" (also after a later success) until it is
// answered, its error names what the component recommends and offers, an
// answer it does not offer is refused, retry repeats the operation with its
// arguments, and every answer is an event and an audit record.
TEST_F(HostServiceTest, AFailedOperationWaitsForTheOperatorsAnswer) {
  Start();
  host::net::Socket stream = host::net::ConnectLocal(Socket());
  host::net::SetTimeouts(stream, 500, 5000);
  ASSERT_TRUE(host::net::WriteAll(stream, "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string seen;
  const auto readUntil = [&](const std::string& wanted) {
    char chunk[4096];
    for (int i = 0; i < 40 && seen.find(wanted) == std::string::npos; ++i) {
      const std::ptrdiff_t got = host::net::Read(stream, chunk, sizeof chunk);
      if (got > 0) seen.append(chunk, static_cast<std::size_t>(got));
    }
    return seen.find(wanted) != std::string::npos;
  };
  ASSERT_TRUE(readUntil(": events of"));
  const auto stateOf = [&](const std::string& name) {
    return Parse(Unix("GET", "/api/v1/devices/" + name).body).value("state", "");
  };
  const auto answer = [&](const std::string& name, const std::string& body) {
    return Unix("POST", "/api/v1/devices/" + name + "/error/answer", body);
  };
  const std::string loader = "Tip%20Box%20Loader_1";
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Tip Box Loader"})").status, 200);
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  EXPECT_EQ(answer(loader, R"({"answer":"retry"})").status, 409) << "nothing failed yet";

  // A run before the start-up: the component recommends retry, offers retry and abort.
  EXPECT_EQ(Unix("POST", "/api/v1/devices/" + loader + "/run", R"({"text1":"Home","text2":"fast"})").status, 502);
  EXPECT_EQ(stateOf(loader), "error");
  std::map<std::string, std::string> listed;
  const Value devices = Parse(Unix("GET", "/api/v1/devices").body);
  for (const Value& device : devices.at("devices")) {
    listed[device.value("instanceName", "")] = device.value("state", "");
  }
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"Hotel_1", "not started"},
                                                        {"Tip Box Loader_1", "error"}}));
  const Value error = Parse(Unix("GET", "/api/v1/devices/" + loader + "/error").body);
  const Value failure = error.value("failure", Value());
  ASSERT_TRUE(failure.is_object()) << error.dump();
  EXPECT_EQ(failure.value("command", ""), "run \"Tip Box Loader_1\" Home fast");
  EXPECT_EQ(failure.value("errorAction", 0), 1);
  EXPECT_EQ(failure.value("errorActionName", ""), "retry");
  EXPECT_EQ(failure.at("responseOptions"), Value::parse(R"(["retry","abort"])"));
  EXPECT_TRUE(failure.value("hex", "").starts_with("0x8")) << failure.dump();
  EXPECT_EQ(error.value("responseOptions", Value()), Value::parse(R"(["retry","abort"])"));

  for (const auto& [body, status, says] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"answer":"skip"})", 409, "it offers retry, abort"},
           {R"({"answer":"later"})", 400, "\"answer\" must be"},
           {R"({"answer":2})", 400, "\"answer\" must be"},
           {"", 400, "\"answer\" must be"}}) {
    SCOPED_TRACE(body);
    const Response refused = answer(loader, body);
    EXPECT_EQ(refused.status, status) << refused.body;
    EXPECT_NE(Parse(refused.body).value("message", "").find(says), std::string::npos) << refused.body;
  }
  // Mending the cause does not answer the failure.
  ASSERT_EQ(Unix("POST", "/api/v1/devices/" + loader + "/startup", "{}").status, 200);
  EXPECT_EQ(stateOf(loader), "error");

  const Response retried = answer(loader, R"({"answer":"retry"})");
  ASSERT_EQ(retried.status, 200) << retried.body;
  const Value done = Parse(retried.body);
  EXPECT_EQ(done.value("answered", ""), "retry");
  EXPECT_EQ(done.value("reply", Value()).value("result", -1), 0) << retried.body;
  EXPECT_EQ(done.value("state", ""), "started");
  EXPECT_EQ(stateOf(loader), "started");
  EXPECT_TRUE(Parse(Unix("GET", "/api/v1/devices/" + loader + "/error").body).at("failure").is_null());
  EXPECT_EQ(answer(loader, R"({"answer":"retry"})").status, 409) << "answered once only";

  // A command the component does not know can only be aborted.
  EXPECT_EQ(Unix("POST", "/api/v1/devices/" + loader + "/run", R"({"text1":"NoSuch"})").status, 502);
  const Value unknown = Parse(Unix("GET", "/api/v1/devices/" + loader + "/error").body).at("failure");
  EXPECT_EQ(unknown.at("responseOptions"), Value::parse(R"(["abort"])")) << unknown.dump();
  EXPECT_EQ(answer(loader, R"({"answer":"retry"})").status, 409);
  const Response aborted = answer(loader, R"({"answer":"abort"})");
  ASSERT_EQ(aborted.status, 200) << aborted.body;
  EXPECT_EQ(Parse(aborted.body).value("state", ""), "aborted");
  EXPECT_EQ(stateOf(loader), "aborted");

  // A component that names no options is offered every answer; a retry that
  // fails again keeps the device in error, and skip leaves it as it was.
  EXPECT_EQ(Unix("POST", "/api/v1/devices/Hotel_1/run", R"({"text1":"MoveToSlot","text2":"3"})").status, 502);
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices/Hotel_1/error").body).at("failure").at("responseOptions"),
            Value::parse(R"(["retry","skip","abort"])"));
  EXPECT_EQ(answer("Hotel_1", R"({"answer":"retry"})").status, 502);
  EXPECT_EQ(stateOf("Hotel_1"), "error");
  const Response skipped = answer("Hotel_1", R"({"answer":"skip"})");
  ASSERT_EQ(skipped.status, 200) << skipped.body;
  EXPECT_EQ(stateOf("Hotel_1"), "not started");

  // A device that cancel takes away (never saved) leaves no failure behind
  // for the next device of its name.
  EXPECT_EQ(Unix("POST", "/api/v1/devices/" + loader + "/run", R"({"text1":"NoSuch"})").status, 502);
  ASSERT_EQ(Unix("POST", "/api/v1/cancel").status, 200);
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Tip Box Loader"})").status, 200);
  EXPECT_EQ(stateOf(loader), "not started");

  EXPECT_TRUE(readUntil("event: errorAnswer\ndata: {\"device\":\"Hotel_1\",\"answer\":\"skip\""));
  for (const char* event : {"event: running\ndata: {\"command\":\"run \\\"Tip Box Loader_1\\\" Home fast\",\"device\":\"Tip Box Loader_1\"}",
                            "event: errorAnswer\ndata: {\"device\":\"Tip Box Loader_1\",\"answer\":\"retry\",\"command\":\"run \\\"Tip Box Loader_1\\\" Home fast\"}",
                            "event: finished\ndata: {\"command\":\"run \\\"Tip Box Loader_1\\\" Home fast\",\"device\":\"Tip Box Loader_1\",\"exitCode\":0}"}) {
    EXPECT_NE(seen.find(event), std::string::npos) << event << "\n---\n" << seen;
  }
  const std::string audit = Unix("GET", "/api/v1/audit").body;
  for (const char* record : {"Failure of device 'Tip Box Loader_1' answered with retry: run \\\"Tip Box Loader_1\\\" Home fast failed with 0x8",
                             "Failure of device 'Tip Box Loader_1' answered with abort: run \\\"Tip Box Loader_1\\\" NoSuch \\\"\\\" failed",
                             "Failure of device 'Hotel_1' answered with skip"}) {
    EXPECT_NE(audit.find(record), std::string::npos) << record << "\n" << audit;
  }
}

// An answer whose audit record cannot be written is not carried out: the
// failure still waits, and is answered once the trail is usable again.
TEST_F(HostServiceTest, AnAnswerThatCannotBeRecordedIsNotCarriedOut) {
  Start();
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  ASSERT_EQ(Unix("POST", "/api/v1/save").status, 200);
  ASSERT_EQ(Unix("POST", "/api/v1/devices/Hotel_1/run", R"({"text1":"MoveToSlot","text2":"3"})").status, 502);
  const std::string database = tree_.Host().PathOf("Security/AuditTrail.db");
  std::filesystem::rename(database, database + ".kept");
  std::filesystem::create_directory(database);
  const Response refused = Unix("POST", "/api/v1/devices/Hotel_1/error/answer", R"({"answer":"skip"})");
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_NE(Parse(refused.body).value("message", "").find("nothing was done"), std::string::npos);
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices/Hotel_1").body).value("state", ""), "error");
  std::filesystem::remove(database);
  std::filesystem::rename(database + ".kept", database);
  EXPECT_EQ(Unix("POST", "/api/v1/devices/Hotel_1/error/answer", R"({"answer":"skip"})").status, 200);
  EXPECT_EQ(Parse(Unix("GET", "/api/v1/devices/Hotel_1").body).value("state", ""), "not started");
}

}  // namespace

namespace {

// A change whose audit records could not be written is answered with an
// error that says so, though the change itself was made.
TEST_F(HostServiceTest, AChangeWhoseAuditRecordsWereLostAnswersAnError) {
  Start();
  ASSERT_EQ(Unix("POST", "/api/v1/devices", R"({"type":"Plate Hotel"})").status, 200);
  ASSERT_EQ(Unix("POST", "/api/v1/save").status, 200);
  const std::string database = tree_.Host().PathOf("Security/AuditTrail.db");
  std::filesystem::rename(database, database + ".kept");
  std::filesystem::create_directory(database);
  ASSERT_EQ(Unix("PUT", "/api/v1/devices/Hotel_1/deck", R"({"value":"Bay 9"})").status, 200);
  const Response saved = Unix("POST", "/api/v1/save");
  EXPECT_EQ(saved.status, 500) << saved.body;
  const Value failure = Parse(saved.body);
  EXPECT_GT(failure.value("auditRecordsLost", 0), 0) << saved.body;
  EXPECT_NE(failure.value("message", "").find("could not be written to the audit trail"),
            std::string::npos)
      << saved.body;
  const Response command = Unix("POST", "/api/v1/commands", R"({"args":["set","Hotel_1","deck","Bay 8"]})");
  EXPECT_GT(Parse(command.body).value("auditRecordsLost", 0), 0) << command.body;
  std::filesystem::remove(database);
  std::filesystem::rename(database + ".kept", database);
}

// A call that blocks on the library thread (a save waiting for the audit
// database that another process holds locked) leaves status and the
// panel's page answering, and status names the call and how long it runs.
TEST_F(HostServiceTest, StatusAnswersWhileALibraryCallBlocks) {
  Start();
  ASSERT_EQ(tree_.Run({"add", "Plate Hotel"}).exitCode, 0u);
  const std::string database = tree_.Host().PathOf("Security/AuditTrail.db");
  ASSERT_TRUE(testing_support::PathExists(database));
  bool held = false;
  std::string lockFailure;
  std::thread holder(
      [&] { held = host_service_testing::HoldDatabaseLocked(database, 4, &lockFailure); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ProgramRun blocked;
  std::thread client([&] { blocked = tree_.Run({"add", "Tip Box Loader"}); });
  // Clients behind the call say what they wait for, and give up when told to.
  ProgramRun waiting;
  ProgramRun impatient;
  std::thread behind([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting = tree_.Run({"list"});
  });
  std::thread giving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    impatient = tree_.Run({"--timeout", "1", "list"});
  });
  Value running;
  for (int i = 0; i < 100; ++i) {
    const Value status = Parse(Unix("GET", "/api/v1/status").body);
    const Value call = status.value("running", Value());
    if (call.is_object() && call.value("command", "") != "") {
      running = call;
      if (running.value("seconds", 0.0) > 0.5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(running.value("command", ""), "add \"Tip Box Loader\"");
  EXPECT_GT(running.value("seconds", 0.0), 0.5);
  EXPECT_EQ(Tcp("GET", "/", "", {}).status, 200);
  holder.join();
  client.join();
  behind.join();
  giving.join();
  EXPECT_TRUE(held) << lockFailure;
  EXPECT_EQ(blocked.exitCode, 0u) << blocked.err;
  EXPECT_EQ(waiting.exitCode, 0u) << waiting.err;
  EXPECT_NE(waiting.err.find("integration-host: waiting for: add \"Tip Box Loader\" ("),
            std::string::npos)
      << waiting.err;
  EXPECT_EQ(impatient.exitCode, 10u) << impatient.err;
  EXPECT_NE(impatient.err.find("did not answer within 1 s"), std::string::npos) << impatient.err;
  // A command the impatient client gave up on may still be run once the
  // held call ends: the service is idle again once every queued call is done.
  bool idle = false;
  for (int i = 0; i < 200 && !idle; ++i) {
    idle = Parse(Unix("GET", "/api/v1/status").body).at("running").is_null();
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(idle);
}

}  // namespace
