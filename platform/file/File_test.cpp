#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::file::ReplaceStep;

class Files : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return host_.Root() + "/" + name; }
  std::string Read(const std::string& name) const {
    std::string bytes;
    EXPECT_TRUE(platform::file::ReadBytes(Path(name), &bytes));
    return bytes;
  }
  void TearDown() override { platform::file::SetReplaceFaultHookForTesting(nullptr); }
  testing_support::TestHost host_;
};

TEST_F(Files, TextLinesEndAtLfOrCrLf) {
  host_.WriteFile("lines.txt", "one\r\ntwo\nthree\r\n\nlast");
  std::vector<std::string> lines;
  ASSERT_TRUE(platform::file::ReadTextLines(Path("lines.txt"), &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
  host_.WriteFile("empty.txt", "");
  ASSERT_TRUE(platform::file::ReadTextLines(Path("empty.txt"), &lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(platform::file::ReadTextLines(Path("missing.txt"), &lines));
  EXPECT_FALSE(platform::file::Exists(Path("missing.txt")));
  EXPECT_TRUE(platform::file::Exists(Path("empty.txt")));
}

TEST_F(Files, TextModeWritesEveryLineFeedAsCrLf) {
  EXPECT_EQ(platform::file::ToTextMode("a\nb\r\n\n"), "a\r\nb\r\r\n\r\n");
  ASSERT_TRUE(platform::file::ReplaceTextAtomically(Path("out.xml"), "<Devices>\n</Devices>"));
  EXPECT_EQ(Read("out.xml"), "<Devices>\r\n</Devices>");
}

TEST_F(Files, FailedReplacementLeavesTheOldFileAndNoTemporary) {
  host_.WriteFile("config.xml", "old");
  for (ReplaceStep failing : {ReplaceStep::kCreateTemporary, ReplaceStep::kWrite,
                              ReplaceStep::kSyncFile, ReplaceStep::kRename}) {
    platform::file::SetReplaceFaultHookForTesting(
        [failing](ReplaceStep step) { return step != failing; });
    EXPECT_FALSE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
    EXPECT_EQ(Read("config.xml"), "old");
  }
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(host_.Root())) {
    (void)entry;
    ++entries;
  }
  // bin, Integrations, Registry, Security and config.xml: no temporary left.
  EXPECT_EQ(entries, 5u);
  platform::file::SetReplaceFaultHookForTesting(nullptr);
  EXPECT_TRUE(platform::file::ReplaceAtomically(Path("config.xml"), "new"));
  EXPECT_EQ(Read("config.xml"), "new");
}

TEST_F(Files, DirectoryListingStampsAndRemoval) {
  namespace file = platform::file;
  host_.WriteFile("listed/a.class", "a");
  host_.WriteFile("listed/sub/b.class", "bb");
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(file::ListDirectory(Path("listed"), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.class", "sub"}));
  names = {"stale"};
  std::string error;
  EXPECT_FALSE(file::ListDirectory(Path("missing"), &names, &error));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(file::ListDirectory(Path("listed/a.class"), &names));

  const file::FileStamp regular = file::StampOf(Path("listed/a.class"));
  EXPECT_TRUE(regular.exists && regular.regular && !regular.directory && !regular.missing);
  EXPECT_EQ(regular.size, 1);
  EXPECT_GT(regular.modified, 0);
  EXPECT_TRUE(file::StampOf(Path("listed/sub")).directory);
  // Rewriting a file in place changes its stamp.
  host_.WriteFile("listed/a.class", "abc");
  EXPECT_FALSE(file::StampOf(Path("listed/a.class")) == regular);
  const file::FileStamp missing = file::StampOf(Path("missing"));
  EXPECT_TRUE(!missing.exists && missing.missing);
  // Something below a file is not missing: it cannot be examined.
  EXPECT_FALSE(file::StampOf(Path("listed/a.class/x")).exists);

  EXPECT_TRUE(file::RemoveFile(Path("listed/a.class")));
  EXPECT_FALSE(file::Exists(Path("listed/a.class")));
  EXPECT_TRUE(file::RemoveFile(Path("listed/a.class")));
  EXPECT_FALSE(file::RemoveFile(Path("listed/sub")));
}

TEST(Paths, CutJoinAndHostExecutable) {
  EXPECT_EQ(platform::path::CutAfterLastSeparator("/a/b/host"), "/a/b/");
  EXPECT_EQ(platform::path::CutAfterLastSeparator("host"), "host");
  EXPECT_EQ(platform::path::Join("/a/b", "c.xml"), "/a/b/c.xml");
  EXPECT_EQ(platform::path::Join("/a/b/", "c.xml"), "/a/b/c.xml");
  EXPECT_EQ(platform::path::ExecutableFileName("UpdateIntegrationGUIDs"), "UpdateIntegrationGUIDs");

  const std::string real = platform::path::HostExecutablePath();
  EXPECT_FALSE(real.empty());
  EXPECT_EQ(real.front(), '/');
  platform::path::SetHostExecutablePath("/opt/app/bin/host");
  EXPECT_EQ(platform::path::HostExecutablePath(), "/opt/app/bin/host");
  platform::path::SetHostExecutablePath({});
  EXPECT_EQ(platform::path::HostExecutablePath(), real);
}

}  // namespace
