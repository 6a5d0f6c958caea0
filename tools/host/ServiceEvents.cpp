// The event stream: what the service did, as server-sent events.

#include "tools/host/ServiceInternal.h"

namespace host::service_detail {

// Holds its worker for as long as the stream lasts: it subscribes to the hub, writes its own
// header, then alternates between waiting for events and sending them until a write fails, the hub
// ends the subscription or the service stops.
http::Response Service::StreamEvents(const net::Socket& connection, bool* streamed) {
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
    // Rounds without events add up: at 200 ms each, 75 of them make about 15 seconds between
    // keep-alives.
    if (++idle >= 75) {
      open = open && net::WriteAll(connection, ": keep-alive\n\n");
      idle = 0;
    }
    if (!live) break;
  }
  events_.Unsubscribe(subscription);
  return {};
}

}  // namespace host::service_detail
