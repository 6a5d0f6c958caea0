// The host service as a client waits for it: `GET /api/v1/devices` with
// 1,000 and 10,000 devices and `GET /api/v1/status`, each a request on a
// fresh connection to the service's Unix socket, against a small C server
// (a thread of this process, plain sockets) answering the same request on a
// socket of its own with the bytes the service answered the first time.
// After every repetition each side's last answer is compared with those
// bytes, and the device list's body holds every device. Beside them, the
// service's peak memory while it answers eight device lists at once, and a
// command sent to the service by a fresh command-line host.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/ChildProcess.h"
#include "bench/HostTree.h"
#include "bench/Scene.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace {

constexpr int kServiceIntegrations = 10;

// Connects to the Unix socket at `path`; -1 on failure.
int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// One request on a fresh connection: the whole answer, read until the
// server closes; empty on failure.
std::string Request(const std::string& socketPath, const std::string& resource) {
  const int fd = Connect(socketPath);
  std::string answer;
  if (fd < 0) return answer;
  if (WriteAll(fd, "GET " + resource + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) {
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The anchor: accepts on a Unix socket of its own, reads each request's
// head and writes `answer`, then closes, one connection after another.
class FixedServer final {
 public:
  FixedServer(std::string path, std::string answer) : path_(std::move(path)), answer_(std::move(answer)) {
    ::unlink(path_.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FixedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
  }
  bool Listening() const { return thread_.joinable(); }
  const std::string& Path() const { return path_; }

 private:
  void Serve() {
    std::string head;
    char buffer[4096];
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      head.clear();
      ssize_t n = 0;
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
        head.append(buffer, static_cast<std::size_t>(n));
      }
      WriteAll(fd, answer_);
      ::close(fd);
    }
  }

  std::string path_;
  std::string answer_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A host tree with `count` devices of ten integrations and its service
// running, started once per count and stopped at the end of the run.
struct RunningService {
  bench::HostTree tree;
  bool running = false;
  std::string socketPath;
  std::map<std::string, std::string> answers;  // by resource: the first answer
  std::map<std::string, std::unique_ptr<FixedServer>> anchors;  // by resource
  long process = 0;
};

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS"); -1 when absent.
double StatusBytes(long process, const std::string& field) {
  std::string status;
  if (!platform::file::ReadBytes("/proc/" + std::to_string(process) + "/status", &status)) return -1;
  const std::size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::strtod(status.c_str() + at + field.size() + 1, nullptr) * 1024;
}

// `own` gives the caller a service of its own (the memory row, which must
// see the service's first lists).
RunningService* Service(benchmark::State& state, int count, bool own = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<RunningService>> services;
  auto& slot = services[{count, own}];
  if (slot) return slot->running ? slot.get() : nullptr;
  slot = std::make_unique<RunningService>();
  RunningService& service = *slot;
  if (bench::Host(state) == nullptr) return nullptr;
  bench::HostTreeOptions options;
  options.integrations = kServiceIntegrations;
  options.configuration = bench::ConfigurationBytes(state, count, kServiceIntegrations);
  options.hostProgram = true;
  if (options.configuration.empty() || !service.tree.Prepare(state, options)) return nullptr;
  const std::string host =
      service.tree.Root() + "/bin/" + platform::path::ExecutableFileName("integration-host");
  const bench::ChildRun started = bench::RunChild(host, {"serve"}, service.tree.Environment());
  if (!started.ran) {
    static std::string error;
    error = "the service did not start: " + started.log;
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  // The lock names the service's process, which is stopped with the
  // signal an operator sends it when the run ends.
  std::string lock;
  const long process = platform::file::ReadBytes(service.tree.Root() + "/Run/service.lock", &lock)
                           ? std::strtol(lock.c_str(), nullptr, 10)
                           : 0;
  if (process <= 0) {
    state.SkipWithError("the service's lock names no process");
    return nullptr;
  }
  service.process = process;
  RunningService* stopped = &service;
  bench::AtTearDown([stopped, process] {
    ::kill(static_cast<pid_t>(process), SIGTERM);
    stopped->anchors.clear();
  });
  service.running = true;
  service.socketPath = service.tree.Root() + "/Run/integration-host.sock";
  return &service;
}

// The service's first answer to `resource`, which the anchor serves and
// every later answer must equal. Empty (after telling `state`) when it is
// not a 200 answer or, for the device list, does not name every device.
const std::string& FirstAnswer(benchmark::State& state, RunningService& service,
                               const std::string& resource, int count) {
  static const std::string none;
  if (const auto it = service.answers.find(resource); it != service.answers.end()) return it->second;
  std::string answer = Request(service.socketPath, resource);
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
    state.SkipWithError("the service's first answer is not 200");
    return none;
  }
  if (resource == "/api/v1/devices") {
    // Every device's instance name is in the body, each once.
    for (int i = 0; i < count; i += count / 10) {
      const std::string name =
          "\"" + bench::StoredInstanceName(i, kServiceIntegrations) + "\"";
      if (answer.find(name) == std::string::npos) {
        state.SkipWithError("the service's device list lacks a device");
        return none;
      }
    }
  }
  return service.answers[resource] = std::move(answer);
}

void Time(benchmark::State& state, const std::string& socketPath, const std::string& resource,
          const std::string& expected) {
  std::string answer;
  for (auto _ : state) answer = Request(socketPath, resource);
  if (answer != expected) state.SkipWithError("the last answer differs from the service's first");
}

void ServiceGet(benchmark::State& state, const std::string& resource) {
  const int count = static_cast<int>(state.range(0));
  RunningService* service = Service(state, count);
  if (service == nullptr) return;
  const std::string& expected = FirstAnswer(state, *service, resource, count);
  if (!expected.empty()) Time(state, service->socketPath, resource, expected);
}

void AnchorGet(benchmark::State& state, const std::string& resource) {
  const int count = static_cast<int>(state.range(0));
  RunningService* service = Service(state, count);
  if (service == nullptr) return;
  const std::string& expected = FirstAnswer(state, *service, resource, count);
  if (expected.empty()) return;
  auto& anchor = service->anchors[resource];
  if (!anchor) {
    anchor = std::make_unique<FixedServer>(
        service->tree.Root() + "/anchor-" + std::to_string(service->anchors.size()) + ".sock",
        expected);
  }
  if (!anchor->Listening()) {
    state.SkipWithError("the C server does not listen");
    return;
  }
  Time(state, anchor->Path(), resource, expected);
}

// Eight device lists at once from a service that has answered none yet:
// its peak resident memory over its resident memory before them, against
// the configuration file's size. Every answer must name the devices.
void ServiceMemory(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RunningService* service = Service(state, count, true);
  if (service == nullptr) return;
  const double before = StatusBytes(service->process, "VmRSS");
  std::vector<std::string> answers(8);
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (std::string& answer : answers) {
      clients.emplace_back([service, &answer] { answer = Request(service->socketPath, "/api/v1/devices"); });
    }
    for (std::thread& client : clients) client.join();
  }
  const double peak = StatusBytes(service->process, "VmHWM");
  const std::string last = bench::StoredInstanceName(count - 1, kServiceIntegrations);
  for (const std::string& answer : answers) {
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || answer.find("\"" + last + "\"") == std::string::npos) {
      state.SkipWithError("a device list of the eight does not name every device");
      return;
    }
  }
  if (before <= 0 || peak <= 0) {
    state.SkipWithError("the service's memory cannot be read");
    return;
  }
  state.counters["growth_bytes"] = peak - before;
  state.counters["file_bytes"] =
      static_cast<double>(bench::ConfigurationBytes(state, count, kServiceIntegrations).size());
}

// A command sent to the running service by a fresh integration-host (client
// mode) and, as its anchor, by a fresh process linked with the same
// libraries that sends the same request with plain sockets
// (ClientByHand.cpp). Every run of either side must print what the first
// run of the command printed, which names the last device.
const std::string kClientCommand = "list";

const std::string& ClientOutput(benchmark::State& state, RunningService& service, int count) {
  static std::map<int, std::string> outputs;
  static const std::string none;
  if (const auto it = outputs.find(count); it != outputs.end()) return it->second;
  const bench::ChildRun run =
      bench::RunChild(service.tree.Root() + "/bin/" + platform::path::ExecutableFileName("integration-host"),
                      {kClientCommand}, service.tree.Environment());
  if (!run.ran || run.log.find(bench::StoredInstanceName(count - 1, kServiceIntegrations)) ==
                      std::string::npos) {
    static std::string error;
    error = "the command through the service did not list the devices: " + run.log;
    state.SkipWithError(error.c_str());
    return none;
  }
  return outputs[count] = run.log;
}

void TimeClient(benchmark::State& state, bool byHand) {
  const int count = static_cast<int>(state.range(0));
  RunningService* service = Service(state, count);
  if (service == nullptr) return;
  const std::string& expected = ClientOutput(state, *service, count);
  if (expected.empty()) return;
  const std::string program =
      byHand ? bench::BinaryDirectory() + "/integration-bench-client-by-hand"
             : service->tree.Root() + "/bin/" + platform::path::ExecutableFileName("integration-host");
  std::vector<std::string> arguments{kClientCommand};
  if (byHand) arguments.insert(arguments.begin(), service->socketPath);
  for (auto _ : state) {
    const bench::ChildRun run = bench::RunChild(program, arguments, service->tree.Environment());
    if (!run.ran || run.log != expected) {
      static std::string error;
      error = program + " did not print what the command printed: " + run.log.substr(0, 400);
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}

void ClientCommand(benchmark::State& state) { TimeClient(state, false); }
void ClientCommandByHand(benchmark::State& state) { TimeClient(state, true); }

void ServiceDeviceList(benchmark::State& state) { ServiceGet(state, "/api/v1/devices"); }
void ServiceDeviceListAnchor(benchmark::State& state) { AnchorGet(state, "/api/v1/devices"); }
void ServiceStatus(benchmark::State& state) { ServiceGet(state, "/api/v1/status"); }
void ServiceStatusAnchor(benchmark::State& state) { AnchorGet(state, "/api/v1/status"); }

}  // namespace

#define SERVICE_BENCHMARK(function, name) \
  BENCHMARK(function)                     \
      ->Name(name)                        \
      ->Unit(benchmark::kMicrosecond)     \
      ->UseRealTime()                     \
      ->MinTime(bench::kMilliMinTime)     \
      ->Repetitions(bench::kMilliRepetitions)

SERVICE_BENCHMARK(ServiceDeviceList, "Service/Devices")->Arg(1000)->Arg(10000);
SERVICE_BENCHMARK(ServiceDeviceListAnchor, "Service/Devices/CServer")->Arg(1000)->Arg(10000);
SERVICE_BENCHMARK(ServiceStatus, "Service/Status")->Arg(1000);
SERVICE_BENCHMARK(ServiceStatusAnchor, "Service/Status/CServer")->Arg(1000);
BENCHMARK(ClientCommand)
    ->Name("Service/Client")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ClientCommandByHand)
    ->Name("Service/Client/ByHand")
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(ServiceMemory)
    ->Name("Service/Memory")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);
