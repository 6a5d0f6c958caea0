/*
 * Passes commands to a running service over its local socket and replays their output and exit
 * code in this process. Connect only probes the socket; each Request opens a connection of its
 * own. This lets Run wait for its command while a WaitReport thread asks for the status through
 * the same client. DescribeService uses the same status resource and falls back to describing
 * local execution when it gets no usable answer.
 */
#include "tools/host/Client.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tools/HostOutput.h"
#include "tools/host/Json.h"
#include "tools/host/Net.h"

namespace host {

namespace {

// A command can run as long as a component takes; the service answers
// status meanwhile, so the client only gives up on a service that is gone.
constexpr int kCommandTimeoutMs = 24 * 60 * 60 * 1000;

// The flush belongs to the result because fwrite may only have filled the buffer, and a full disk
// or closed pipe can show first at the flush. An empty text is still flushed.
bool WriteAll(std::FILE* stream, const std::string& text) {
  return (text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size()) &&
         std::fflush(stream) == 0;
}

}  // namespace

std::optional<ServiceClient> ServiceClient::Connect(const ServicePaths& paths) {
  if (!platform::file::Exists(paths.socket)) return std::nullopt;
  // The probe connection is not kept. The service can still go away afterwards, which callers then
  // see as a Request that returns false.
  if (!net::ConnectLocal(paths.socket).IsValid()) return std::nullopt;
  return ServiceClient(paths);
}

// Changes no member of the client, which matters because the WaitReport thread calls it while Run
// is inside its own call. Keep it free of shared state, or add a lock.
bool ServiceClient::Request(const std::string& method, const std::string& target,
                            const std::string& body, http::Response* reply) const {
  net::Socket connection = net::ConnectLocal(paths_.socket);
  if (!connection.IsValid()) return false;
  // A timeout of 30 becomes 30000 ms; 0 selects the day-long limit.
  net::SetTimeouts(connection, timeoutSeconds_ > 0 ? timeoutSeconds_ * 1000 : kCommandTimeoutMs,
                   10000);
  return http::Exchange(connection, method, target, body, {}, reply);
}

namespace {

// While a command waits for the service, says on standard error what the
// service is busy with: first after a while, then now and then, and only
// while a call runs there.
class WaitReport final {
 public:
  explicit WaitReport(const ServiceClient& client)
      : started_(std::chrono::steady_clock::now()), thread_([this, &client] { Watch(client); }) {}
  ~WaitReport() {
    {
      // Setting the flag under the mutex keeps the wake-up from falling between the thread's test
      // of `done_` and its going to sleep, where it would be lost.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    // The join also waits for a status request already under way, and it ends all use of the
    // client before the members are destroyed.
    thread_.join();
  }
  WaitReport(const WaitReport&) = delete;
  WaitReport& operator=(const WaitReport&) = delete;

 private:
  static constexpr auto kFirst = std::chrono::seconds(1);
  static constexpr auto kEvery = std::chrono::seconds(10);

  void Watch(const ServiceClient& client) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto next = started_ + kFirst;
    // The wait gives false when the time is up and `done_` is still unset, which is when a report
    // is due. A command that ends within the first second prints nothing.
    while (!wake_.wait_until(lock, next, [this] { return done_; })) {
      // The request runs without the lock, so the destructor can set `done_` meanwhile instead of
      // blocking on the mutex.
      lock.unlock();
      http::Response reply;
      std::optional<json::Value> status;
      if (client.Request("GET", "/api/v1/status", "", &reply) && reply.status == 200) {
        status = json::Parse(reply.body);
      }
      // Points into `status`, which has to stay alive for the rest of this round. A failed request
      // or unreadable reply leaves it null, and the loop simply tries again later.
      const json::Value* running = status ? json::Find(*status, "running") : nullptr;
      if (running != nullptr && running->is_object()) {
        const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::steady_clock::now() - started_)
                                                  .count());
        const json::Value* seconds = json::Find(*running, "seconds");
        // The service's own count is preferred; the time this client has waited stands in when the
        // reply has no number.
        const long busy = seconds != nullptr && seconds->is_number()
                              ? static_cast<long>(seconds->get<double>())
                              : waited;
        const std::string line = "integration-host: waiting for: " +
                                 platform::text::OneLine(json::String(*running, "command")) + " (" +
                                 std::to_string(busy) + " s)\n";
        WriteAll(stderr, line);
      }
      lock.lock();
      // Counted from the end of this round, so a slow status request delays the next report
      // instead of making reports bunch up.
      next = std::chrono::steady_clock::now() + kEvery;
    }
  }

  const std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  // Must stay the last member: members are initialised in order of declaration, and the thread
  // uses the mutex, the condition and the flag as soon as it starts.
  std::thread thread_;
};

}  // namespace

// A text member of the service's reply, from its hex twin when the service
// sent one (bytes that are no text in the platform's encoding).
static std::string ReplyText(const json::Value& reply, const char* name) {
  // For "out" the twin is "outBytes". A missing, malformed or empty twin falls back to the plain
  // member.
  const std::optional<std::string> bytes = json::FromHex(json::String(reply, std::string(name) + "Bytes"));
  if (bytes && !bytes->empty()) return *bytes;
  return json::String(reply, name);
}

// Three endings are kept apart: no answer, an answer that is no command result, and a command that
// ran. Only the last gives the command's own exit code, which may be a failure too.
int ServiceClient::Run(const std::vector<std::string>& words, bool deferSave, int line) {
  json::Value args = json::Value::array();
  json::Value argsBytes = json::Value::array();
  bool allText = true;
  for (const std::string& word : words) {
    args.push_back(json::Text(word));
    argsBytes.push_back(json::Hex(word));
    allText = allText && json::RoundTrips(word);
  }
  json::Value request = {{"args", std::move(args)}};
  // One word that does not survive as text sends all words in hex as well, so both arrays have the
  // same length and order.
  if (!allText) request["argsBytes"] = std::move(argsBytes);
  request["deferSave"] = deferSave;
  // The service is another process with its own current directory, so the caller's goes along with
  // the command.
  request["cwd"] = json::Text(net::CurrentDirectory());
  request["line"] = line;
  http::Response reply;
  bool answered = false;
  {
    // The inner block ends the report before anything below prints, so a waiting line cannot land
    // in the middle of the command's output.
    const WaitReport report(*this);
    answered = Request("POST", "/api/v1/commands", json::Write(request), &reply);
  }
  if (!answered) {
    if (timeoutSeconds_ > 0) {
      std::fprintf(stderr,
                   "integration-host: the service for %s did not answer within %d s (the command "
                   "may still run there: integration-host status shows it)\n",
                   paths_.root.c_str(), timeoutSeconds_);
    } else {
      std::fprintf(stderr, "integration-host: the service for %s did not answer\n",
                   paths_.root.c_str());
    }
    return kServiceUnreachable;
  }
  const std::optional<json::Value> result = json::Parse(reply.body);
  const json::Value* exitCode = result ? json::Find(*result, "exitCode") : nullptr;
  // Checking for an integer here is what allows the plain get<int> further down.
  if (reply.status != 200 || exitCode == nullptr || !exitCode->is_number_integer()) {
    // A reply that is not JSON, or has no message, is shown as it came.
    const std::string message = result ? json::String(*result, "message", reply.body) : reply.body;
    std::fprintf(stderr, "integration-host: the service refused the command (%d): %s\n",
                 reply.status, message.c_str());
    return kServiceUnreachable;
  }
  const int code = exitCode->get<int>();
  const bool written = WriteAll(stdout, ReplyText(*result, "out"));
  WriteAll(stderr, ReplyText(*result, "err"));
  if (!written) {
    std::fprintf(stderr, "integration-host: cannot write standard output\n");
    // Lost output must not look like success: code 0 becomes 1, while a command that failed with 3
    // still returns 3.
    return code == 0 ? 1 : code;
  }
  return code;
}

void DescribeService(const ServicePaths& paths, HostOutput& out) {
  std::optional<ServiceClient> client = ServiceClient::Connect(paths);
  http::Response reply;
  std::optional<json::Value> status;
  if (client && client->Request("GET", "/api/v1/status", "", &reply) && reply.status == 200) {
    status = json::Parse(reply.body);
  }
  // No service, a failed request, a status other than 200 and an unreadable body all end here.
  if (!status) {
    out.Field("service", "none");
    out.Field("commands", "run in this process");
    out.Field("tree", paths.root);
    return;
  }
  // The JSON record is the service's own status resource, member for
  // member; the text says the same in lines.
  for (const auto& [name, value] : status->items()) out.JsonMember(name, json::Write(value));
  // From here on only text lines are added, because the loop above has already given the JSON
  // record its members.
  out.TextLine("service", "running");
  out.TextLine("commands", "run by the service");
  out.TextLine("tree", paths.root);
  const json::Value* pid = json::Find(*status, "pid");
  out.TextLine("process", pid != nullptr && pid->is_number() ? pid->dump() : "");
  out.TextLine("socket", paths.socket);
  const std::string panel = json::String(*status, "panel");
  out.TextLine("panel", panel.empty() ? "none (start the service with --port)" : panel);
  out.TextLine("unsaved", json::Bool(*status, "unsaved") ? "yes" : "no");
  const json::Value* running = json::Find(*status, "running");
  // Without an object under "running" the service is idle. Inside one, a missing device reads
  // "none" and missing seconds read 0.
  if (running != nullptr && running->is_object()) {
    const json::Value* seconds = json::Find(*running, "seconds");
    out.TextLine("running", json::String(*running, "command") + " (device " +
                                json::String(*running, "device", "none") + ", for " +
                                (seconds != nullptr && seconds->is_number() ? seconds->dump() : "0") +
                                " s)");
  } else {
    out.TextLine("running", "nothing");
  }
}

}  // namespace host
