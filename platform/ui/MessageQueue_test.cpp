/*
 * Exercises the queue functions with real threads: ordering, quit requests, wakeups, lifetimes,
 * dispatch and key translation. Since queues belong to threads, each test runs its body through
 * OnFreshThread and sees no leftovers from another test. WakeReadable checks from outside that the
 * wake descriptor agrees with what the queue holds.
 */
#include "platform/ui/MessageQueue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace platform::ui;

// A timeout of 0 makes poll report the present state without waiting.
bool WakeReadable() {
  pollfd watched{QueueWakeDescriptor(), POLLIN, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// Each test runs on a thread of its own, so that it starts with an empty queue.
template <typename Body>
void OnFreshThread(Body body) {
  // The join lets bodies capture locals by reference, and means the thread's queue and windows are
  // gone when this returns.
  std::thread(body).join();
}

TEST(MessageQueue, MessagesComeOutInOrderAndQuitOnlyWhenNothingElseIsLeft) {
  OnFreshThread([] {
    Message message;
    EXPECT_FALSE(PeekQueueMessage(&message, PeekMode::kKeep));
    EXPECT_FALSE(WakeReadable());

    const ThreadId self = CurrentThreadId();
    ASSERT_TRUE(PostThreadQueueMessage(self, kUserMessage, 1, -1));
    // Requested between two posts, so that the checks below show the quit waiting behind the
    // second message too.
    PostQuit(7);
    ASSERT_TRUE(PostThreadQueueMessage(self, kUserMessage + 1, 2, -2));
    EXPECT_TRUE(WakeReadable());

    // Peeking without removing leaves the message where it is.
    ASSERT_TRUE(PeekQueueMessage(&message, PeekMode::kKeep));
    EXPECT_EQ(message.message, kUserMessage);
    ASSERT_EQ(GetQueueMessage(&message), 1);
    EXPECT_EQ(message.message, kUserMessage);
    EXPECT_EQ(message.wParam, 1U);
    EXPECT_EQ(message.lParam, -1);
    ASSERT_TRUE(PeekQueueMessage(&message, PeekMode::kRemove));
    EXPECT_EQ(message.message, kUserMessage + 1);
    EXPECT_EQ(message.lParam, -2);

    // Only the quit flag is pending now, and it alone must keep the descriptor readable.
    EXPECT_TRUE(WakeReadable());
    ASSERT_EQ(GetQueueMessage(&message), 0);
    EXPECT_EQ(message.message, kQuitMessage);
    EXPECT_EQ(message.wParam, 7U);
    EXPECT_FALSE(PeekQueueMessage(&message, PeekMode::kKeep));
    EXPECT_FALSE(WakeReadable());
    EXPECT_EQ(GetQueueMessage(nullptr), -1);
  });
}

TEST(MessageQueue, AnotherThreadsPostWakesABlockedGet) {
  OnFreshThread([] {
    const ThreadId self = CurrentThreadId();
    std::thread poster([self] {
      // The delay gives the other thread time to block in GetQueueMessage; the expectations hold
      // in either order.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(PostThreadQueueMessage(self, kCloseMessage, 0, 0));
    });
    Message message;
    EXPECT_EQ(GetQueueMessage(&message), 1);
    EXPECT_EQ(message.message, kCloseMessage);
    EXPECT_EQ(message.window, 0U);
    poster.join();
  });
}

TEST(MessageQueue, PostingToAnEndedThreadOrADestroyedWindowFails) {
  // Both identifiers are carried out of the thread, to be used once their owner has ended.
  ThreadId ended = 0;
  WindowHandle window = 0;
  OnFreshThread([&] {
    ended = CurrentThreadId();
    window = CreateMessageWindow([](const Message&) { return std::intptr_t{0}; });
  });
  EXPECT_NE(ended, 0U);
  EXPECT_NE(ended, CurrentThreadId());
  EXPECT_FALSE(PostThreadQueueMessage(ended, kUserMessage, 0, 0));
  EXPECT_FALSE(PostWindowMessage(window, kUserMessage, 0, 0));
  EXPECT_FALSE(DestroyMessageWindow(window));
  EXPECT_EQ(CreateMessageWindow(nullptr), 0U);
}

TEST(MessageQueue, DispatchReachesTheWindowsProcedureOnItsThread) {
  OnFreshThread([] {
    std::vector<std::uint32_t> seen;
    const WindowHandle window = CreateMessageWindow([&seen](const Message& message) {
      seen.push_back(message.message);
      return static_cast<std::intptr_t>(message.wParam * 2);
    });
    ASSERT_NE(window, 0U);
    // Joined first, so the message is already queued when it is fetched. The procedure doubles
    // wParam, hence 21 gives 42 below.
    std::thread([window] { EXPECT_TRUE(PostWindowMessage(window, kUserMessage, 21, 0)); }).join();
    Message message;
    ASSERT_EQ(GetQueueMessage(&message), 1);
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(DispatchQueueMessage(message), 42);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{kUserMessage});

    // Thread messages and messages for a window that is gone go nowhere.
    EXPECT_EQ(DispatchQueueMessage(Message{0, kUserMessage, 1, 0}), 0);
    // `message` still carries the old handle, so dispatching it again must find no window, and
    // `seen` keeps its one entry.
    ASSERT_TRUE(DestroyMessageWindow(window));
    EXPECT_EQ(DispatchQueueMessage(message), 0);
    EXPECT_EQ(seen.size(), 1U);
  });
}

TEST(MessageQueue, TranslatePostsACharacterForPrintableKeys) {
  OnFreshThread([] {
    // Window 5 need not exist: translating and peeking copy the handle without looking it up.
    struct Case {
      Message message;
      bool translated;
    };
    // The space is 0x20, the lowest value accepted, and 0x7F lies just past the highest, 0x7E. The
    // last two cases have a printable wParam but the wrong message.
    for (const Case& c :
         {Case{{5, kKeyDownMessage, 'a', 9}, true}, Case{{5, kKeyDownMessage, ' ', 0}, true},
          Case{{5, kKeyDownMessage, 0x1B, 0}, false},  // escape
          Case{{5, kKeyDownMessage, 0x7F, 0}, false}, Case{{5, kCharMessage, 'a', 0}, false},
          Case{{5, kUserMessage, 'a', 0}, false}}) {
      EXPECT_EQ(TranslateQueueMessage(c.message), c.translated) << c.message.wParam;
      Message posted;
      // A false result shows that nothing was posted; removing what was posted leaves the queue
      // empty for the next case.
      ASSERT_EQ(PeekQueueMessage(&posted, PeekMode::kRemove), c.translated);
      if (c.translated) {
        EXPECT_EQ(posted.window, 5U);
        EXPECT_EQ(posted.message, kCharMessage);
        EXPECT_EQ(posted.wParam, c.message.wParam);
        EXPECT_EQ(posted.lParam, c.message.lParam);
      }
    }
  });
}

}  // namespace
