// The service's own resources: its status, its identity and its API
// description.

#include "tools/host/ServiceInternal.h"

#include <cstdio>

namespace host::service_detail {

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

}  // namespace host::service_detail
