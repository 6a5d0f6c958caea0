#include "tools/integration-check/ProbeRunner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"
#include "tools/integration-check/Protocol.h"
#include "tools/integration-check/TemporaryDirectory.h"
#include "tools/integration-check/TreeWatch.h"

namespace integration_check {
namespace {

namespace process = platform::process;
using Clock = std::chrono::steady_clock;

// Beyond the timeout, how long the checker waits for a record before it
// ends the probe itself: the probe's own watchdog ends a stuck call at the
// timeout, unless the component has stopped it.
constexpr auto kSilenceGrace = std::chrono::seconds(5);
// Once the probe has ended, how long the processes it started may still
// hold its output before they count as left behind.
constexpr auto kSettle = std::chrono::milliseconds(500);
// After the group is killed, how long its output may take to close.
constexpr auto kLastDrain = std::chrono::seconds(1);
// How often the wait looks whether the probe has ended.
constexpr auto kLook = std::chrono::milliseconds(50);
// The component's output kept per module; the rest is dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;
// The longest line kept; a line without end costs no more.
constexpr std::size_t kMaxLine = 1 << 20;

// A stream split into lines as it arrives.
class Lines final {
 public:
  explicit Lines(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
  void Feed(std::string_view chunk) {
    for (const char c : chunk) {
      if (c == '\n') {
        End();
      } else if (partial_.size() < kMaxLine) {
        partial_ += c;
      }
    }
  }
  void Finish() {
    if (!partial_.empty()) End();
  }

 private:
  void End() {
    // A text-mode stream (Windows) ends its lines with CR LF.
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    onLine_(partial_);
    partial_.clear();
  }
  std::function<void(const std::string&)> onLine_;
  std::string partial_;
};

bool SameClass(const platform::com::ClassRegistration& a, const platform::com::ClassRegistration& b) {
  return a.clsid == b.clsid && a.progId == b.progId && a.modulePath == b.modulePath;
}

// The system-wide class registry as a probe found it, put back when the
// probe has ended: the classes it added (the module's, the text scanner's)
// are removed and the ones it replaced registered again. Does nothing where
// the probe's registry is a directory of its own.
class RegistryRestore final {
 public:
  explicit RegistryRestore(const std::string& probeRegistry) {
    // The registry ignores the directory a probe is given when it is the
    // system's.
    systemWide_ = platform::environment::Set("INTEGRATIONS_COM_REGISTRY", probeRegistry) &&
                  platform::com::RegistryDirectory() != probeRegistry;
    if (systemWide_) found_ = platform::com::ListClasses();
  }
  RegistryRestore(const RegistryRestore&) = delete;
  RegistryRestore& operator=(const RegistryRestore&) = delete;
  ~RegistryRestore() {
    if (!systemWide_) return;
    const auto holds = [](const std::vector<platform::com::ClassRegistration>& classes,
                          const platform::com::ClassRegistration& wanted) {
      return std::any_of(classes.begin(), classes.end(),
                         [&](const auto& c) { return SameClass(c, wanted); });
    };
    const std::vector<platform::com::ClassRegistration> now = platform::com::ListClasses();
    for (const platform::com::ClassRegistration& added : now) {
      if (!holds(found_, added)) platform::com::UnregisterClassRecord(added.clsid);
    }
    for (const platform::com::ClassRegistration& before : found_) {
      if (!holds(now, before)) platform::com::RegisterClassRecord(before);
    }
  }

 private:
  bool systemWide_ = false;
  std::vector<platform::com::ClassRegistration> found_;
};

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

// The places a component could write to that are not its own: the module's
// directory and what lies in it, the host tree around it when the module is
// installed in a host's integration directory, and the checker's directory
// (the probe's program). The directory above a module elsewhere (a build
// tree, a system directory) is no such place, nor is the system's temporary
// directory: other programs write there all the time.
std::vector<WatchedPlace> PlacesAround(const std::string& module) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path temporary = Canonical(fs::temp_directory_path(ec).string());
  const fs::path directory = fs::path(Canonical(module)).parent_path();
  const fs::path checker = fs::path(Canonical(platform::path::HostExecutablePath())).parent_path();
  std::vector<WatchedPlace> places;
  const auto watch = [&](const fs::path& place, int depth) {
    if (place.empty() || (!temporary.empty() && place == temporary)) return;
    places.push_back({place.string(), place == place.root_path() ? 1 : depth});
  };
  watch(directory, 3);
  if (platform::text::EqualsIgnoreCase(directory.filename().string(), "Integrations") &&
      directory.parent_path() != directory) {
    watch(directory.parent_path(), 2);
  }
  watch(checker, 1);
  return places;
}

// Reads what one of the pipes holds; false at its end.
bool ReadOnce(const process::Handle& pipe, Lines& lines) {
  char buffer[process::kPipeChunkSize];
  const std::ptrdiff_t n = process::ReadPipe(pipe, buffer, sizeof buffer);
  if (n <= 0) return false;
  lines.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

class Watch final {
 public:
  Watch(const ProbeRequest& request, ProbeResult* result)
      : request_(request),
        result_(result),
        records_([this](const std::string& line) {
          std::vector<std::string> fields;
          // The channel is the probe's alone; a line that is no record is
          // dropped.
          if (ParseRecordLine(line, &fields)) result_->records.push_back(std::move(fields));
        }),
        output_([this](const std::string& line) {
          if (result_->output.size() >= kMaxOutput) return;
          result_->output.append(line.substr(0, kMaxOutput - result_->output.size()));
          result_->output += '\n';
        }) {}

  void Run(const std::string& registry, const std::string& work) {
    process::Handle recordsWrite, outputWrite;
    if (!process::CreatePipe(process::ParentEnd::kRead, &recordsRead_, &recordsWrite) ||
        !process::CreatePipe(process::ParentEnd::kRead, &outputRead_, &outputWrite)) {
      result_->failure = "cannot make the probe's pipes";
      return;
    }
    process::StartInfo info;
    info.applicationName = platform::path::HostExecutablePath();
    info.arguments = {"--probe",        request_.module,
                      "--registry",     registry,
                      "--work",         work,
                      "--text-scanner", request_.textScanner,
                      "--timeout",      std::to_string(request_.timeoutSeconds)};
    info.arguments.insert(info.arguments.end(), request_.arguments.begin(),
                          request_.arguments.end());
    info.showWindow = false;
    info.standardOutput = &recordsWrite;
    info.standardError = &outputWrite;
    int error = 0;
    if (!group_.Start(info, &child_, &error)) {
      result_->failure = "cannot start the probe process (system error " + std::to_string(error) + ")";
      return;
    }
    recordsWrite.Close();
    outputWrite.Close();
    result_->started = true;

    const auto silence = std::chrono::seconds(request_.timeoutSeconds) + kSilenceGrace;
    Clock::time_point lastRecord = Clock::now();
    std::optional<Clock::time_point> endedAt;
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (!endedAt && child_.HasEnded()) endedAt = now;
      if (!recordsRead_.IsValid() && !outputRead_.IsValid()) break;
      const Clock::time_point deadline = endedAt ? *endedAt + kSettle : lastRecord + silence;
      if (now >= deadline) break;
      if (Drain(std::min(deadline, now + kLook)) == &recordsRead_) lastRecord = Clock::now();
    }
    if (!endedAt && !child_.HasEnded()) {
      // The probe closed its pipes, or sent no record for too long: it gets
      // what is left of the bound, then it is ended.
      child_.WaitUntil(lastRecord + silence, false, nullptr);
      if (!child_.HasEnded()) {
        result_->silenced = true;
        group_.Kill();
        child_.WaitUntil(Clock::now() + std::chrono::seconds(5), false, nullptr);
      }
    }
    if (!result_->silenced) {
      for (const process::GroupMember& member : group_.RunningMembers()) {
        if (member.id != child_.Id()) result_->survivors.push_back(member);
      }
    }
    group_.Kill();
    const Clock::time_point last = Clock::now() + kLastDrain;
    while ((recordsRead_.IsValid() || outputRead_.IsValid()) && Clock::now() < last) Drain(last);
    result_->outputHeld = recordsRead_.IsValid() || outputRead_.IsValid();
    records_.Finish();
    output_.Finish();
    result_->ended = !result_->silenced && child_.HasEnded();
    if (result_->ended && !child_.ExitCode(&result_->exitCode)) result_->exitCode = 0xFFFFFFFF;
  }

 private:
  // Reads from whichever pipe is ready first, until `deadline`; returns that
  // pipe (closed at its end), or null when none was.
  const process::Handle* Drain(Clock::time_point deadline) {
    std::vector<const process::Handle*> open;
    for (const process::Handle* pipe : {&recordsRead_, &outputRead_}) {
      if (pipe->IsValid()) open.push_back(pipe);
    }
    if (open.empty()) return nullptr;
    const int ready = process::WaitForPipes(open, deadline);
    if (ready < 0) return nullptr;
    process::Handle& pipe = *const_cast<process::Handle*>(open[static_cast<std::size_t>(ready)]);
    if (!ReadOnce(pipe, &pipe == &recordsRead_ ? records_ : output_)) pipe.Close();
    return &pipe;
  }

  const ProbeRequest& request_;
  ProbeResult* result_;
  Lines records_;
  Lines output_;
  process::Handle recordsRead_, outputRead_;
  // Declared after the pipes' read ends, so that the group is killed before
  // they close.
  process::ProcessGroup group_;
  process::Process child_;
};

}  // namespace

ProbeResult RunProbeProcess(const ProbeRequest& request) {
  ProbeResult result;
  std::string sandbox;
  if (!MakeTemporaryDirectory(&sandbox)) {
    result.failure = "cannot make a temporary directory";
    return result;
  }
  const std::string registry = platform::path::Join(sandbox, "registry");
  const std::string work = platform::path::Join(sandbox, "work");
  std::error_code ec;
  std::filesystem::create_directory(registry, ec);
  if (!ec) std::filesystem::create_directory(work, ec);
  if (ec) {
    RemoveTemporaryDirectory(sandbox);
    result.failure = "cannot make the probe's folder in " + sandbox;
    return result;
  }
  const std::vector<WatchedPlace> places = PlacesAround(request.module);
  const std::string own = Canonical(sandbox);
  const TreeSnapshot before = TreeSnapshot::Take(places, own);
  {
    RegistryRestore restore(registry);
    Watch(request, &result).Run(registry, work);
  }
  if (result.started) result.changes = TreeSnapshot::Take(places, own).ChangesSince(before);
  RemoveTemporaryDirectory(sandbox);
  return result;
}

}  // namespace integration_check
