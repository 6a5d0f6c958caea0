// The host service: its start, its serving until a stop signal, and its
// stop.

#include "tools/host/Service.h"

#include "tools/host/ServiceInternal.h"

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
#include "platform/random/Random.h"
#include "platform/ui/MessageBox.h"
#include "tools/host/Events.h"
#include "tools/host/Http.h"
#include "tools/host/Json.h"
#include "tools/host/LibraryThread.h"
#include "tools/host/Net.h"
#include "tools/host/Panel.h"
#include "tools/host/ServiceWorkers.h"

namespace host {

namespace service_detail {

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
  token_ = platform::random::Hex(32);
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

  platform::ui::SetMessageBoxRecordHandler([this](platform::ui::MessageBoxStyle style,
                                                  const std::string& text,
                                                  const platform::ui::MessageBoxRecord& record) {
    // Nobody is there to press OK: the box is answered at once and recorded.
    const char* kind = style == platform::ui::MessageBoxStyle::kAlert ? "alert" : "message";
    if (g_boxStream != nullptr) *g_boxStream << "[" << kind << "] " << text << "\n";
    err_ << "[" << kind << "] " << text << std::endl;
    events_.Publish("messageBox", "{\"style\":" + Quote(kind) + ",\"text\":" + Quote(text) +
                                      ",\"answer\":\"OK\"" + RecordMembers(record) + "}");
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

void Service::Log(const std::string& line) {
  const std::string text = NowUtc() + " " + line + "\n";
  std::lock_guard<std::mutex> lock(logMutex_);
  err_ << text << std::flush;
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
  Log("integration-host: stopping (signal " + std::to_string(signal) + ")");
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
    std::string pending;
    {
      std::lock_guard<std::mutex> lock(statesMutex_);
      pending = pendingText_;
    }
    err_ << "integration-host: warning: the configuration has unsaved changes; they are not "
            "saved and are lost now"
         << (pending.empty() ? "" : ": " + pending) << std::endl;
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

}  // namespace service_detail

using service_detail::Service;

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
