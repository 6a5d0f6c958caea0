#pragma once

// The service's event stream: every subscriber gets each event published
// after it subscribed, in order. A subscriber that falls too far behind is
// dropped rather than let the queue grow without bound.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class EventHub final {
 public:
  struct Subscription {
    std::deque<std::string> pending;  // formatted server-sent events
    bool dropped = false;
  };

  // Null when there are already as many subscribers as allowed.
  std::shared_ptr<Subscription> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscription>& subscription);

  // Publishes an event of `type` whose data is the JSON `data`.
  void Publish(const std::string& type, const std::string& data);

  // Waits up to `timeout` for events; moves them to `*events`. False when the
  // subscription was dropped or the hub closed.
  bool Wait(const std::shared_ptr<Subscription>& subscription, std::chrono::milliseconds timeout,
            std::vector<std::string>* events);

  void Close();

 private:
  static constexpr std::size_t kMaxSubscribers = 16;
  static constexpr std::size_t kMaxPending = 1000;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Subscription>> subscribers_;
  std::uint64_t nextId_ = 1;
  bool closed_ = false;
};

}  // namespace host
