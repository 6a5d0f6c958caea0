// The real thread message queue and message-only windows.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ui/MessageQueue.h"

namespace {

using namespace platform::ui;

// Both messages are posted before any is read, so the order seen is the queue's own. The keeping
// peek and the removing peek must return the same message, and the last peek shows that nothing is
// left over.
TEST(WindowsMessageQueue, ThreadMessagesComeOutInOrderAndPeekingKeepsThem) {
  const ThreadId self = CurrentThreadId();
  EXPECT_NE(self, 0u);
  ASSERT_TRUE(PostThreadQueueMessage(self, kUserMessage + 1, 1, -1));
  ASSERT_TRUE(PostThreadQueueMessage(self, kUserMessage + 2, 2, -2));
  Message m;
  ASSERT_TRUE(PeekQueueMessage(&m, PeekMode::kKeep));
  EXPECT_EQ(m.message, kUserMessage + 1);
  ASSERT_TRUE(PeekQueueMessage(&m, PeekMode::kRemove));
  EXPECT_EQ(m.message, kUserMessage + 1);
  EXPECT_EQ(m.lParam, -1);
  ASSERT_EQ(GetQueueMessage(&m), 1);
  EXPECT_EQ(m.message, kUserMessage + 2);
  EXPECT_EQ(m.window, 0u);
  EXPECT_EQ(DispatchQueueMessage(m), 0) << "a thread message goes nowhere";
  EXPECT_FALSE(PeekQueueMessage(&m, PeekMode::kRemove));
  EXPECT_EQ(GetQueueMessage(nullptr), -1);
}

TEST(WindowsMessageQueue, WindowMessagesReachTheirProcedureFromAnyThread) {
  std::vector<std::uintptr_t> seen;
  const WindowHandle window = CreateMessageWindow([&](const Message& m) -> std::intptr_t {
    // The system also sends the procedure messages of its own, for instance while the window is
    // destroyed, so only kUserMessage is recorded.
    if (m.message == kUserMessage) seen.push_back(m.wParam);
    return m.message == kUserMessage ? 40 + static_cast<std::intptr_t>(m.wParam) : 0;
  });
  ASSERT_NE(window, 0u);
  EXPECT_EQ(CreateMessageWindow(nullptr), 0u);
  // Joined before the fetch, so the message is already queued; its wParam of 2 makes the dispatch
  // return 40 + 2 = 42.
  std::thread([window] { EXPECT_TRUE(PostWindowMessage(window, kUserMessage, 2, 0)); }).join();
  Message m;
  ASSERT_EQ(GetQueueMessage(&m), 1);
  EXPECT_EQ(m.window, window);
  EXPECT_EQ(DispatchQueueMessage(m), 42);
  EXPECT_EQ(seen, std::vector<std::uintptr_t>{2});
  EXPECT_TRUE(DestroyMessageWindow(window));
  EXPECT_FALSE(DestroyMessageWindow(window));
  EXPECT_FALSE(PostWindowMessage(window, kUserMessage, 3, 0));
}

// Fetching the quit message also clears the request, so it does not end a later loop on this
// thread.
TEST(WindowsMessageQueue, QuitEndsTheLoopWithItsExitCode) {
  PostQuit(5);
  Message m;
  EXPECT_EQ(GetQueueMessage(&m), 0);
  EXPECT_EQ(m.message, kQuitMessage);
  EXPECT_EQ(m.wParam, 5u);
}

TEST(WindowsMessageQueue, AnotherThreadPostsIntoThisOne) {
  // Asking for the identifier first also creates this thread's queue, without which the other
  // thread's post could fail.
  const ThreadId self = CurrentThreadId();
  std::thread([self] { EXPECT_TRUE(PostThreadQueueMessage(self, kUserMessage, 9, 0)); }).join();
  Message m;
  ASSERT_EQ(GetQueueMessage(&m), 1);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(PostThreadQueueMessage(0, kUserMessage, 0, 0));
  ThreadId ended = 0;
  // After the join the identifier belongs to a thread that has ended.
  std::thread([&ended] { ended = CurrentThreadId(); }).join();
  EXPECT_FALSE(PostThreadQueueMessage(ended, kUserMessage, 0, 0)) << "its queue went with it";
}

}  // namespace
