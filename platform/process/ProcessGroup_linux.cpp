// A process group as a session of its own: the first member starts it with
// setsid, and every process it forks stays in it unless it starts a session
// itself. The members are found in /proc by their session id, so that a
// member that moved to another process group of the session is still one.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/process/ProcessGroup.h"

namespace platform::process {
namespace {

// A process's state and session from /proc/<id>/stat; false when it is gone
// or the line cannot be read. The name stands in parentheses and may itself
// hold blanks and parentheses, so the fields are read after the last ')'.
bool ReadStat(const std::string& id, char* state, long long* session, std::string* name) {
  std::ifstream file("/proc/" + id + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  long long parent = 0, group = 0;
  return static_cast<bool>(rest >> *state >> parent >> group >> *session);
}

}  // namespace

ProcessGroup::~ProcessGroup() { Kill(); }

bool ProcessGroup::Start(const StartInfo& info, Process* process, int* error) {
  if (id_ != 0) {
    if (error != nullptr) *error = EBUSY;
    return false;
  }
  StartInfo detached = info;
  detached.detached = true;
  if (!StartProcess(detached, process, error)) return false;
  id_ = process->Id();
  return true;
}

std::vector<GroupMember> ProcessGroup::RunningMembers() const {
  std::vector<GroupMember> members;
  if (id_ <= 1) return members;
  std::error_code ec;
  bool listed = false;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    listed = true;
    const std::string id = it->path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long long session = 0;
    std::string name;
    if (!ReadStat(id, &state, &session, &name)) continue;
    if (session == id_ && state != 'Z' && state != 'X') {
      members.push_back({std::atoll(id.c_str()), name});
    }
  }
  // Without /proc only the process group can be asked, and only whether it
  // has a member.
  if (!listed && (::kill(static_cast<pid_t>(-id_), 0) == 0 || errno == EPERM)) {
    members.push_back({id_, std::string()});
  }
  return members;
}

void ProcessGroup::Kill() {
  if (id_ <= 1) return;
  // The group first, then every member that moved to another group of the
  // session; a few rounds, for members that fork while they are ended.
  for (int round = 0; round < 8; ++round) {
    ::kill(static_cast<pid_t>(-id_), SIGKILL);
    const std::vector<GroupMember> left = RunningMembers();
    if (left.empty()) return;
    for (const GroupMember& member : left) {
      if (member.id > 1) ::kill(static_cast<pid_t>(member.id), SIGKILL);
    }
    ::usleep(1000);
  }
}

void EndGroupWithParent() {
  const pid_t parent = ::getppid();
  if (parent <= 1) return;
  std::thread([parent] {
    // Once the parent has ended this process is another's child.
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(0, SIGKILL);
  }).detach();
}

int WaitForPipes(const std::vector<const Handle*>& pipes,
                 std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> watched;
  for (const Handle* pipe : pipes) {
    watched.push_back(pollfd{static_cast<int>(pipe->Native()), POLLIN, 0});
  }
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return -1;
    const int timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0) return static_cast<int>(i);
    }
  }
}

Handle SetStandardOutputAside() {
  std::fflush(stdout);
  const int aside = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (aside < 0) return Handle();
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(aside);
    return Handle();
  }
  return Handle(aside);
}

}  // namespace platform::process
