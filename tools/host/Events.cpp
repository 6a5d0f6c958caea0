/*
 * Hands server-sent events from publishers to waiting subscribers through one queue per
 * subscriber, all guarded by a single mutex. Publish appends and wakes the waiters, and Wait
 * drains its own queue. A subscription flagged as dropped keeps its place until Unsubscribe
 * removes it.
 */
#include "tools/host/Events.h"

#include <algorithm>

namespace host {

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || subscribers_.size() >= kMaxSubscribers) return nullptr;
  subscribers_.push_back(std::make_shared<Subscription>());
  return subscribers_.back();
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                     subscribers_.end());
}

void EventHub::Publish(const std::string& type, const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids advance even with nobody subscribed. The data goes in as a single field, so it must hold
  // no line break.
  const std::string event =
      "id: " + std::to_string(nextId_++) + "\nevent: " + type + "\ndata: " + data + "\n\n";
  for (const std::shared_ptr<Subscription>& subscriber : subscribers_) {
    if (subscriber->pending.size() >= kMaxPending) {
      subscriber->dropped = true;
      continue;
    }
    subscriber->pending.push_back(event);
  }
  changed_.notify_all();
}

bool EventHub::Wait(const std::shared_ptr<Subscription>& subscription,
                    std::chrono::milliseconds timeout, std::vector<std::string>* events) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] {
    return closed_ || subscription->dropped || !subscription->pending.empty();
  });
  // Queued events are handed over even when the result is false; a plain timeout gives true with
  // an empty list.
  events->assign(subscription->pending.begin(), subscription->pending.end());
  subscription->pending.clear();
  return !closed_ && !subscription->dropped;
}

void EventHub::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace host
