#include "integration/ComponentCallWatch.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/DebugOutput.h"
#include "platform/environment/Environment.h"
#include "platform/ui/MessageBox.h"

namespace integration::component_call_detail {

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDefaultReportSeconds = 30.0;

// The report time now in seconds; zero when reports are off.
double ReportSeconds() {
  double seconds = kDefaultReportSeconds;
  if (const auto value = platform::environment::Find("INTEGRATIONS_CALL_REPORT_SECONDS");
      value && !value->empty()) {
    const char* text = value->c_str();
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end != text && *end == '\0' && parsed >= 0 && parsed < 1e9) seconds = parsed;
  }
  return seconds;
}

// What the watcher tells about one call, copied while the call is known to
// be running.
struct Overdue {
  const char* method;
  std::string device;
  double seconds;
};

void Tell(const Overdue& call) {
  const std::string device =
      call.device.empty() ? std::string() : fmt::format(" for device {}", call.device);
  const std::string text = fmt::format("Integration dll call {}(){} has not returned after {:g} s.",
                                       call.method, device, call.seconds);
  platform::debug::OutputDebugLine(text);
  platform::ui::MessageBoxRecord record;
  record.kind = platform::ui::MessageBoxKind::kCallOverdue;
  record.method = call.method;
  record.instanceName = call.device;
  platform::ui::ShowMessageBox(platform::ui::MessageBoxStyle::kPlain, text, record);
}

}  // namespace

// The calls under way, as a list through the watches themselves (which live
// on the calling threads' stacks), and the thread that watches them. Never
// destroyed, so that a call still running while the process exits finds it.
class Watcher final {
 public:
  static Watcher& Instance() {
    static Watcher* watcher = new Watcher;
    return *watcher;
  }

  void Add(CallWatch* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      // Without a thread the call runs unwatched; a later call tries again.
      try {
        std::thread([this] { Run(); }).detach();
      } catch (...) {
        return;
      }
      started_ = true;
    }
    call->next_ = first_;
    if (first_ != nullptr) first_->previous_ = call;
    first_ = call;
    call->watched_ = true;
    // The watcher is woken only when it would sleep past the new deadline;
    // a call that ends before then costs it nothing.
    if (call->deadline_ < waitingUntil_) wake_.notify_one();
  }

  void Remove(CallWatch* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (call->previous_ != nullptr) call->previous_->next_ = call->next_;
    if (call->next_ != nullptr) call->next_->previous_ = call->previous_;
    if (first_ == call) first_ = call->next_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      Clock::time_point earliest = Clock::time_point::max();
      for (const CallWatch* call = first_; call != nullptr; call = call->next_) {
        earliest = std::min(earliest, call->deadline_);
      }
      waitingUntil_ = earliest;
      if (earliest == Clock::time_point::max()) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, earliest) != std::cv_status::timeout &&
          Clock::now() < earliest) {
        continue;
      }
      std::vector<Overdue> due;
      const Clock::time_point now = Clock::now();
      for (CallWatch* call = first_; call != nullptr; call = call->next_) {
        if (call->deadline_ <= now) {
          due.push_back(Overdue{call->method_, std::string(call->device_), call->seconds_});
          call->deadline_ = Clock::time_point::max();  // told once
        }
      }
      lock.unlock();
      for (const Overdue& call : due) Tell(call);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  CallWatch* first_ = nullptr;
  bool started_ = false;
  // When the watcher wakes next by itself; max while it waits to be woken,
  // min before it has looked at all.
  Clock::time_point waitingUntil_ = Clock::time_point::min();
};

CallWatch::CallWatch(const char* method, std::string_view device)
    : method_(method), device_(device) {
  seconds_ = ReportSeconds();
  if (seconds_ <= 0) return;
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds_));
  Watcher::Instance().Add(this);
}

CallWatch::~CallWatch() {
  if (watched_) Watcher::Instance().Remove(this);
}

}  // namespace integration::component_call_detail
