/*
 * Talks to a running service over the local socket of a host tree, so that a command runs there
 * while its output appears here. Connect tests that something listens and keeps no connection;
 * Request opens a fresh one for each call. Run wraps the words in a JSON body, posts it and
 * replays the captured output and exit code of the reply. DescribeService uses the same path to
 * ask for the status and treats no usable answer as no service.
 */
#include "tools/host/Client.h"

#include <cstdio>

#include "platform/file/File.h"
#include "tools/HostOutput.h"
#include "tools/host/Json.h"
#include "tools/host/Net.h"

namespace host {

namespace {

// A command can run as long as a component takes; the service answers
// status meanwhile, so the client only gives up on a service that is gone.
constexpr int kCommandTimeoutMs = 24 * 60 * 60 * 1000;

// Flushes even when there is nothing to write, because buffered output can fail as late as the
// flush, and Run must know before it returns the exit code.
bool WriteAll(std::FILE* stream, const std::string& text) {
  return (text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size()) &&
         std::fflush(stream) == 0;
}

}  // namespace

std::optional<ServiceClient> ServiceClient::Connect(const ServicePaths& paths) {
  if (!platform::file::Exists(paths.socket)) return std::nullopt;
  if (!net::ConnectLocal(paths.socket).IsValid()) return std::nullopt;
  return ServiceClient(paths);
}

bool ServiceClient::Request(const std::string& method, const std::string& target,
                            const std::string& body, http::Response* reply) const {
  net::Socket connection = net::ConnectLocal(paths_.socket);
  if (!connection.IsValid()) return false;
  net::SetTimeouts(connection, kCommandTimeoutMs, 10000);
  return http::Exchange(connection, method, target, body, {}, reply);
}

int ServiceClient::Run(const std::vector<std::string>& words, bool deferSave, int line) {
  std::string body = "{\"args\":[";
  for (std::size_t i = 0; i < words.size(); ++i) body += (i ? "," : "") + json::Quote(words[i]);
  body += "],\"deferSave\":";
  body += deferSave ? "true" : "false";
  // The service is another process with its own working directory, so the client's is sent along.
  body += ",\"cwd\":" + json::Quote(net::CurrentDirectory()) +
          ",\"line\":" + std::to_string(line) + "}";
  http::Response reply;
  if (!Request("POST", "/api/v1/commands", body, &reply)) {
    std::fprintf(stderr, "integration-host: the service for %s did not answer\n",
                 paths_.root.c_str());
    return kOperationFailed;
  }
  const std::optional<json::Value> result = json::Parse(reply.body);
  const json::Value* exitCode = result ? result->Find("exitCode") : nullptr;
  if (reply.status != 200 || exitCode == nullptr || exitCode->kind != json::Value::Kind::kNumber) {
    // A refusal may carry its reason as a JSON message; a body that is not JSON or has none is
    // shown as it came.
    const std::string message = result ? result->String("message", reply.body) : reply.body;
    std::fprintf(stderr, "integration-host: the service refused the command (%d): %s\n",
                 reply.status, message.c_str());
    return kOperationFailed;
  }
  const bool written = WriteAll(stdout, result->String("out"));
  WriteAll(stderr, result->String("err"));
  if (!written) {
    std::fprintf(stderr, "integration-host: cannot write standard output\n");
    // A command that succeeded but whose output was lost must not report 0, so it returns 1; a
    // command that failed with 3 still returns 3.
    return exitCode->number == 0 ? 1 : static_cast<int>(exitCode->number);
  }
  return static_cast<int>(exitCode->number);
}

void DescribeService(const ServicePaths& paths, HostOutput& out) {
  std::optional<ServiceClient> client = ServiceClient::Connect(paths);
  http::Response reply;
  std::optional<json::Value> status;
  if (client && client->Request("GET", "/api/v1/status", "", &reply) && reply.status == 200) {
    status = json::Parse(reply.body);
  }
  if (!status) {
    out.Field("service", "none");
    out.Field("commands", "run in this process");
    out.Field("tree", paths.root);
    return;
  }
  out.Field("service", "running");
  out.Field("commands", "run by the service");
  out.Field("tree", paths.root);
  const json::Value* pid = status->Find("pid");
  out.Field("process", pid != nullptr ? pid->text : "");
  out.Field("socket", paths.socket);
  const std::string panel = status->String("panel");
  out.Field("panel", panel.empty() ? "none (start the service with --port)" : panel);
  out.Flag("unsaved", status->Bool("unsaved"));
  const json::Value* running = status->Find("running");
  if (running != nullptr && running->kind == json::Value::Kind::kObject) {
    const json::Value* seconds = running->Find("seconds");
    // Gives text such as: list (device none, for 5 s), with none and 0 used where the reply lacks
    // those members.
    out.Field("running", running->String("command") + " (device " +
                             running->String("device", "none") + ", for " +
                             (seconds != nullptr ? seconds->text : "0") + " s)");
  } else {
    out.Field("running", "nothing");
  }
}

}  // namespace host
