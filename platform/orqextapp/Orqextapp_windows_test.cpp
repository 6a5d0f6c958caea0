// The enhanced-security library as a Windows DLL: settings, the hash-chained
// audit trail in SQLite with SHA-256 from BCrypt, and the detached start.

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/file/OwnerOnly_windows.h"
#include "platform/orqextapp/AuditFiles.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "platform/orqextapp/Sha256.h"

namespace {

namespace fs = std::filesystem;

// Checks the Windows build at two levels. The digest, MAC and key file tests call the internal
// classes directly, with Hex turning raw digests into the lower-case text that the expected values
// use. The fixture tests go through the exported C functions instead: SetUp writes a settings file
// into a fresh directory and points ORQEXTAPP_SETTINGS at it, and that must happen before the
// first library call of a test. Rows are then read back through the helpers of OrqextappTesting.h.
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
    // A new object for each case, so no state of one digest reaches the next.
    platform::orqextapp::Sha256 hash;
    // Fed in two parts: a digest does not depend on how the input is cut.
    const std::size_t half = c.input.size() / 2;
    ASSERT_TRUE(hash.Update(c.input.data(), half));
    ASSERT_TRUE(hash.Update(c.input.data() + half, c.input.size() - half));
    platform::orqextapp::Sha256::Digest digest{};
    ASSERT_TRUE(hash.Finish(&digest));
    // Only the input's size is printed on failure: it tells the cases apart without a million
    // letters in the log.
    EXPECT_EQ(Hex(digest), c.digest) << c.input.size();
  }
}

// HMAC-SHA-256 from the system, on the known vectors (RFC 4231, cases 1, 2
// and 6: a key longer than a block is hashed first).
TEST(WindowsSha256, KnownMacsFromTheSystem) {
  struct Case {
    std::string key;
    std::string message;
    const char* mac;
  };
  for (const Case& c :
       {Case{std::string(20, '\x0b'), "Hi There",
             "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        Case{"Jefe", "what do ya want for nothing?",
             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        Case{std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}}) {
    // The constructor that takes a key makes the object compute the HMAC; Update and Finish are
    // used as for a plain digest. The keys of 20 and 4 bytes fit into SHA-256's block of 64 bytes,
    // the one of 131 does not.
    platform::orqextapp::Sha256 mac(c.key.data(), c.key.size());
    ASSERT_TRUE(mac.Update(c.message.data(), c.message.size()));
    platform::orqextapp::Sha256::Digest digest{};
    ASSERT_TRUE(mac.Finish(&digest));
    EXPECT_EQ(Hex(digest), c.mac) << c.key.size();
  }
}

// The key file is taken only while its DACL grants its owner alone (and the
// system): a grant to Everyone refuses it, and so does a directory. Wine
// keeps no DACL that is set: its DACL is the Unix mode's (Everyone may read
// a file of mode 0644), so there the owner-only case is not reached.
TEST(WindowsAuditFiles, TheKeyFileMustGrantItsOwnerOnly) {
  // The process id keeps parallel runs apart; a directory left by an earlier process with the same
  // id is removed first.
  const fs::path directory =
      fs::temp_directory_path() / ("audit-key-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string key = (directory / "key").string();
  // The temporary stream is closed at the end of this statement, so the six bytes are in the file
  // before its DACL changes.
  std::ofstream(key, std::ios::binary) << "secret";

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // The size is asked for first: the call with a null buffer is expected to fail and only fills in
  // `needed`, because the SID behind TOKEN_USER varies in length.
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> user(needed);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
  ::CloseHandle(token);
  // Points into the `user` buffer, which therefore has to outlive each call of `protect`.
  PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                         &everyone));
  // Sets the owner to this user and a protected DACL of the given grants.
  const auto protect = [&](std::vector<PSID> grantees, bool withDacl) {
    std::vector<EXPLICIT_ACCESSW> grants;
    for (PSID sid : grantees) {
      EXPLICIT_ACCESSW grant{};
      grant.grfAccessPermissions = GENERIC_ALL;
      grant.grfAccessMode = SET_ACCESS;
      grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      // With TRUSTEE_IS_SID the name field carries the SID pointer itself, not a text, hence the
      // cast.
      grant.Trustee.ptstrName = static_cast<LPWSTR>(sid);
      grants.push_back(grant);
    }
    PACL acl = nullptr;
    // No old ACL is passed in, so the new one holds the given grants and nothing else. It is
    // allocated by the system and released with LocalFree.
    ASSERT_EQ(::SetEntriesInAclW(static_cast<ULONG>(grants.size()), grants.data(), nullptr, &acl),
              ERROR_SUCCESS);
    // The call below takes a non-const name, so it gets a writable copy.
    std::wstring wide = fs::path(key).wstring();
    // The protected flag cuts off entries inherited from the temporary directory. Without it,
    // grants of the parent could stay on the file and the owner-only case would be refused.
    ASSERT_EQ(::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      self, nullptr, withDacl ? acl : nullptr, nullptr),
              ERROR_SUCCESS);
    ::LocalFree(acl);
  };
  std::string read;
  std::string problem;
  // The owner's own grant is present here too, so the refusal can only come from the additional
  // one.
  protect({self, everyone}, true);
  EXPECT_FALSE(platform::orqextapp::ReadKeyFile(key, &read, &problem));
  EXPECT_EQ(problem, "can be read or written by others than its owner");
  // A refused key must not leave its bytes with the caller.
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(platform::orqextapp::ReadKeyFile(directory.string(), &read, &problem));
  protect({self}, true);
  // Wine's ntdll exports this function and that of Windows does not.
  const bool wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  // On Windows the key must be accepted in any case. Under Wine it is read only if the file
  // already counts as owner-only.
  if (!wine || platform::orqextapp::OnlyOwnerCanAccess(key)) {
    EXPECT_TRUE(platform::orqextapp::ReadKeyFile(key, &read, &problem)) << problem;
    EXPECT_EQ(read, "secret");
  }
  ::FreeSid(everyone);
  fs::remove_all(directory);
}

class WindowsOrqextapp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test its own database, so row counts start from
    // nothing.
    directory_ = fs::temp_directory_path() /
                 ("orqextapp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    settings_ = (directory_ / "EnhancedSecurity.ini").string();
    // The database path is relative on purpose: it has to resolve against the directory of this
    // file. Mode=2 is the value that the first test expects back.
    std::ofstream(settings_) << "[EnhancedSecurity]\r\nEnabled=1\r\nMode=2\r\nAuditDatabase=audit.db\r\n";
    ASSERT_EQ(::_putenv_s("ORQEXTAPP_SETTINGS", settings_.c_str()), 0);
  }
  void TearDown() override {
    ::_putenv_s("ORQEXTAPP_SETTINGS", "");
    // The error code overload does not throw, so a file that is still held open cannot fail a test
    // during clean-up.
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
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // "\xDFe" would be one escape too large for a char. The bytes FC and DF are not valid UTF-8 and
  // the text holds a line break, so the comparison below shows that the record is stored byte for
  // byte.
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
    // A SHA-256 digest has 32 bytes, two hex digits each.
    EXPECT_EQ(records[i].hash.size(), 64u);
    if (i > 0) {
      EXPECT_NE(records[i].hash, records[i - 1].hash);
    }
  }
  // The helper returns -1 when verification itself fails, so 0 means that the chain was read and
  // is intact.
  EXPECT_EQ(orqextapp_testing::FirstBrokenRow(), 0);
}

// The trail's files are created with a protected DACL for their owner
// alone, not the directory's inherited one. Wine keeps a DACL only as far
// as the Unix mode can hold it: there the check runs when a file protected
// by hand reads back as owner-only.
TEST_F(WindowsOrqextapp, TheTrailsFilesAreTheOwnersAlone) {
  ASSERT_EQ(OrqAddSystemAuditRecord("record 1"), kOrqOk);
  const std::string plain = (directory_ / "plain.txt").string();
  std::ofstream(plain) << "x";
  EXPECT_FALSE(platform::orqextapp::OnlyOwnerCanAccess(plain)) << "the check cannot fail";
  const std::string probe = (directory_ / "probe.txt").string();
  {
    platform::file::OwnerOnlySecurity security;
    HANDLE file = ::CreateFileW(fs::path(probe).wstring().c_str(), GENERIC_WRITE, 0,
                                security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }
  const bool wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && !platform::orqextapp::OnlyOwnerCanAccess(probe)) {
    GTEST_SKIP() << "this wine does not keep an owner-only DACL";
  }
  const std::string database = orqextapp_testing::DatabasePath();
  for (const std::string& file : {database, database + ".anchor"}) {
    EXPECT_TRUE(platform::orqextapp::OnlyOwnerCanAccess(file)) << file;
  }
}

TEST_F(WindowsOrqextapp, TheServerStartRunsTheProgramDetached) {
  char own[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  // Keeps the test's own directory with its last backslash: "C:\out\test.exe" gives
  // "C:\out\process_child.exe". The child program must lie beside the test.
  const std::string program = std::string(own, n).substr(0, std::string(own, n).rfind('\\') + 1) +
                              "process_child.exe";
  const fs::path touched = directory_ / "started by the server";
  // The file name holds blanks, so it is quoted to arrive as one argument.
  const std::string commandLine = program + " touch \"" + touched.string() + "\"";
  OrqProcessInformation information{};
  OrqExtExecDllProcEx(kOrqServiceServerStart, commandLine.c_str(), program.c_str(), &information);
  ASSERT_NE(information.processId, 0u);
  EXPECT_EQ(information.processHandle, 0u) << "no handle to close";
  // The start returns without waiting for the program's work, so the file is polled for, at most
  // ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(touched) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(touched));
  bool logged = false;
  for (const auto& event : orqextapp_testing::ReadEvents()) {
    // Any matching row will do; the program column must hold the path as it was passed, not just
    // the base name.
    logged = logged || (event.service == kOrqServiceServerStart && event.program == program);
  }
  EXPECT_TRUE(logged);
  // The child may still hold its file for a moment after creating it.
  for (int tries = 0; tries < 50 && fs::exists(touched); ++tries) {
    std::error_code ignored;
    // A failed removal is ignored and tried again, up to 50 times 20 ms or about a second, so that
    // TearDown finds the directory free.
    fs::remove(touched, ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
