// A process group as a job object: the first member is started suspended,
// put into the job and only then resumed, so that nothing it starts escapes
// the job. The job ends its processes when its last handle closes, so a
// group outlives neither its owner object nor the process that owns it.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>

#include "platform/process/ProcessGroup.h"
#include "platform/text/Text.h"

namespace platform::process {
namespace {

HANDLE Native(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.Native()); }

std::string FileNameOf(DWORD id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  std::string name;
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) {
    const std::wstring_view full(path, size);
    const std::wstring_view file = full.substr(full.find_last_of(L"\\/") + 1);
    name = text::Utf16ToUtf8(std::u16string(file.begin(), file.end()));
  }
  ::CloseHandle(process);
  return name;
}

}  // namespace

ProcessGroup::~ProcessGroup() { Kill(); }

bool ProcessGroup::Start(const StartInfo& info, Process* process, int* error) {
  const auto fail = [&](DWORD code) {
    if (error != nullptr) *error = static_cast<int>(code);
    return false;
  };
  if (job_.IsValid()) return fail(ERROR_BUSY);
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail(::GetLastError());
  job_ = Handle(reinterpret_cast<NativeHandle>(job));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    const DWORD code = ::GetLastError();
    job_.Close();
    return fail(code);
  }
  StartInfo held = info;
  held.suspended = true;
  Process started;
  if (!StartProcess(held, &started, error)) {
    job_.Close();
    return false;
  }
  HANDLE member = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                static_cast<DWORD>(started.Id()));
  const BOOL assigned = member != nullptr && ::AssignProcessToJobObject(job, member);
  const DWORD code = ::GetLastError();
  if (member != nullptr) ::CloseHandle(member);
  if (!assigned) {
    started.Kill();
    job_.Close();
    return fail(code);
  }
  if (!info.suspended && !started.Resume(error)) {
    job_.Close();
    return false;
  }
  *process = std::move(started);
  return true;
}

std::vector<GroupMember> ProcessGroup::RunningMembers() const {
  std::vector<GroupMember> members;
  if (!job_.IsValid()) return members;
  // Room for more members than a probe's component plausibly starts; the
  // call fails with ERROR_MORE_DATA beyond that and fills what fits.
  constexpr DWORD kRoom = 256;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[kRoom];
  } ids{};
  ids.list.NumberOfAssignedProcesses = kRoom + 1;
  if (!::QueryInformationJobObject(Native(job_), JobObjectBasicProcessIdList, &ids, sizeof ids,
                                   nullptr) &&
      ::GetLastError() != ERROR_MORE_DATA) {
    return members;
  }
  const DWORD count = std::min<DWORD>(ids.list.NumberOfProcessIdsInList, kRoom + 1);
  for (DWORD i = 0; i < count; ++i) {
    const auto id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) continue;
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    if (running) members.push_back({static_cast<std::int64_t>(id), FileNameOf(id)});
  }
  return members;
}

void ProcessGroup::Kill() {
  if (!job_.IsValid()) return;
  ::TerminateJobObject(Native(job_), 137);
}

// The job ends its processes when the handle its owner holds closes.
void EndGroupWithParent() {}

int WaitForPipes(const std::vector<const Handle*>& pipes,
                 std::chrono::steady_clock::time_point deadline) {
  // Anonymous pipes cannot be waited on, so they are looked at between short
  // sleeps that grow from 1 ms to 20 ms.
  DWORD look = 1;
  for (;;) {
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      DWORD available = 0;
      if (!::PeekNamedPipe(Native(*pipes[i]), nullptr, 0, nullptr, &available, nullptr) ||
          available > 0) {
        return static_cast<int>(i);
      }
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return -1;
    ::Sleep(static_cast<DWORD>(std::min<long long>(left, look)));
    look = std::min<DWORD>(look * 2, 20);
  }
}

Handle SetStandardOutputAside() {
  std::fflush(stdout);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE aside = nullptr;
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), output, ::GetCurrentProcess(), &aside, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  // The C runtime's descriptor 1 takes a copy of descriptor 2's handle (and
  // closes the one it had); the system's handle follows for modules with a
  // runtime of their own, which read it when they start.
  if (::_dup2(_fileno(stderr), _fileno(stdout)) != 0 || !::SetStdHandle(STD_OUTPUT_HANDLE, error)) {
    ::CloseHandle(aside);
    return Handle();
  }
  return Handle(reinterpret_cast<NativeHandle>(aside));
}

}  // namespace platform::process
