/*
 * Starts a program with posix_spawn, waits for it and reports its wall-clock time, success and
 * output. The argument and environment arrays are built before the clock starts, and the log is
 * read after it stops, so neither is timed. The log's name holds this process's id, so calls
 * within one process share the file and must not overlap.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/file/File.h"

extern char** environ;

namespace bench {

ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment) {
  ChildRun run;
  std::vector<std::string> variables;
  // Inherited entries that `environment` overrides are dropped, so that each overridden name
  // reaches the child once, with the new value.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq != nullptr && environment.count(std::string(*entry, static_cast<std::size_t>(eq - *entry))) != 0) continue;
    variables.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into the strings, so `variables` must not grow from here until the spawn;
  // the same holds for `args` below.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const std::string logPath =
      (std::filesystem::temp_directory_path() / ("integration-bench-child-" + std::to_string(::getpid()))).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open of 1, so standard error shares the log and its file offset, and the two
  // streams do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  int status = 0;
  // A failed spawn leaves no child, so waitpid is skipped and `ran` stays false.
  const bool waited = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.ran = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  platform::file::ReadBytes(logPath, &run.log);
  ::unlink(logPath.c_str());
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) run.log = "cannot start " + program + ": " + std::strerror(spawned);
  return run;
}

}  // namespace bench
