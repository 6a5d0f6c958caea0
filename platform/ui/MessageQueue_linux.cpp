/*
 * Keeps one mutex-guarded queue per thread and a process-wide registry that maps thread and window
 * identifiers to queues and procedures. A thread's first call to Current() creates and registers
 * its queue. Posts to a thread or window find the target through the registry and append to its
 * queue, while the owner peeks or blocks to take messages out. Every change to a queue ends in
 * ChangedLocked, which keeps an eventfd and a condition variable in step with the contents. The
 * registry lock is released before a message is queued or a procedure is called.
 */
#include "platform/ui/MessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::ui {
namespace {

// One thread's queue. The wake descriptor is an eventfd whose counter is
// non-zero exactly while something is pending, so it polls readable then.
class Queue final {
 public:
  // Non-blocking, so that a read or write in ChangedLocked returns at once instead of stalling
  // with mutex_ held.
  Queue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without its descriptor the queue could not take part in waits; a
    // process that cannot create one more descriptor here cannot go on.
    if (wake_ < 0) std::abort();
  }
  ~Queue() { ::close(wake_); }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  int WakeDescriptor() const { return wake_; }

  void Post(const Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    ChangedLocked();
  }

  void RequestQuit(int exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    quitPending_ = true;
    quitCode_ = exitCode;
    ChangedLocked();
  }

  bool Peek(Message* message, bool remove) {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeLocked(message, remove);
  }

  // Blocks until something is pending. Returns whether it was a quit request.
  bool Get(Message* message) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers messages posted before the wait began as well as spurious wakeups.
    ready_.wait(lock, [this] { return !messages_.empty() || quitPending_; });
    TakeLocked(message, true);
    // The test is on the identifier, so a kQuitMessage posted as an ordinary message also counts
    // as a quit.
    return message->message == kQuitMessage;
  }

 private:
  // Call with mutex_ held. The quit flag is looked at only when the deque is empty, and its
  // message is made up on the spot: exit code 7 arrives as wParam 7.
  bool TakeLocked(Message* message, bool remove) {
    if (!messages_.empty()) {
      *message = messages_.front();
      if (remove) messages_.pop_front();
    } else if (quitPending_) {
      *message = Message{0, kQuitMessage, static_cast<std::uintptr_t>(quitCode_), 0};
      if (remove) quitPending_ = false;
    } else {
      return false;
    }
    // A peek that keeps the message changes nothing, so there is nothing to signal.
    if (remove) ChangedLocked();
    return true;
  }

  // Keeps the wake descriptor and the waiting Get in step with the contents.
  void ChangedLocked() {
    // signalled_ records whether the eventfd counter is non-zero, so it is written once per busy
    // period. Posting A and B writes 1 once; taking A leaves it, and taking B reads it back to 0.
    const bool pending = !messages_.empty() || quitPending_;
    if (pending && !signalled_) {
      const std::uint64_t one = 1;
      signalled_ = ::write(wake_, &one, sizeof one) == sizeof one;
    } else if (!pending && signalled_) {
      std::uint64_t count = 0;
      signalled_ = ::read(wake_, &count, sizeof count) != sizeof count;
    }
    // One notification is enough, because only the owning thread ever waits in Get.
    if (pending) ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> messages_;
  bool quitPending_ = false;
  int quitCode_ = 0;
  int wake_;
  bool signalled_ = false;
};

// The procedure is shared so that a dispatch in progress keeps it alive even if it destroys its
// own window.
struct Window {
  ThreadId owner;
  std::shared_ptr<const WindowProcedure> procedure;
};

// The queues of all live threads and all windows. Never destroyed, so that
// threads ending during static destruction still find it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
  std::unordered_map<WindowHandle, Window> windows;
  // Starts at 1 because 0 means no window; it only counts up, so a stale handle does not come to
  // name a newer window.
  WindowHandle nextWindow = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<ThreadId> nextThreadId{1};

// The calling thread's queue, registered while the thread lives.
class ThreadQueue final {
 public:
  ThreadQueue() : id_(nextThreadId.fetch_add(1)), queue_(std::make_shared<Queue>()) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues.emplace(id_, queue_);
  }
  // Queue and windows leave the registry under one lock, so lookups see both or neither. A poster
  // that already holds the shared_ptr can still post, but nobody will read that message.
  ~ThreadQueue() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues.erase(id_);
    std::erase_if(registry.windows,
                  [this](const auto& entry) { return entry.second.owner == id_; });
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  ThreadId Id() const { return id_; }
  Queue& Get() { return *queue_; }

 private:
  ThreadId id_;
  std::shared_ptr<Queue> queue_;
};

ThreadQueue& Current() {
  // Built on the first call in each thread and destroyed when that thread ends, which is what
  // registers and unregisters the queue.
  thread_local ThreadQueue queue;
  return queue;
}

std::shared_ptr<Queue> QueueOf(ThreadId thread) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto found = registry.queues.find(thread);
  return found == registry.queues.end() ? nullptr : found->second;
}

}  // namespace

ThreadId CurrentThreadId() { return Current().Id(); }

WindowHandle CreateMessageWindow(WindowProcedure procedure) {
  if (!procedure) return 0;
  // Must come before the lock: a thread's first call registers its queue under the same
  // non-recursive mutex and would deadlock.
  const ThreadId owner = CurrentThreadId();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const WindowHandle window = registry.nextWindow++;
  registry.windows.emplace(
      window, Window{owner, std::make_shared<const WindowProcedure>(std::move(procedure))});
  return window;
}

bool DestroyMessageWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.windows.erase(window) == 1;
}

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  // Holding a reference lets the post happen after the registry lock is released, even if the
  // owning thread ends in between.
  std::shared_ptr<Queue> queue;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.windows.find(window);
    if (found == registry.windows.end()) return false;
    const auto owner = registry.queues.find(found->second.owner);
    if (owner == registry.queues.end()) return false;
    queue = owner->second;
  }
  queue->Post(Message{window, message, wParam, lParam});
  return true;
}

bool PostThreadQueueMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  const std::shared_ptr<Queue> queue = QueueOf(thread);
  if (!queue) return false;
  queue->Post(Message{0, message, wParam, lParam});
  return true;
}

void PostQuit(int exitCode) { Current().Get().RequestQuit(exitCode); }

bool PeekQueueMessage(Message* message, PeekMode mode) {
  // A local copy allows a null `message`: the call then only reports whether something is pending,
  // and with kRemove discards it.
  Message taken;
  if (!Current().Get().Peek(&taken, mode == PeekMode::kRemove)) return false;
  if (message != nullptr) *message = taken;
  return true;
}

int GetQueueMessage(Message* message) {
  if (message == nullptr) return -1;
  return Current().Get().Get(message) ? 0 : 1;
}

bool TranslateQueueMessage(const Message& message) {
  if (message.message != kKeyDownMessage || message.wParam < 0x20 || message.wParam > 0x7E) {
    return false;
  }
  // The character joins the end of the queue, behind messages already waiting. A key-down with
  // wParam 0x41 yields a kCharMessage with 0x41, while 0x1B is below the range and posts nothing.
  Current().Get().Post(Message{message.window, kCharMessage, message.wParam, message.lParam});
  return true;
}

std::intptr_t DispatchQueueMessage(const Message& message) {
  if (message.window == 0) return 0;
  std::shared_ptr<const WindowProcedure> procedure;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.windows.find(message.window);
    if (found == registry.windows.end()) return 0;
    procedure = found->second.procedure;
  }
  // Called without the lock: a procedure may post, create or destroy windows.
  return (*procedure)(message);
}

int QueueWakeDescriptor() { return Current().Get().WakeDescriptor(); }

}  // namespace platform::ui
