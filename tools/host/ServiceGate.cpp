// The transport gate in front of the routes: it accepts connections within
// their bounds (slots per listener, the longest-waiting ended first, read
// and write timeouts), admits only the owner on the local socket, reads the
// request, and on the TCP listener checks Host, Origin and the token before
// any route sees the request.

#include "tools/host/ServiceInternal.h"

#include <chrono>
#include <string_view>

#include "platform/text/Text.h"

namespace host::service_detail {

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
  const auto started = std::chrono::steady_clock::now();
  bool streamed = false;
  http::Response response = Dispatch(request, tcp, connection, &streamed);
  if (!streamed) http::Send(connection, response);
  // One line per request, once it is answered (an event stream once it ends).
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
  const std::string path = request.target.substr(0, request.target.find('?'));
  Log(request.method + " " + platform::text::OneLine(path) + " " +
      std::to_string(streamed ? 200 : response.status) + " " + std::to_string(milliseconds) + " ms");
  return holdsSlot;
}

std::optional<http::Response> Service::Gate(const http::Request& request, bool tcp) const {
  if (!tcp) return std::nullopt;
  const bool api = !request.segments.empty() && request.segments[0] == "api";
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
  return std::nullopt;
}

}  // namespace host::service_detail
