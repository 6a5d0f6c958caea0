#include "integration/ComponentCallWatch.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/debug/DebugOutput.h"
#include "platform/ui/MessageBox.h"

namespace integration::component_call_detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultReportSeconds = 30.0;

// The report time now; zero when reports are off.
Clock::duration ReportTime() {
  double seconds = kDefaultReportSeconds;
  if (const char* text = std::getenv("INTEGRATIONS_CALL_REPORT_SECONDS"); text && *text) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end != text && *end == '\0' && parsed >= 0 && parsed < 1e9) seconds = parsed;
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Watched {
  const char* method;
  std::string device;
  Clock::time_point deadline;
  double seconds;
};

// The calls under way and the thread that watches them. Never destroyed, so
// that a call still running while the process exits finds it.
class Watcher final {
 public:
  unsigned long long Add(const char* method, std::string device) {
    const Clock::duration limit = ReportTime();
    if (limit == Clock::duration::zero()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    const unsigned long long id = ++next_;
    const Clock::time_point deadline = Clock::now() + limit;
    calls_.emplace(id, Watched{method, std::move(device), deadline,
                               std::chrono::duration<double>(limit).count()});
    // The watcher is woken only when it would sleep past the new deadline;
    // a call that ends before then costs it nothing.
    if (deadline < waitingUntil_) wake_.notify_one();
    return id;
  }

  void Remove(unsigned long long id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.erase(id);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      Clock::time_point earliest = Clock::time_point::max();
      for (const auto& [id, call] : calls_) earliest = std::min(earliest, call.deadline);
      waitingUntil_ = earliest;
      if (earliest == Clock::time_point::max()) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, earliest) != std::cv_status::timeout &&
          Clock::now() < earliest) {
        continue;
      }
      std::vector<Watched> due;
      const Clock::time_point now = Clock::now();
      for (auto& [id, call] : calls_) {
        if (call.deadline <= now) {
          due.push_back(call);
          call.deadline = Clock::time_point::max();  // told once
        }
      }
      lock.unlock();
      for (const Watched& call : due) Tell(call);
      lock.lock();
    }
  }

  static void Tell(const Watched& call) {
    const std::string device =
        call.device.empty() ? std::string() : fmt::format(" for device {}", call.device);
    const std::string text = fmt::format(
        "Integration dll call {}(){} has not returned after {:g} s.", call.method, device,
        call.seconds);
    platform::debug::OutputDebugLine(text);
    platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, text);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<unsigned long long, Watched> calls_;
  unsigned long long next_ = 0;
  bool started_ = false;
  // When the watcher wakes next by itself; max while it waits to be woken.
  Clock::time_point waitingUntil_ = Clock::time_point::min();
};

Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

}  // namespace

CallWatch::CallWatch(const char* method, std::string device)
    : id_(TheWatcher().Add(method, std::move(device))) {}

CallWatch::~CallWatch() { TheWatcher().Remove(id_); }

}  // namespace integration::component_call_detail
