// The catalogue updater, run as the real program over real component modules.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "platform/xmldom/XmlDom.h"
#include "tests/components/described/Described.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using platform::xmldom::Document;
using platform::xmldom::Node;
using testing_support::TestHost;

// Runs the built UpdateIntegrationGUIDs program as a child process on directories made for the
// test, then checks its exit code, its two output streams and the files it leaves behind.
// RunUpdater starts the program and returns a ToolRun. ReadEntries parses the written catalogue
// into lists of "Name=text" strings, and Fields builds the same form for an expected entry, so the
// two compare directly. Later tests run the updater more than once in one directory, because its
// behaviour also depends on the catalogue and the memory file left by the run before.
struct ToolRun {
  // Keeps this value when the child could not be started, so such a run cannot pass for the 0 or 2
  // that tests expect.
  std::uint32_t exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// Collects what is left in a pipe until ReadPipe returns zero or less, so the end of the stream
// and a read error both finish the text gathered so far. The parent's own write end must be closed
// first, or the end would never arrive.
std::string ReadAll(const platform::process::Handle& readEnd) {
  std::string text;
  char buffer[platform::process::kPipeChunkSize];
  for (;;) {
    const std::ptrdiff_t n = platform::process::ReadPipe(readEnd, buffer, sizeof buffer);
    if (n <= 0) break;
    // The chunk has no terminating null, so its length comes from n, which the check above has
    // left positive.
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Starts the updater with both output streams on pipes, waits for its end and returns what it
// printed with its exit code. The order matters: start the child, close the parent's write ends,
// wait while draining, then read the rest.
ToolRun RunUpdater(const std::vector<std::string>& arguments) {
  using namespace platform::process;
  ToolRun run;
  Handle outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(ParentEnd::kRead, &outRead, &outWrite));
  EXPECT_TRUE(CreatePipe(ParentEnd::kRead, &errRead, &errWrite));
  StartInfo info;
  info.applicationName = testing_support::BuiltProgramPath("UpdateIntegrationGUIDs");
  info.arguments = arguments;
  info.standardOutput = &outWrite;
  info.standardError = &errWrite;
  Process child;
  int error = 0;
  if (!StartProcess(info, &child, &error)) {
    // The function returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
    // and the untouched exit code goes back to the caller.
    ADD_FAILURE() << "cannot start " << info.applicationName << ": error " << error;
    return run;
  }
  // A pipe reports its end only when every write end is closed. With the parent's copies still
  // open, ReadAll would wait forever after the child has gone.
  outWrite.Close();
  errWrite.Close();
  // Standard output is taken while waiting, so a child that prints more than a pipe can hold is
  // not blocked on its write and can still end.
  OutputDrain drain{&outRead, [&run](std::string_view chunk) { run.out.append(chunk); }};
  EXPECT_EQ(child.Wait(false, &drain), WaitResult::kEnded);
  // The drain may already have stored the beginning, so the remainder is appended; standard error
  // was not touched before and is simply assigned.
  run.out += ReadAll(outRead);
  run.err = ReadAll(errRead);
  EXPECT_TRUE(child.ExitCode(&run.exitCode));
  return run;
}

// Every entry of a catalogue as its field texts, in order.
std::vector<std::vector<std::string>> ReadEntries(const std::string& path) {
  std::vector<std::vector<std::string>> entries;
  Document document;
  EXPECT_EQ(document.Create(), S_OK);
  if (!document.Load(path)) {
    // Recorded as a failure because the empty list returned next would otherwise look like a valid
    // catalogue without entries, which some tests expect.
    ADD_FAILURE() << "unreadable catalogue " << path;
    return entries;
  }
  for (Node entry = document.DocumentElement().FirstChild(); !entry.IsNull();
       entry = entry.NextSibling()) {
    std::vector<std::string> fields;
    for (Node field = entry.FirstChild(); !field.IsNull(); field = field.NextSibling()) {
      // Name and text are joined so that one string comparison covers both, and a field under the
      // wrong name fails as surely as one with the wrong text.
      fields.push_back(field.Name() + "=" + field.Text());
    }
    entries.push_back(fields);
  }
  return entries;
}

// Builds one expected entry in the order the catalogue must list its fields. With pre, post and
// options as true, false, true, the last three strings end in "=true", "=false" and "=true". The
// IID is the same for all entries.
std::vector<std::string> Fields(const std::string& progId, const std::string& module,
                                const std::string& assemblyChangeProgId,
                                const std::string& assemblyChangeIid, bool pre, bool post,
                                bool options) {
  // Returns std::string because a string literal cannot be added to a plain character pointer with
  // +.
  const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
  return {"ProgId=" + progId,
          std::string("IID=") + described::kIntegrationIid,
          "DllPath=" + module,
          "AssemblyChangeProgId=" + assemblyChangeProgId,
          "AssemblyChangeIID=" + assemblyChangeIid,
          "PreErrorActionSupported=" + flag(pre),
          "PostErrorActionSupported=" + flag(post),
          "GetErrorResponseOptionsSupported=" + flag(options)};
}

TEST(UpdateIntegrationGUIDsTest, WritesTheCatalogueOfTheInstalledModules) {
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  // The loader is copied first although the hotel is expected first in the catalogue, so the
  // expected order does not follow the order of copying.
  for (const std::string& module : {described::kLoaderModule, described::kHotelModule}) {
    testing_support::CopyFile(
        testing_support::ModuleDirectory() + platform::path::kSeparator + module,
        directory + platform::path::kSeparator + module);
  }
  host.WriteFile("Integrations/readme.txt", "not a module");
  // Two decoys carry module file names: one is a text file, which must be reported as skipped, the
  // other a directory, which must be passed over without a word.
  const std::string broken = testing_support::ModuleFile("broken");
  const std::string folder = testing_support::ModuleFile("folder");
  host.WriteFile("Integrations/" + broken, "not a module either");
  testing_support::CreateDirectories(directory + platform::path::kSeparator + folder);
  // The old content is not XML, so ReadEntries fails below unless the run replaces it.
  host.WriteFile("Integrations/IntegrationGUIDS.xml", "stale");

  const ToolRun run = RunUpdater({directory});
  EXPECT_EQ(run.exitCode, 0u) << run.err;

  const std::string catalogue = directory + platform::path::kSeparator + "IntegrationGUIDS.xml";
  // Modules in file name order, each with the entries it describes in its
  // own order; the file name alone as the component file.
  const std::vector<std::vector<std::string>> expected = {
      Fields(described::kHotelProgId, described::kHotelModule, "none", "none", true, false, true),
      Fields(described::kLoaderProgId, described::kLoaderModule,
             described::kLoaderAssemblyChangeProgId, described::kAssemblyChangeIid, true, true,
             false),
      Fields(described::kEscapedProgId, described::kLoaderModule, "none", "none", false, false,
             false),
  };
  // Compares whole lists, so a missing, additional or misplaced entry or field fails, including
  // any entry from the decoys.
  EXPECT_EQ(ReadEntries(catalogue), expected);

  std::string bytes;
  // The raw bytes are needed because an XML parser turns CR LF into a single line feed and
  // resolves escapes, which would hide both things checked below.
  ASSERT_TRUE(platform::file::ReadBytes(catalogue, &bytes));
  // Text mode: every line ends in CR LF.
  std::size_t lineFeeds = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lineFeeds;
    // The test for i > 0 comes first so that a line feed at the very start is reported instead of
    // reading before the string.
    EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
  }
  // Three entries of eight fields make 24 fields, so a catalogue with a line for each passes.
  // Without this check, one written as a single line would satisfy the loop above with nothing to
  // look at.
  EXPECT_GT(lineFeeds, 20u);
  // The comparison above found this identifier after parsing, so its absence from the raw bytes
  // shows that it was stored in escaped form.
  EXPECT_EQ(bytes.find(described::kEscapedProgId), std::string::npos)
      << "special characters escaped";

  // What it did on standard output; the skipped module on standard error.
  EXPECT_NE(run.out.find(described::kHotelProgId), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(catalogue), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("skipping " + broken), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("readme.txt"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(folder), std::string::npos) << run.err;
}

// A module that is skipped is no error for the run: the exit code stays 0, the module is named on
// standard error, and a well-formed catalogue without entries is still written.
TEST(UpdateIntegrationGUIDsTest, ModulesThatDescribeNothingLeaveAnEmptyCatalogue) {
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  // A component module without the catalogue function.
  testing_support::CopyFile(
      testing_support::BuiltModulePath("com_probe"),
      directory + platform::path::kSeparator + testing_support::ModuleFile("com_probe"));

  const ToolRun run = RunUpdater({directory});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.err.find("skipping " + testing_support::ModuleFile("com_probe")), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadEntries(directory + platform::path::kSeparator + "IntegrationGUIDS.xml"),
            std::vector<std::vector<std::string>>{});
}

// Covers a path that does not exist and one that names a file. Both must give a nonzero exit code
// and a message containing the path as it was passed.
TEST(UpdateIntegrationGUIDsTest, FailsWithAReasonWhenTheDirectoryCannotBeRead) {
  TestHost host;
  host.WriteFile("plain-file", "x");
  for (const std::string& directory : {host.PathOf("missing"), host.PathOf("plain-file")}) {
    const ToolRun run = RunUpdater({directory});
    EXPECT_NE(run.exitCode, 0u) << directory;
    EXPECT_NE(run.err.find("cannot read the integration directory " + directory), std::string::npos)
        << run.err;
  }
  // The failed run must not have created the directory it was asked to read.
  EXPECT_FALSE(testing_support::PathExists(host.PathOf("missing")));
}

// A module that crashes, hangs or exits while it is examined costs only its
// own entries: the modules after it are catalogued, and it is named.
TEST(UpdateIntegrationGUIDsTest, AModuleThatMisbehavesWhileLoadedStopsNoOther) {
  const std::string misbehaving = testing_support::BuiltModulePath("vendor_misbehaving");
  if (!testing_support::PathExists(misbehaving)) GTEST_SKIP() << "a POSIX test component";
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  // "a_" sorts it before the hotel.
  const std::string name = "a_" + testing_support::ModuleFile("misbehaving");
  testing_support::CopyFile(misbehaving, directory + "/" + name);
  testing_support::CopyFile(testing_support::BuiltModulePath("described_hotel"),
                            directory + "/" + described::kHotelModule);
  struct Case {
    const char* behaviour;
    // The beginning of the text expected after the module name, both in the report file and on
    // standard error.
    std::string reason;
    // The time limit; the default for the modules that end by themselves,
    // whose end (a sanitizer's crash report) may take a while on a busy
    // machine.
    std::optional<std::string> limit;
  };
  const Case cases[] = {
      // "by signal 11" as a rule; a sanitizer's handler makes it an exit code.
      {"crash", "it ended ", std::nullopt},
      {"hang", "it did not answer within 0.5 s and was ended", "0.5"},
      {"exit", "it ended with exit code 0 while it was examined", std::nullopt},
      {"print", "it exports no DescribeIntegrationCatalogue, has no description file",
       std::nullopt},
  };
  // All cases share one directory, so from the second pass on the updater also finds the files of
  // the previous pass and must still report the present reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // Both settings are named objects so that they last until the end of the pass; unnamed
    // temporaries would be gone before the updater starts.
    testing_support::ScopedEnvironment limit("INTEGRATIONS_EXAMINE_TIME_LIMIT", c.limit);
    testing_support::ScopedEnvironment how("VENDOR_MISBEHAVIOUR", c.behaviour);
    const ToolRun run = RunUpdater({directory});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const auto entries = ReadEntries(directory + "/IntegrationGUIDS.xml");
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(entries.size(), 1u) << run.out << run.err;
    EXPECT_EQ(entries[0][0], std::string("ProgId=") + described::kHotelProgId);
    std::string report;
    platform::file::ReadBytes(directory + "/IntegrationGUIDS.report.txt", &report);
    // Calling rfind with position 0 can match only at the start, so this asks whether the report
    // begins with the module name and reason, without searching the rest.
    EXPECT_EQ(report.rfind(name + ": " + c.reason, 0), 0u) << report;
    EXPECT_NE(run.err.find("skipping " + name + ": " + c.reason), std::string::npos) << run.err;
  }
}

TEST(UpdateIntegrationGUIDsTest, AnUnchangedCatalogueIsNotWrittenAgain) {
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  testing_support::CopyFile(testing_support::BuiltModulePath("described_hotel"),
                            directory + "/" + described::kHotelModule);
  ASSERT_EQ(RunUpdater({directory}).exitCode, 0u);
  const std::string catalogue = platform::path::Join(directory, "IntegrationGUIDS.xml");
  const platform::file::FileStamp before = platform::file::StampOf(catalogue);
  // Without a regular file here, two equal stamps below would say nothing about the catalogue
  // being left alone.
  ASSERT_TRUE(before.regular);
  const ToolRun again = RunUpdater({directory});
  EXPECT_EQ(again.exitCode, 0u) << again.err;
  EXPECT_EQ(platform::file::StampOf(catalogue), before) << "same file, same times";
  EXPECT_NE(again.out.find("unchanged: 1 entry from 1 of 1 module in " + catalogue),
            std::string::npos)
      << again.out;
  // The one module described itself, so there is nothing to report and no report file may appear.
  EXPECT_FALSE(testing_support::PathExists(directory + "/IntegrationGUIDS.report.txt"));
}

// A module whose file is the one examined before is not examined again: its
// entries come from what the earlier run remembered beside the catalogue,
// unless anything that memory rests on changed. The remembered entry is
// altered below (to a program identifier the module does not describe) so
// that each case shows which answer the run used.
TEST(UpdateIntegrationGUIDsTest, RemembersAnExaminationWhileTheModuleFileIsTheSame) {
  const std::string memoryName = "IntegrationGUIDS.examined.txt";
  const std::string remembered = "Remembered.Hotel";
  struct Case {
    const char* change;
    // Takes the directory as a parameter because each case runs in a new host, created only inside
    // the loop.
    std::function<void(const std::string& directory)> apply;
    bool rememberedUsed;
  };
  const auto append = [](const std::string& path, const std::string& bytes) {
    testing_support::WriteFileBytes(path, testing_support::ReadFileBytes(path) + bytes);
  };
  // Lambdas that capture by reference use append, memoryName and remembered, which are declared
  // before this table and so outlive it.
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"the module file rewritten with its own bytes",
       [](const std::string& directory) {
         const std::string module = directory + "/" + described::kHotelModule;
         // The content stays identical, so this case shows that equal bytes alone do not make the
         // file count as the same one.
         testing_support::WriteFileBytes(module, testing_support::ReadFileBytes(module));
       },
       false},
      {"the catalogue edited by hand",
       [&](const std::string& directory) { append(directory + "/IntegrationGUIDS.xml", "\r\n"); },
       false},
      {"the memory cut inside its entry line",
       [&](const std::string& directory) {
         const std::string path = directory + "/" + memoryName;
         const std::string bytes = testing_support::ReadFileBytes(path);
         // The identifier has already been altered when this runs, so the search finds
         // "Remembered.Hotel" and keeps four characters of it: the file ends in "Reme", in the
         // middle of the entry.
         testing_support::WriteFileBytes(path, bytes.substr(0, bytes.find(remembered) + 4));
       },
       false},
      {"the memory writable by others",
       [&](const std::string& directory) {
         // Elsewhere this case changes nothing, and its expected result is then that the
         // remembered entry is used.
         if (!testing_support::kPosixSystem) return;
         std::filesystem::permissions(directory + "/" + memoryName,
                                      std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
       },
       !testing_support::kPosixSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TestHost host;
    const std::string directory = host.PathOf("Integrations");
    testing_support::CopyFile(testing_support::BuiltModulePath("described_hotel"),
                              directory + "/" + described::kHotelModule);
    const ToolRun first = RunUpdater({directory});
    ASSERT_EQ(first.exitCode, 0u) << first.err;
    const std::string memory = directory + "/" + memoryName;
    std::string bytes = testing_support::ReadFileBytes(memory);
    const std::size_t at = bytes.find(described::kHotelProgId);
    // Shows that the first run did store the entry, and stops here because replace throws when
    // given npos as a position.
    ASSERT_NE(at, std::string::npos) << bytes;
    // The length replaced is that of the original identifier, since the new one need not be
    // equally long.
    bytes.replace(at, std::string(described::kHotelProgId).size(), remembered);
    testing_support::WriteFileBytes(memory, bytes);
    // Applied after the alteration, so that the case's change is the last thing to happen to the
    // directory before the second run.
    c.apply(directory);

    const ToolRun again = RunUpdater({directory});
    EXPECT_EQ(again.exitCode, 0u) << again.err;
    const auto entries = ReadEntries(directory + "/IntegrationGUIDS.xml");
    ASSERT_EQ(entries.size(), 1u) << again.out << again.err;
    // With the change "nothing" the entry must read "ProgId=Remembered.Hotel"; where the memory
    // must be rejected, the hotel's own identifier has to return.
    EXPECT_EQ(entries[0][0],
              "ProgId=" + (c.rememberedUsed ? remembered : std::string(described::kHotelProgId)));
    if (!c.rememberedUsed) {
      // Examined afresh, and remembered as found.
      EXPECT_EQ(testing_support::ReadFileBytes(memory).find(remembered), std::string::npos);
    }
  }
}

// A module that was not described (here one that ends while it is asked) is
// examined at every run, so that mending what it depends on is noticed; and
// modules examined side by side keep their places in the catalogue.
TEST(UpdateIntegrationGUIDsTest, ExaminesAgainWhatDidNotDescribeItself) {
  const std::string misbehaving = testing_support::BuiltModulePath("vendor_misbehaving");
  if (!testing_support::PathExists(misbehaving)) GTEST_SKIP() << "a POSIX test component";
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  const std::string name = "a_" + testing_support::ModuleFile("misbehaving");
  testing_support::CopyFile(misbehaving, directory + "/" + name);
  for (const std::string& module : {described::kLoaderModule, described::kHotelModule}) {
    testing_support::CopyFile(testing_support::ModuleDirectory() + "/" + module,
                              directory + "/" + module);
  }
  {
    // The inner block ends this setting before the second run sets the same variable to another
    // value.
    testing_support::ScopedEnvironment how("VENDOR_MISBEHAVIOUR", "exit");
    const ToolRun run = RunUpdater({directory});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.err.find("skipping " + name), std::string::npos) << run.err;
  }
  // An examination that failed must leave no trace in the memory, or the next run could take it as
  // settled.
  EXPECT_EQ(
      testing_support::ReadFileBytes(directory + "/IntegrationGUIDS.examined.txt").find(name),
      std::string::npos);
  const std::vector<std::vector<std::string>> catalogued =
      ReadEntries(directory + "/IntegrationGUIDS.xml");
  // One entry comes from the hotel and two from the loader; the size is checked before the entries
  // are indexed.
  ASSERT_EQ(catalogued.size(), 3u);
  EXPECT_EQ(catalogued[0][0], std::string("ProgId=") + described::kHotelProgId);
  EXPECT_EQ(catalogued[1][0], std::string("ProgId=") + described::kLoaderProgId);

  // The module file stays as it was and only its behaviour differs, which is how a change in
  // something it depends on would look to the updater.
  testing_support::ScopedEnvironment how("VENDOR_MISBEHAVIOUR", "crash");
  const ToolRun again = RunUpdater({directory});
  EXPECT_EQ(again.exitCode, 0u) << again.err;
  std::string report;
  platform::file::ReadBytes(directory + "/IntegrationGUIDS.report.txt", &report);
  EXPECT_EQ(report.rfind(name + ": it ended ", 0), 0u) << report;
  // The two good modules must give the same entries in the same order as in the first run,
  // whatever the failing module before them does.
  EXPECT_EQ(ReadEntries(directory + "/IntegrationGUIDS.xml"), catalogued);
}

TEST(UpdateIntegrationGUIDsTest, ADescriptionFileThatBreaksARuleIsNamedWithItsLine) {
  const std::string plain = testing_support::BuiltModulePath("vendor_plain");
  if (!testing_support::PathExists(plain)) GTEST_SKIP() << "a POSIX test component";
  TestHost host;
  const std::string directory = host.PathOf("Integrations");
  const std::string module = testing_support::ModuleFile("vendor_plain");
  testing_support::CopyFile(plain, directory + "/" + module);
  host.WriteFile("Integrations/vendor_plain.integration.xml",
                 "<IntegrationDescription>\n  <Integration>\n    <ProgId>V.P</ProgId>\n"
                 "    <IID>{nope}</IID>\n  </Integration>\n</IntegrationDescription>\n");
  const ToolRun run = RunUpdater({directory});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.err.find(module + ": the description file vendor_plain.integration.xml is not "
                                  "used: line 2: IID \"{nope}\" is not a GUID in braces"),
            std::string::npos)
      << run.err;
  // The description file is the only source of entries here, and breaking one rule rejects it, so
  // its valid ProgId does not reach the catalogue either.
  EXPECT_EQ(ReadEntries(directory + "/IntegrationGUIDS.xml"),
            std::vector<std::vector<std::string>>{});
}

// No argument, two arguments and one empty argument are all usage errors with exit code 2 and the
// usage on standard error. Asking for help succeeds and prints the same usage on standard output.
TEST(UpdateIntegrationGUIDsTest, FollowsCommandLineConventions) {
  struct Case {
    std::vector<std::string> arguments;
    std::uint32_t exitCode;
    bool usageOnStdout;
  };
  const Case cases[] = {
      {{}, 2, false},
      {{"a", "b"}, 2, false},
      {{""}, 2, false},
      {{"--help"}, 0, true},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunUpdater(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.arguments);
    const std::string& usageStream = c.usageOnStdout ? run.out : run.err;
    // Position 0 ties the match to the start, so the usage must be the first thing on its stream.
    EXPECT_EQ(usageStream.rfind("usage: UpdateIntegrationGUIDs DIRECTORY", 0), 0u) << usageStream;
  }
}

}  // namespace
