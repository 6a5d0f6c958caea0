#pragma once

// The host service's parts, shared by its files: the service itself
// (Service.cpp: start, serve, stop), the transport gate in front of the
// routes (ServiceGate.cpp: connections, their bounds, Host, Origin and
// token), the route table and the API description (ServiceRoutes.cpp), the
// replies every resource builds (ServiceReplies.cpp), and the resources, one
// file per family.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file/File.h"
#include "platform/ui/MessageBox.h"
#include "tools/host/Commands.h"
#include "tools/host/ErrorAnswer.h"
#include "tools/host/Events.h"
#include "tools/host/Http.h"
#include "tools/host/Json.h"
#include "tools/host/LibraryThread.h"
#include "tools/host/Net.h"
#include "tools/host/Service.h"
#include "tools/host/ServiceWorkers.h"

namespace host::service_detail {

using json::Quote;

inline constexpr std::size_t kMaxQueued = 32;
inline constexpr int kMaxConnections = 64;
inline constexpr int kReadTimeoutMs = 10000;
inline constexpr int kWriteTimeoutMs = 10000;
inline constexpr auto kStopPatience = std::chrono::seconds(20);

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
std::string AuditLostMessage(const Outcome& outcome);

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

// The text without its trailing line feeds.
std::string Trimmed(std::string text);
http::Response JsonReply(int status, std::string body);
http::Response SharedReply(std::shared_ptr<const std::string> body);
// The error object every failed request answers with.
http::Response ErrorReply(int status, const CommandFailureDetail& failure);
http::Response ErrorReply(int status, const std::string& message);
// The HTTP status for a command's exit code: a usage error is the request's
// fault, an unknown name is not found, and a failed operation is the
// component's (with a result code) or a conflict with the state.
int StatusFor(const Outcome& outcome);
// The command's name and its first argument.
std::pair<std::string, std::string> CommandAndName(const std::vector<std::string>& words);
// Whether a command's words name one that changes neither a device nor what
// the service lists about it.
bool ReadsOnly(const std::vector<std::string>& words);
// Whether `path` (relative to `base` when it is not absolute) names the
// directory `directory`.
bool SameDirectory(const std::string& path, const std::string& base, const std::string& directory);
// The image the library wrote for a response; empty when it is not a
// regular file of a size a response can carry.
std::string ReadWholeFile(const std::string& path);
std::string BusyMessage(LibraryThread::Result result);

// The error stream of the command now running on the library thread, where
// its message boxes go. Boxes shown from other threads (the library's report
// of a call that does not return comes from its watching thread) see none.
extern thread_local std::ostream* g_boxStream;

// The client that the request this thread answers names itself in its
// X-Integration-Client header (the panel says "panel"), or empty: who the
// changes it leaves unsaved are listed as made by.
extern thread_local std::string g_requestClient;
// The members a message box's record adds to its event (",\"kind\":...";
// empty for a box without a record).
std::string RecordMembers(const platform::ui::MessageBoxRecord& record);
// The client a request names, when the name is short plain text.
std::string RequestClient(const http::Request& request);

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
  // The gate in front of the routes: a request from the TCP listener must
  // name the loopback address as its host, come from no other origin, and
  // carry the token (all but the identity check). Empty when it may pass;
  // otherwise the refusal to send.
  std::optional<http::Response> Gate(const http::Request& request, bool tcp) const;
  http::Response Dispatch(const http::Request& request, bool tcp, const net::Socket& connection,
                       bool* streamed);
  // The device panel's files (every request that is not the API's).
  http::Response PanelPage(const http::Request& request) const;
  // The event stream, written to the connection until it or the service ends.
  http::Response StreamEvents(const net::Socket& connection, bool* streamed);
  void Stop();
  // Writes one line to the service's log (its error stream), after the
  // time in UTC.
  void Log(const std::string& line);

  // Runs command words on the library thread.
  // Runs command words on the library thread. Changes they leave unsaved
  // are `origin`'s, or (when empty) the requesting client's.
  Outcome Run(const std::vector<std::string>& words, bool deferSave,
              const std::string& directory = {}, int line = 0, const std::string& origin = {});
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

  // Resources (one file per family: ServiceStatus.cpp, ServiceDevices.cpp,
  // ServiceDeviceCalls.cpp, ServiceConfiguration.cpp, ServiceAudit.cpp,
  // ServiceCommands.cpp).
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
  // The device's error and the answer to a failed operation
  // (ServiceErrorAnswer.cpp).
  http::Response GetError(const Call& call);
  http::Response AnswerError(const Call& call);
  http::Response Assembly(const Call& call);
  http::Response Save(const Call& call);
  http::Response SaveForced(const Call& call);
  http::Response Cancel(const Call& call);
  http::Response GetPending(const Call& call);
  http::Response GetToolbar(const Call& call);
  http::Response GetAudit(const Call& call);
  http::Response RunCommandWords(const Call& call);

  static const std::vector<struct Route>& Routes();

  const ServiceOptions options_;
  const ServicePaths paths_;
  const CommandRunner runner_;
  std::ostream& err_;
  std::mutex logMutex_;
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
  // The unsaved changes as the stop's warning names them (under statesMutex_).
  std::string pendingText_;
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

// The OpenAPI 3 description of the API, made from the route table, so that
// every route is described and nothing else is.
json::Value MakeApiDescription(const std::vector<struct Route>& routes);

}  // namespace host::service_detail
