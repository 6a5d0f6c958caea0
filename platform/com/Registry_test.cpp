// The class registry's cache against changes that do not go through the
// registry's own functions: records written, rewritten in place and removed
// by other processes, the directory replaced, and a forked child.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/com/Registry.h"
#include "tests/components/com_probe/ComProbe.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using platform::com::ClassRegistration;

constexpr CLSID kOtherClsid = {0x0B0E5A10, 0x1111, 0x4222,
                               {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};

class RegistryCacheTest : public ::testing::Test {
 protected:
  std::string RecordPath(const CLSID& clsid) const {
    return host_.RegistryDirectory() + "/" + platform::com::FormatGuid(clsid) + ".class";
  }
  // Writes a record as another process would: straight into the file.
  void WriteRecord(const CLSID& clsid, const std::string& progId, const std::string& module) {
    std::ofstream(RecordPath(clsid), std::ios::trunc)
        << "ProgID=" << progId << "\nCLSID=" << platform::com::FormatGuid(clsid)
        << "\nModule=" << module << "\n";
  }
  std::string ModuleOf(const CLSID& clsid) {
    ClassRegistration r;
    return platform::com::FindClass(clsid, &r) ? r.modulePath : std::string();
  }
  bool Registered(const std::string& progId) {
    return platform::com::FindClassByProgId(progId, nullptr);
  }
  // The change is seen by a later look-up once the watch has reported it;
  // this waits for that, far longer than it takes.
  static bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  testing_support::TestHost host_;
};

TEST_F(RegistryCacheTest, NoticesRecordsRewrittenInPlaceAndRemovedBehindItsBack) {
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/first.so");
  // A directory last changed an hour ago: its modification time vouches for
  // the cache.
  fs::last_write_time(host_.RegistryDirectory(),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(ModuleOf(kProbeClsid), "/modules/first.so");
  ASSERT_TRUE(Registered(kProbeProgId));

  // Rewriting the file in place leaves that time alone; only the watch can
  // tell.
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/second.so");
  EXPECT_TRUE(Eventually([&] { return ModuleOf(kProbeClsid) == "/modules/second.so"; }));

  fs::remove(RecordPath(kProbeClsid));
  EXPECT_TRUE(Eventually([&] { return !Registered(kProbeProgId); }));
  EXPECT_EQ(ModuleOf(kProbeClsid), "");
}

TEST_F(RegistryCacheTest, ARecordWrittenBehindItsBackIsFoundAtOnce) {
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/first.so");
  ASSERT_TRUE(Registered(kProbeProgId));
  // No waiting: a look-up that finds nothing checks the directory itself.
  WriteRecord(kOtherClsid, "Test.Other", "/modules/other.so");
  EXPECT_TRUE(Registered("Test.Other"));
  EXPECT_EQ(ModuleOf(kOtherClsid), "/modules/other.so");
}

TEST_F(RegistryCacheTest, NoticesTheDirectoryReplaced) {
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/first.so");
  ASSERT_TRUE(Registered(kProbeProgId));
  fs::remove_all(host_.RegistryDirectory());
  fs::create_directories(host_.RegistryDirectory());
  WriteRecord(kOtherClsid, "Test.Other", "/modules/other.so");
  EXPECT_TRUE(Eventually([&] { return !Registered(kProbeProgId); }));
  EXPECT_TRUE(Registered("Test.Other"));
}

TEST_F(RegistryCacheTest, AForkedChildReadsAfreshAndTheParentKeepsItsWatch) {
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/first.so");
  ASSERT_TRUE(Registered(kProbeProgId));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has no watching thread: it must still see what changes.
    bool ok = platform::com::FindClassByProgId(kProbeProgId, nullptr);
    WriteRecord(kProbeClsid, kProbeProgId, "/modules/child.so");
    ClassRegistration r;
    ok = ok && Eventually([&] {
           return platform::com::FindClass(kProbeClsid, &r) && r.modulePath == "/modules/child.so";
         });
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not see the registry change";

  // The child's record reached the parent through its own watch.
  EXPECT_TRUE(Eventually([&] { return ModuleOf(kProbeClsid) == "/modules/child.so"; }));
  WriteRecord(kProbeClsid, kProbeProgId, "/modules/parent.so");
  EXPECT_TRUE(Eventually([&] { return ModuleOf(kProbeClsid) == "/modules/parent.so"; }));
}

TEST_F(RegistryCacheTest, ListsRecordsByProgramIdentifierThenClassIdentifier) {
  WriteRecord(kOtherClsid, "", "/modules/anonymous-b.so");
  WriteRecord(kProbeClsid, "", "/modules/anonymous-a.so");
  WriteRecord(CLSID{0x0C, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}}, "Zeta", "/modules/zeta.so");
  WriteRecord(CLSID{0x0D, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}}, "Alpha", "/modules/alpha.so");
  std::vector<std::string> modules;
  for (const ClassRegistration& r : platform::com::ListClasses()) modules.push_back(r.modulePath);
  // kProbeClsid orders before kOtherClsid (...6602 before ...6677).
  EXPECT_EQ(modules, (std::vector<std::string>{"/modules/alpha.so", "/modules/zeta.so",
                                               "/modules/anonymous-a.so",
                                               "/modules/anonymous-b.so"}));
}

// A module path that is not absolute names a file below the registry
// directory, never one that a search path or the working directory finds.
TEST_F(RegistryCacheTest, ARelativeModulePathIsTakenFromTheRegistryDirectory) {
  fs::create_directories(host_.RegistryDirectory());
  WriteRecord(kProbeClsid, "Test.Bare", "child.so");
  WriteRecord(kOtherClsid, "Test.Relative", "../Modules/other.so");
  EXPECT_EQ(ModuleOf(kProbeClsid), host_.RegistryDirectory() + "/child.so");
  EXPECT_EQ(ModuleOf(kOtherClsid), host_.Root() + "/Modules/other.so");
}

// A module inside the tree that holds the registry is recorded relative to
// the registry, so a copy of the tree finds its own module; one outside
// keeps its absolute path.
TEST_F(RegistryCacheTest, ModulesInTheTreeAreRecordedRelativeToIt) {
  const std::string inside = host_.Root() + "/Integrations/inside.so";
  const std::string outside = fs::temp_directory_path().string() + "/elsewhere/outside.so";
  ASSERT_EQ(platform::com::RegisterClassRecord({"Test.Inside", kProbeClsid, inside}), S_OK);
  ASSERT_EQ(platform::com::RegisterClassRecord({"Test.Outside", kOtherClsid, outside}), S_OK);
  const auto recorded = [&](const CLSID& clsid) {
    std::ifstream in(RecordPath(clsid));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_NE(recorded(kProbeClsid).find("\nModule=../Integrations/inside.so\n"), std::string::npos)
      << recorded(kProbeClsid);
  EXPECT_NE(recorded(kOtherClsid).find("\nModule=" + outside + "\n"), std::string::npos);
  EXPECT_EQ(ModuleOf(kProbeClsid), inside);
  EXPECT_EQ(ModuleOf(kOtherClsid), outside);

  // The registry of a copy of the tree names the copy's module.
  const std::string copy = host_.Root() + "-copy";
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(host_.RegistryDirectory(), copy + "/Registry");
  testing_support::ScopedEnvironment registry("INTEGRATIONS_COM_REGISTRY", copy + "/Registry");
  EXPECT_EQ(ModuleOf(kProbeClsid), copy + "/Integrations/inside.so");
  EXPECT_EQ(ModuleOf(kOtherClsid), outside);
  fs::remove_all(copy);
}

// Records and directories that someone else could write are refused and
// reported; files that are no records are passed over without being read.
TEST_F(RegistryCacheTest, RecordsAndDirectoriesOthersCanWriteAreRefusedAndReported) {
  fs::create_directories(host_.RegistryDirectory());
  WriteRecord(kProbeClsid, "Test.Trusted", "/modules/child.so");
  WriteRecord(kOtherClsid, "Test.Open", "/modules/other.so");
  fs::permissions(RecordPath(kOtherClsid), fs::perms::others_write, fs::perm_options::add);
  const std::string fifo = host_.RegistryDirectory() + "/{00000000-0000-0000-0000-0000000000F1}.class";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(host_.RegistryDirectory() + "/{00000000-0000-0000-0000-0000000000F2}.class")
      << "ProgID=Test.Huge\nCLSID={00000000-0000-0000-0000-0000000000F2}\nModule=/m.so\n"
      << std::string(100 * 1024, ';');
  fs::create_symlink("/dev/zero",
                     host_.RegistryDirectory() + "/{00000000-0000-0000-0000-0000000000F3}.class");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Registered("Test.Trusted"));
  EXPECT_FALSE(Registered("Test.Open"));
  EXPECT_FALSE(Registered("Test.Huge"));
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("integrations: the class registry entry \"" + RecordPath(kOtherClsid) +
                          "\" is refused: it can be written by others\n"),
            std::string::npos)
      << reported;
  EXPECT_NE(reported.find("\"" + fifo + "\" is refused: it is not a regular file\n"),
            std::string::npos)
      << reported;

  fs::permissions(host_.RegistryDirectory(), fs::perms::others_write, fs::perm_options::add);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Eventually([&] { return !Registered("Test.Trusted"); }));
  reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("\"" + host_.RegistryDirectory() +
                          "\" is refused: it can be written by others\n"),
            std::string::npos)
      << reported;
  fs::permissions(host_.RegistryDirectory(), fs::perms::others_write, fs::perm_options::remove);
  EXPECT_TRUE(Eventually([&] { return Registered("Test.Trusted"); }));
}

}  // namespace
