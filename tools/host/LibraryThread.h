#pragma once

// The one thread that calls the library: work is queued to it and each
// caller waits for its own item. What it is doing (which call, on which
// device, since when) can be read at any time without waiting for it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace host {

class LibraryThread final {
 public:
  struct Running {
    std::string call;
    std::string device;
    double seconds = 0;
  };

  explicit LibraryThread(std::size_t maxQueued) : maxQueued_(maxQueued) {}
  ~LibraryThread();
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  void Start();

  enum class Result { kDone, kBusy, kStopped };
  // Runs `work` on the library thread and waits for it. kBusy (nothing run)
  // when the queue is full; kStopped (nothing run) once Stop has begun.
  Result Call(const std::string& call, const std::string& device, std::function<void()> work);

  std::optional<Running> Current() const;
  std::size_t Queued() const;

  // Refuses new work, lets the running item finish, runs `last` on the
  // thread and waits up to `patience` for it all. False when the thread is
  // still in a call then (the caller ends the process without it).
  bool Stop(std::function<void()> last, std::chrono::milliseconds patience);

 private:
  struct Item {
    std::string call;
    std::string device;
    std::function<void()> work;
    bool done = false;
    bool ran = false;
  };

  void Loop();

  const std::size_t maxQueued_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Item>> queue_;
  std::shared_ptr<Item> current_;
  std::chrono::steady_clock::time_point since_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace host
