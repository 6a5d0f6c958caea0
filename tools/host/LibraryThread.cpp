/*
 * Runs work from many callers one item at a time on a single worker thread. Call queues a shared
 * item, signals wake_ and sleeps on finished_ until that item is marked done. The mutex guards the
 * queue, the current item and the stop flags, while the work itself runs outside it. Stop discards
 * what still waits and queues one last item, after which the worker leaves its loop.
 */
#include "tools/host/LibraryThread.h"

#include "platform/com/Apartment.h"

namespace host {

LibraryThread::~LibraryThread() {
  if (thread_.joinable()) thread_.detach();
}

void LibraryThread::Start() { thread_ = std::thread([this] { Loop(); }); }

LibraryThread::Result LibraryThread::Call(const std::string& call, const std::string& device,
                                          std::function<void()> work) {
  auto item = std::make_shared<Item>();
  item->call = call;
  item->device = device;
  item->work = std::move(work);
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return Result::kStopped;
  // The running item has already left the queue: with maxQueued_ 2, one item running and two
  // waiting, a fourth caller gets kBusy.
  if (queue_.size() >= maxQueued_) return Result::kBusy;
  queue_.push_back(item);
  wake_.notify_one();
  finished_.wait(lock, [&] { return item->done; });
  // Stop marks discarded items done without ran, which is how a woken caller tells the two
  // outcomes apart.
  return item->ran ? Result::kDone : Result::kStopped;
}

std::optional<LibraryThread::Running> LibraryThread::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!current_) return std::nullopt;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - since_;
  return Running{current_->call, current_->device, elapsed.count()};
}

std::size_t LibraryThread::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void LibraryThread::Loop() {
  // Every library call runs here, so this thread is the host's apartment for
  // the components (a single-threaded one, as their custom interfaces need).
  platform::com::ApartmentScope apartment;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queue_.empty() || ended_; });
    // An empty queue here means ended_ is set, and Stop queues its last item before setting it
    // under the same lock, so that item has run by now.
    if (queue_.empty()) return;
    current_ = queue_.front();
    queue_.pop_front();
    since_ = std::chrono::steady_clock::now();
    lock.unlock();
    current_->work();
    lock.lock();
    current_->ran = true;
    current_->done = true;
    current_.reset();
    finished_.notify_all();
  }
}

bool LibraryThread::Stop(std::function<void()> last, std::chrono::milliseconds patience) {
  auto item = std::make_shared<Item>();
  item->call = "stop";
  item->work = std::move(last);
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  // Queued callers are told the service stops; nothing of theirs runs.
  for (const std::shared_ptr<Item>& waiting : queue_) waiting->done = true;
  queue_.clear();
  finished_.notify_all();
  queue_.push_back(item);
  ended_ = true;
  wake_.notify_one();
  if (!finished_.wait_for(lock, patience, [&] { return item->done; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

}  // namespace host
