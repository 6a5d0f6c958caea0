// Child processes and pipes over CreateProcess. Every handle this layer
// creates is not inheritable; a child gets inheritable copies of exactly its
// standard handles, named in the start's handle list, so no other handle of
// the caller (nor one that another thread makes inheritable meanwhile)
// reaches it.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "platform/text/Text.h"

namespace platform::process {
namespace {

HANDLE Native(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.Native()); }

std::wstring Wide(std::string_view text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// One argument as the C runtime's command-line parser splits it back:
// quoted when empty or when it holds a blank, a tab, a line feed, a vertical
// tab or a double quote; backslashes doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLineOf(const StartInfo& info) {
  if (!info.commandLine.empty()) return Wide(info.commandLine);
  std::wstring line;
  AppendQuoted(line, Wide(info.argumentZero.value_or(info.applicationName)));
  for (const std::string& argument : info.arguments) {
    line += L' ';
    AppendQuoted(line, Wide(argument));
  }
  return line;
}

// The inheritable copies of a child's standard handles, closed again once
// the child has been created.
class StandardHandles {
 public:
  StandardHandles(const StartInfo& info) {
    const Handle* given[3] = {info.standardInput, info.standardOutput, info.standardError};
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      HANDLE source = nullptr;
      if (given[i] != nullptr && given[i]->IsValid()) {
        source = Native(*given[i]);
        any = true;
      } else if (!info.detached) {
        source = ::GetStdHandle(which[i]);
      }
      if (source == nullptr || source == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
        copies_[i] = copy;
      }
    }
    use_ = any;
  }
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;
  ~StandardHandles() {
    for (HANDLE h : copies_) {
      if (h != nullptr) ::CloseHandle(h);
    }
    if (attributes_ != nullptr) {
      ::DeleteProcThreadAttributeList(attributes_);
      ::HeapFree(::GetProcessHeap(), 0, attributes_);
    }
  }

  // True when the child is given standard handles, so it inherits exactly
  // those.
  bool Used() const { return use_; }

  // Fills the start-up information; false when the handle list cannot be
  // made.
  bool Prepare(STARTUPINFOEXW* startup) {
    if (!use_) return true;
    startup->StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup->StartupInfo.hStdInput = copies_[0];
    startup->StartupInfo.hStdOutput = copies_[1];
    startup->StartupInfo.hStdError = copies_[2];
    for (HANDLE h : copies_) {
      bool seen = false;
      for (HANDLE listed : list_) seen = seen || listed == h;
      if (h != nullptr && !seen) list_.push_back(h);
    }
    if (list_.empty()) return true;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_ = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
    if (attributes_ == nullptr || !::InitializeProcThreadAttributeList(attributes_, 1, 0, &size)) {
      if (attributes_ != nullptr) ::HeapFree(::GetProcessHeap(), 0, attributes_);
      attributes_ = nullptr;
      return false;
    }
    if (!::UpdateProcThreadAttribute(attributes_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_.data(),
                                     list_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return false;
    }
    startup->lpAttributeList = attributes_;
    return true;
  }

 private:
  HANDLE copies_[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> list_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
  bool use_ = false;
};

bool Create(const StartInfo& info, DWORD flags, PROCESS_INFORMATION* created, int* error) {
  StandardHandles handles(info);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  if (!handles.Prepare(&startup)) {
    if (error != nullptr) *error = static_cast<int>(::GetLastError());
    return false;
  }
  if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (!info.showWindow) flags |= CREATE_NO_WINDOW;
  const std::wstring application = Wide(info.applicationName);
  std::wstring commandLine = CommandLineOf(info);
  const BOOL ok = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                                   handles.Used() ? TRUE : FALSE, flags, nullptr, nullptr,
                                   &startup.StartupInfo, created);
  if (!ok && error != nullptr) *error = static_cast<int>(::GetLastError());
  return ok != 0;
}

}  // namespace

bool Handle::Close() {
  if (native_ == kNoHandle) return false;
  const bool closed = ::CloseHandle(reinterpret_cast<HANDLE>(native_)) != 0;
  native_ = kNoHandle;
  return closed;
}

bool CreatePipe(ParentEnd parentEnd, Handle* parentSide, Handle* childSide) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return false;
  const bool parentReads = parentEnd == ParentEnd::kRead;
  *parentSide = Handle(reinterpret_cast<NativeHandle>(parentReads ? readEnd : writeEnd));
  *childSide = Handle(reinterpret_cast<NativeHandle>(parentReads ? writeEnd : readEnd));
  return true;
}

std::ptrdiff_t ReadPipe(const Handle& readEnd, char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > kPipeChunkSize * 16 ? kPipeChunkSize * 16 : static_cast<DWORD>(size);
  if (::ReadFile(Native(readEnd), buffer, want, &got, nullptr)) return got;
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool WritePipe(const Handle& writeEnd, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > kPipeChunkSize * 16 ? kPipeChunkSize * 16 : static_cast<DWORD>(size);
    if (!::WriteFile(Native(writeEnd), bytes, chunk, &written, nullptr) || written == 0)
      return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool StartProcess(const StartInfo& info, Process* process, int* error) {
  if (error != nullptr) *error = 0;
  // A held start is CREATE_SUSPENDED at normal priority, a detached one
  // DETACHED_PROCESS; CREATE_NO_WINDOW joins either when no window is wanted.
  DWORD flags = 0;
  if (info.suspended) flags |= CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS;
  if (info.detached) flags |= DETACHED_PROCESS;
  PROCESS_INFORMATION created{};
  if (!Create(info, flags, &created, error)) return false;
  Process started;
  started.id_ = created.dwProcessId;
  started.processHandle_ = Handle(reinterpret_cast<NativeHandle>(created.hProcess));
  if (info.suspended) {
    started.hold_ = Handle(reinterpret_cast<NativeHandle>(created.hThread));
  } else {
    ::CloseHandle(created.hThread);
  }
  *process = std::move(started);
  return true;
}

bool StartDisowned(const StartInfo& info, std::int64_t* processId, DisownedStartFailure* failure) {
  int error = 0;
  PROCESS_INFORMATION created{};
  if (!Create(info, NORMAL_PRIORITY_CLASS | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, &created,
              &error)) {
    if (failure != nullptr) *failure = {DisownedStartFailure::Step::kCreate, error};
    return false;
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  *processId = created.dwProcessId;
  return true;
}

bool Process::Resume(int* error) {
  if (error != nullptr) *error = 0;
  if (!hold_.IsValid()) return IsValid();
  const bool resumed = ::ResumeThread(Native(hold_)) != static_cast<DWORD>(-1);
  if (!resumed && error != nullptr) *error = static_cast<int>(::GetLastError());
  hold_.Close();
  return resumed;
}

bool Process::Kill() {
  if (!IsValid()) return false;
  if (HasEnded()) return true;
  // The code a child ended by SIGKILL reports on POSIX (128 + 9), so that
  // callers see one code on both backends. A child that ended meanwhile
  // makes TerminateProcess fail with access denied: it has ended all the same.
  return ::TerminateProcess(Native(processHandle_), 137) != 0 || HasEnded() ||
         ::WaitForSingleObject(Native(processHandle_), 100) == WAIT_OBJECT_0;
}

bool Process::HasEnded() {
  if (!IsValid()) return false;
  if (!ended_ && ::WaitForSingleObject(Native(processHandle_), 0) == WAIT_OBJECT_0) ended_ = true;
  return ended_;
}

bool Process::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
  if (!IsValid()) return false;
  while (!HasEnded()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    // Waited in pieces shorter than INFINITE, which a DWORD would read as.
    const DWORD timeout = static_cast<DWORD>(std::min<long long>(left, 1 << 30));
    if (::WaitForSingleObject(Native(processHandle_), timeout) == WAIT_FAILED) return HasEnded();
  }
  return true;
}

bool Process::ExitCode(std::uint32_t* code) {
  if (!IsValid()) return false;
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(Native(processHandle_), &exitCode)) return false;
  *code = exitCode;
  return true;
}

void Process::Close() {
  if (hold_.IsValid() && processHandle_.IsValid()) {
    // Never resumed: the program never ran, and it does not start now.
    ::TerminateProcess(Native(processHandle_), 127);
  }
  hold_.Close();
  report_.Close();
  processHandle_.Close();
  id_ = 0;
  ended_ = false;
  statusKnown_ = false;
  status_ = 0;
}

}  // namespace platform::process
