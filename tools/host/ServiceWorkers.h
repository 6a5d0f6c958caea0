#pragma once

// The threads that serve the service's connections: started as they are
// needed, up to a bound, and kept for the next connection, instead of a
// thread made and ended for each one.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class ServiceWorkers final {
 public:
  explicit ServiceWorkers(std::size_t maxWorkers) : max_(maxWorkers) {}
  ~ServiceWorkers() { Stop(); }
  ServiceWorkers(const ServiceWorkers&) = delete;
  ServiceWorkers& operator=(const ServiceWorkers&) = delete;

  // Runs `work` on an idle worker, or on a new one while there are fewer
  // than the bound. False, with `work` not run, when every worker is busy.
  bool Submit(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (idle_ == 0) {
      if (workers_.size() >= max_) return false;
      workers_.emplace_back([this] { Work(); });
      ++idle_;
    }
    --idle_;
    queue_.push_back(std::move(work));
    ready_.notify_one();
    return true;
  }

  // Ends the workers once their work is done and waits for them.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    workers_.clear();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
      ++idle_;
    }
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  // Workers that neither run work nor have work waiting for them.
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace host
