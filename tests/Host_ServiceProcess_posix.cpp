/*
 * Answers the service tests' questions about a process, a file and a database through /proc, the
 * permission bits and two child programs, kill and sqlite3. The functions share no state, so they
 * can be called in whatever order a test needs.
 */
#include "tests/Host_ServiceProcess.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fixtures/ProgramRun.h"

namespace host_service_testing {

bool ProcessRuns(const std::string& pid) {
  // /proc files tell no size, so they are read as a stream. A zombie has
  // ended.
  std::ifstream in("/proc/" + pid + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name before the state letter may itself hold a ')', so the search runs from the
  // end: in "12 (a) b) S 1" the letter S stands two past the last one.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool RequestStop(const std::string& pid) {
  return testing_support::RunProgram("/bin/kill", {"-TERM", pid}).exitCode == 0;
}

bool IsOwnerOnly(const std::string& path) {
  namespace fs = std::filesystem;
  return (fs::status(path).permissions() & fs::perms::all) ==
         (fs::perms::owner_read | fs::perms::owner_write);
}

bool HoldDatabaseLocked(const std::string& path, int seconds, std::string* failure) {
  // Returns only after the sleep and the COMMIT, so a caller that wants to act during the lock
  // runs this on another thread.
  const testing_support::ProgramRun locker = testing_support::RunProgram(
      "/usr/bin/sqlite3",
      {path, "BEGIN EXCLUSIVE;", ".system sleep " + std::to_string(seconds), "COMMIT;"});
  *failure = locker.err;
  return locker.exitCode == 0;
}

std::optional<std::uint16_t> LocalEndpointPort(const std::string&) { return std::nullopt; }

}  // namespace host_service_testing
