#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::ui;

struct Seen {
  std::string text;
  MessageBoxRecord record;
  std::thread::id thread;
};

// Installs a record handler for the test's life and puts the one before back.
class RecordedBoxes {
 public:
  RecordedBoxes()
      : previous_(SetMessageBoxRecordHandler(
            [this](MessageBoxStyle, const std::string& text, const MessageBoxRecord& record) {
              seen.push_back({text, record, std::this_thread::get_id()});
            })) {}
  ~RecordedBoxes() { SetMessageBoxRecordHandler(previous_); }
  std::vector<Seen> seen;

 private:
  MessageBoxRecordHandler previous_;
};

TEST(MessageBox, TheRecordTravelsBesideTheUnchangedText) {
  RecordedBoxes boxes;
  MessageBoxRecord record;
  record.kind = MessageBoxKind::kCallFailed;
  record.hasResultCode = true;
  record.resultCode = static_cast<std::int32_t>(0x80004005u);
  record.method = "RunCommand";
  record.integrationType = "Plate Hotel";
  record.instanceName = "Hotel_1";
  ShowMessageBox(MessageBoxStyle::kAlert, "Integration dll error, RunCommand() ...", record);
  ShowMessageBox(MessageBoxStyle::kPlain, "Please move the arms");
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, "Integration dll error, RunCommand() ...");
  const MessageBoxRecord& got = boxes.seen[0].record;
  EXPECT_EQ(got.kind, MessageBoxKind::kCallFailed);
  EXPECT_TRUE(got.hasResultCode);
  EXPECT_EQ(static_cast<std::uint32_t>(got.resultCode), 0x80004005u);
  EXPECT_EQ(got.method, "RunCommand");
  EXPECT_EQ(got.integrationType, "Plate Hotel");
  EXPECT_EQ(got.instanceName, "Hotel_1");
  // A box shown without a record carries an empty one.
  EXPECT_EQ(boxes.seen[1].record.kind, MessageBoxKind::kNone);
  EXPECT_FALSE(boxes.seen[1].record.hasResultCode);
  EXPECT_TRUE(boxes.seen[1].record.method.empty());
}

// Handlers that take the text alone keep working beside record handlers, in
// both directions of the chain a host builds when it wraps the one before.
TEST(MessageBox, TextOnlyAndRecordHandlersChainEitherWay) {
  RecordedBoxes boxes;
  std::vector<std::string> texts;
  const MessageBoxHandler outer = SetMessageBoxHandler(
      [&texts](MessageBoxStyle, const std::string& text) { texts.push_back(text); });
  MessageBoxRecord record;
  record.kind = MessageBoxKind::kDiscovery;
  ShowMessageBox(MessageBoxStyle::kPlain, "Failure reading file, x.", record);
  EXPECT_EQ(texts, std::vector<std::string>{"Failure reading file, x."});
  EXPECT_TRUE(boxes.seen.empty());
  // The record handler that was replaced, handed back in its text-only form,
  // still reaches it (with an empty record).
  outer(MessageBoxStyle::kPlain, "handed on");
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "handed on");
  EXPECT_EQ(boxes.seen[0].record.kind, MessageBoxKind::kNone);
  // The text-only handler, taken back as a record handler, gets the text.
  const MessageBoxRecordHandler textOnly = SetMessageBoxRecordHandler(nullptr);
  ASSERT_TRUE(textOnly);
  textOnly(MessageBoxStyle::kAlert, "again", record);
  EXPECT_EQ(texts.back(), "again");
  SetMessageBoxHandler(outer);
}

// The handler runs on the thread that shows the box, whichever it is.
TEST(MessageBox, TheHandlerRunsOnTheThreadThatShowsTheBox) {
  RecordedBoxes boxes;
  std::thread::id shower;
  std::thread other([&shower] {
    shower = std::this_thread::get_id();
    MessageBoxRecord record;
    record.kind = MessageBoxKind::kCallOverdue;
    ShowMessageBox(MessageBoxStyle::kPlain, "has not returned", record);
  });
  other.join();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].thread, shower);
  EXPECT_NE(boxes.seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(boxes.seen[0].record.kind, MessageBoxKind::kCallOverdue);
}

}  // namespace
