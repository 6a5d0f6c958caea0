// The numbered services: 11 answers the switch, 14 and 23 record what is
// about to start, 24 starts a real program detached with the argument vector
// that the command line carries.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/fixtures/TestHost.h"

namespace {

namespace fs = std::filesystem;
using orqextapp_testing::Event;
using orqextapp_testing::ReadEvents;
using orqextapp_testing::ReadRecords;
using testing_support::TestHost;

// Drives the numbered services through the variadic entry point and checks both the returned
// status and the rows they leave. Each test builds its own TestHost, sets the switch, calls the
// services and reads the event table back with ReadEvents. The starts by service 24 run a probe
// program: StarterCommandLine builds the command line, the probe writes what it received to a
// file, WaitForFile waits for that file and ReadProbeReport parses it. The switch has to be on
// before a start, or the service does nothing.
TEST(IsEnhancedSecurityService, WritesOneExactlyWhenOn) {
  TestHost host;
  struct Case {
    const char* settings;  // null: no file
    std::int32_t expected;
  };
  // The case without a file must stay first, since no later step removes the file again. The last
  // case shows that Mode is not needed for the switch.
  for (const Case& c : {Case{nullptr, 0}, Case{"[EnhancedSecurity]\nEnabled=0\nMode=2\n", 0},
                        Case{"[EnhancedSecurity]\nEnabled=1\nMode=2\n", 1},
                        Case{"[EnhancedSecurity]\nEnabled=1\n", 1}}) {
    // The second and third texts have the same length, so the file's size does not show the change
    // from 0 to 1; the library has to notice the rewrite although it follows at once.
    if (c.settings) host.WriteFile("Security/EnhancedSecurity.ini", c.settings);
    std::int32_t on = 0;
    EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceIsEnhancedSecurity, &on), kOrqOk);
    EXPECT_EQ(on, c.expected) << (c.settings ? c.settings : "no file");
  }
  // The argument goes through an ellipsis, so the cast gives the null the pointer type that the
  // service reads.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceIsEnhancedSecurity, static_cast<std::int32_t*>(nullptr)),
            kOrqInvalidArgument);
  // An unknown code reads no arguments, so none are passed.
  EXPECT_EQ(OrqExtExecDllProcEx(99), kOrqUnknownService);
  // Asking is free of side effects: even the two cases with the switch on create no database at
  // the default place.
  EXPECT_FALSE(fs::exists(host.Root() + "/Security/AuditTrail.db"));
}

TEST(StartAnnouncementServices, RecordTheProgramAndTheCreationPhases) {
  TestHost host;
  host.SetEnhancedSecurity(true);
  // The name given here is remembered in the process and turns up in the rows of the two calls
  // below, which pass only a phase.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceAnnounceStart, "UpdateIntegrationGUIDs"), kOrqOk);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceProcessCreation, 1), kOrqOk);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceProcessCreation, 2), kOrqOk);

  std::int32_t status = -1;
  const std::vector<Event> events = ReadEvents(&status);
  ASSERT_EQ(status, kOrqOk);
  ASSERT_EQ(events.size(), 3u);
  const std::int32_t services[] = {14, 23, 23};
  const char* details[] = {"about to start", "before process creation", "after process creation"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Ids count from 1 in the order of the calls, so row i has the id i + 1.
    EXPECT_EQ(events[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(events[i].service, services[i]);
    EXPECT_EQ(events[i].program, "UpdateIntegrationGUIDs");
    EXPECT_EQ(events[i].detail, details[i]);
    EXPECT_EQ(events[i].processId, ::getpid());
    EXPECT_FALSE(events[i].user.empty());
    EXPECT_FALSE(events[i].host.empty());
    // The length of a UTC time with milliseconds, such as "2024-05-01T12:34:56.789Z": 10 for the
    // date, 1 for the T, 12 for the time and 1 for the Z.
    EXPECT_EQ(events[i].time.size(), 24u) << events[i].time;
  }
  // Events are not audit records.
  EXPECT_TRUE(ReadRecords().empty());
}

TEST(StartAnnouncementServices, DoNothingWhenOff) {
  TestHost host;
  host.SetEnhancedSecurity(false);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceAnnounceStart, "Tool"), kOrqDisabled);
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceProcessCreation, 1), kOrqDisabled);
  OrqProcessInformation info{};
  // The arguments are complete, so the status comes from the switch and not from a bad call.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceServerStart, "/bin/true", "/bin/true", &info),
            kOrqDisabled);
  EXPECT_EQ(info.processId, 0u);
  std::int32_t status = -1;
  EXPECT_TRUE(ReadEvents(&status).empty());
  // Not merely an empty table: the database file was never created.
  EXPECT_EQ(status, kOrqNoAuditTrail);
}

// The command line as the child process starter builds it: items that hold a
// blank, tab, line feed or carriage return are enclosed in double quotes.
std::string StarterCommandLine(const std::string& program, const std::vector<std::string>& args) {
  const auto quoted = [](const std::string& item) {
    // Quotes inside an item are not escaped: he said "hi"! becomes "he said "hi"!", which still
    // reads back whole because only the last quote is followed by a blank or the end. An item with
    // a blank right after one of its own quotes would be cut there, so the test data must not hold
    // one. An empty item adds nothing but its separating blank.
    return item.find_first_of(" \t\n\r") == std::string::npos ? item : "\"" + item + "\"";
  };
  std::string line = quoted(program);
  for (const std::string& arg : args) line += " " + quoted(arg);
  return line;
}

// What the probe program wrote, by key; the arguments in order.
struct ProbeReport {
  // Includes argv[0], so the program's own name is the first element.
  std::vector<std::string> arguments;
  std::map<std::string, std::string> values;
};

bool WaitForFile(const std::string& path) {
  // 1000 tries of 10 ms, about ten seconds. Only the file's existence is checked, and the report
  // is read right after, so the probe has to have it complete by the time the name appears.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ProbeReport ReadProbeReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProbeReport report;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    const std::string key = text.substr(at, equals - at);
    // Arguments carry their length, so they may hold line feeds and equals signs. For
    // "arg[1]=5:plain" and a line feed, the equals sign is at 6 and the colon at 8; five bytes are
    // taken from 9, and the next entry starts at 8 + 1 + 5 + 1 = 15. The number in the brackets is
    // not read: the order in the file counts.
    if (key.rfind("arg[", 0) == 0) {
      const std::size_t colon = text.find(':', equals);
      const std::size_t length = std::stoul(text.substr(equals + 1, colon - equals - 1));
      report.arguments.push_back(text.substr(colon + 1, length));
      at = colon + 1 + length + 1;
    } else {
      // Other entries end at the line feed, so their values cannot contain one.
      const std::size_t end = text.find('\n', equals);
      report.values[key] = text.substr(equals + 1, end - equals - 1);
      at = end + 1;
    }
  }
  return report;
}

class ServerStartService : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetEnhancedSecurity(true);
    // The probe lives in a directory whose name holds a blank, so the
    // program item of the command line is quoted.
    fs::create_directories(host_.Root() + "/bin/tool dir");
    probe_ = host_.Root() + "/bin/tool dir/probe";
    fs::copy_file(testing_support::BinaryDirectory() + "/orqextapp_probe", probe_);
    fs::permissions(probe_, fs::perms::owner_all);
  }

  // Starts the probe through service 24 and returns its report.
  ProbeReport Start(const std::string& commandLine, const std::string& output,
                    OrqProcessInformation* info) {
    // EXPECT and ADD_FAILURE are used because a fatal ASSERT returns without a value, which a
    // function returning a report cannot do. If the program never ran, the caller gets an empty
    // report.
    EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceServerStart, commandLine.c_str(), probe_.c_str(), info),
              kOrqOk)
        << commandLine;
    EXPECT_NE(info->processId, 0u);
    if (!WaitForFile(output)) {
      ADD_FAILURE() << "the program did not run: " << commandLine;
      return {};
    }
    return ReadProbeReport(output);
  }

  // Declared per test, so each test has its own root directory, probe copy and event table.
  TestHost host_;
  std::string probe_;
};

TEST_F(ServerStartService, StartsTheProgramWithItsArgumentVector) {
  // Covers no arguments, blanks and backslashes, the other characters that force quoting, quotes
  // within items, and empty items at the start and the end. The lone quote has to stay last in its
  // list: it is taken as it stands only while no later quote could close it.
  const std::vector<std::vector<std::string>> argumentLists = {
      {},
      {"plain", "C:\\My Dir"},
      {"tab\there", "line\nfeed", "carriage\rreturn"},
      {"x\"y", "back\\slash", "he said \"hi\"!", "\""},
      {"", "after an empty one", ""},
  };
  int n = 0;
  for (const std::vector<std::string>& arguments : argumentLists) {
    // A new name for each list, because WaitForFile would otherwise be satisfied by the report of
    // the previous start.
    const std::string output = host_.Root() + "/out" + std::to_string(n++);
    std::vector<std::string> all = {output};
    all.insert(all.end(), arguments.begin(), arguments.end());
    OrqProcessInformation info{};
    const ProbeReport report = Start(StarterCommandLine(probe_, all), output, &info);
    // The probe's path holds a blank and was quoted on the command line; argv[0] must arrive
    // without the quotes.
    std::vector<std::string> expected = {probe_};
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(report.arguments, expected);
  }
}

TEST_F(ServerStartService, RunsDetachedWithOnlyTheStandardDescriptors) {
  const std::string output = host_.Root() + "/out";
  // A descriptor of the host that is not close-on-exec must not reach the
  // program either.
  const int leaked = ::dup(1);
  // Descriptors 0 to 2 are taken, so the copy lies above those that the program may keep.
  ASSERT_GE(leaked, 3);
  OrqProcessInformation info{};
  const std::string line = StarterCommandLine(probe_, {output});
  const ProbeReport report = Start(line, output, &info);
  ::close(leaked);

  EXPECT_EQ(info.processHandle, 0u);
  EXPECT_EQ(info.threadHandle, 0u);
  EXPECT_EQ(info.threadId, info.processId);
  std::istringstream fds(report.values.at("fds"));
  // Reads the blank-separated numbers one by one; the leaked copy would show up here as 3 or more.
  for (int fd = 0; fds >> fd;) EXPECT_LT(fd, 3) << report.values.at("fds");
  // A session of its own, away from the host's terminal and signals.
  EXPECT_NE(report.values.at("session"), std::to_string(::getsid(0)));
  // Not the host's child: nothing of the host has to reap it.
  errno = 0;
  // ECHILD means that the process is no child of this one, whether it is still running or has
  // ended. A direct child would give 0 or its pid.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(info.processId), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const std::vector<Event> events = ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].service, 24);
  EXPECT_EQ(events[0].program, probe_);
  // The command line is logged exactly as passed, quotes included.
  EXPECT_EQ(events[0].detail,
            "started as process " + std::to_string(info.processId) + ": " + line);
}

// The program path is what runs; the command line's first item is only argv[0].
TEST_F(ServerStartService, ExecutesTheProgramPathNotTheFirstItem) {
  const std::string output = host_.Root() + "/out";
  OrqProcessInformation info{};
  // /bin/false would write no report, so the one that arrives proves that the probe ran under that
  // name.
  const ProbeReport report = Start("/bin/false " + output + " x", output, &info);
  EXPECT_EQ(report.arguments, (std::vector<std::string>{"/bin/false", output, "x"}));
}

TEST_F(ServerStartService, MissingProgramFailsAndLeavesTheRecordZero) {
  OrqProcessInformation info{};
  // The failure to execute happens in the new process, yet it has to come back as the status of
  // this call.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceServerStart, "missing --flag",
                                (host_.Root() + "/no/such/program").c_str(), &info),
            kOrqFailed);
  EXPECT_EQ(info.processId, 0u);
  EXPECT_EQ(info.processHandle, 0u);
  // A failed attempt leaves a row as well, exactly one.
  const std::vector<Event> events = ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  // Only the beginning is compared, since the system's reason and the command line follow it.
  EXPECT_EQ(events[0].detail.rfind("start failed: executing ", 0), 0u) << events[0].detail;
  // /bin/true can be started, so the refusal is due to the null record alone.
  EXPECT_EQ(OrqExtExecDllProcEx(kOrqServiceServerStart, "x", "/bin/true",
                                static_cast<OrqProcessInformation*>(nullptr)),
            kOrqInvalidArgument);
}

}  // namespace
