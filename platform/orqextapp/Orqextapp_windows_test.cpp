// The enhanced-security library as a Windows DLL: settings, the hash-chained
// audit trail in SQLite with SHA-256 from BCrypt, and the detached start.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/orqextapp/Sha256.h"

namespace {

namespace fs = std::filesystem;

std::string Hex(const platform::orqextapp::Sha256::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

TEST(WindowsSha256, KnownDigestsFromTheSystem) {
  struct Case {
    std::string input;
    const char* digest;
  };
  for (const Case& c :
       {Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Case{std::string(1000000, 'a'),
             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
    platform::orqextapp::Sha256 hash;
    // Fed in two parts: a digest does not depend on how the input is cut.
    const std::size_t half = c.input.size() / 2;
    ASSERT_TRUE(hash.Update(c.input.data(), half));
    ASSERT_TRUE(hash.Update(c.input.data() + half, c.input.size() - half));
    platform::orqextapp::Sha256::Digest digest{};
    ASSERT_TRUE(hash.Finish(&digest));
    EXPECT_EQ(Hex(digest), c.digest) << c.input.size();
  }
}

class WindowsOrqextapp : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("orqextapp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    settings_ = (directory_ / "EnhancedSecurity.ini").string();
    std::ofstream(settings_) << "[EnhancedSecurity]\r\nEnabled=1\r\nMode=2\r\nAuditDatabase=audit.db\r\n";
    ASSERT_EQ(::_putenv_s("ORQEXTAPP_SETTINGS", settings_.c_str()), 0);
  }
  void TearDown() override {
    ::_putenv_s("ORQEXTAPP_SETTINGS", "");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  fs::path directory_;
  std::string settings_;
};

TEST_F(WindowsOrqextapp, RecordsAreChainedAndReadBackWithUserAndHost) {
  EXPECT_EQ(OrqCheckEnhancedSecurityEnabled(), 1);
  EXPECT_EQ(OrqGetEnhancedSecurityMode(), 2);
  EXPECT_EQ(fs::path(orqextapp_testing::DatabasePath()), directory_ / "audit.db");
  const std::vector<std::string> texts = {"first", "Gr\xFC\xDF" "e\r\nline two", "third"};
  for (const std::string& text : texts) ASSERT_EQ(OrqAddSystemAuditRecord(text.c_str()), kOrqOk);
  std::int32_t status = -1;
  const auto records = orqextapp_testing::ReadRecords(&status);
  ASSERT_EQ(status, kOrqOk);
  ASSERT_EQ(records.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(records[i].text, texts[i]);
    EXPECT_FALSE(records[i].user.empty());
    EXPECT_FALSE(records[i].host.empty());
    EXPECT_EQ(records[i].hash.size(), 64u);
    if (i > 0) {
      EXPECT_NE(records[i].hash, records[i - 1].hash);
    }
  }
  EXPECT_EQ(orqextapp_testing::FirstBrokenRow(), 0);
}

TEST_F(WindowsOrqextapp, TheServerStartRunsTheProgramDetached) {
  char own[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  const std::string program = std::string(own, n).substr(0, std::string(own, n).rfind('\\') + 1) +
                              "process_child.exe";
  const fs::path touched = directory_ / "started by the server";
  const std::string commandLine = program + " touch \"" + touched.string() + "\"";
  OrqProcessInformation information{};
  OrqExtExecDllProcEx(kOrqServiceServerStart, commandLine.c_str(), program.c_str(), &information);
  ASSERT_NE(information.processId, 0u);
  EXPECT_EQ(information.processHandle, 0u) << "no handle to close";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(touched) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(touched));
  bool logged = false;
  for (const auto& event : orqextapp_testing::ReadEvents()) {
    logged = logged || (event.service == kOrqServiceServerStart && event.program == program);
  }
  EXPECT_TRUE(logged);
  // The child may still hold its file for a moment after creating it.
  for (int tries = 0; tries < 50 && fs::exists(touched); ++tries) {
    std::error_code ignored;
    fs::remove(touched, ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
