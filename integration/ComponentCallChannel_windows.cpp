// The component process channel over two anonymous pipes. Anonymous pipes
// have no overlapped reads, so a read with a deadline looks at what the pipe
// holds (PeekNamedPipe, which also sees the peer's end being closed) and
// waits a little between looks: a few spins first, since a reply mostly
// follows at once, then 1 ms at a time.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "integration/ComponentCallChannel.h"

namespace integration::component_channel {
namespace {

HANDLE Native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle Number(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

bool Ended(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

LONG WINAPI EndWithFault(EXCEPTION_POINTERS* fault) {
  ::TerminateProcess(::GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI EndAfter(void* process) {
  ::WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
  ::ExitProcess(0);
}

}  // namespace

void CloseHandleOf(NativeHandle handle) {
  if (handle != kNone) ::CloseHandle(Native(handle));
}

bool CreateChannel(ChannelEnd* parent, ChildSide* child) {
  HANDLE toChildRead = nullptr, toChildWrite = nullptr;
  HANDLE fromChildRead = nullptr, fromChildWrite = nullptr;
  if (!::CreatePipe(&toChildRead, &toChildWrite, nullptr, 0)) return false;
  if (!::CreatePipe(&fromChildRead, &fromChildWrite, nullptr, 0)) {
    ::CloseHandle(toChildRead);
    ::CloseHandle(toChildWrite);
    return false;
  }
  *parent = ChannelEnd(Number(fromChildRead), Number(toChildWrite));
  child->input = Number(toChildRead);
  child->output = Number(fromChildWrite);
  return true;
}

bool WriteAll(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(Native(handle), bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

ReadResult ReadExactly(NativeHandle handle, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::size_t done = 0;
  int idle = 0;
  while (done < size) {
    DWORD available = 0;
    if (!::PeekNamedPipe(Native(handle), nullptr, 0, nullptr, &available, nullptr)) {
      return Ended(::GetLastError()) ? ReadResult::kEnded : ReadResult::kFailed;
    }
    if (available == 0) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return ReadResult::kTimedOut;
      if (++idle < 64) {
        ::SwitchToThread();
      } else {
        ::Sleep(1);
      }
      continue;
    }
    idle = 0;
    const std::size_t want = size - done;
    const DWORD chunk = want < available ? static_cast<DWORD>(want) : available;
    DWORD got = 0;
    if (!::ReadFile(Native(handle), buffer + done, chunk, &got, nullptr)) {
      return Ended(::GetLastError()) ? ReadResult::kEnded : ReadResult::kFailed;
    }
    done += got;
  }
  return ReadResult::kDone;
}

bool TakeStandardChannel(ChannelEnd* channel) {
  const HANDLE process = ::GetCurrentProcess();
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_INPUT_HANDLE), process, &input, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
      !::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &output, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    if (input != nullptr) ::CloseHandle(input);
    return false;
  }
  // The C runtime's descriptors 0 and 1 own the inherited handles; pointing
  // them elsewhere closes those, so only the private copies stay.
  const int null = ::_open("NUL", _O_RDONLY);
  if (null >= 0) {
    ::_dup2(null, 0);
    ::_close(null);
  }
  if (::_dup2(2, 1) != 0) {
    const int sink = ::_open("NUL", _O_WRONLY);
    if (sink >= 0) {
      ::_dup2(sink, 1);
      ::_close(sink);
    }
  }
  ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  *channel = ChannelEnd(Number(input), Number(output));
  return true;
}

}  // namespace integration::component_channel

namespace integration::component_channel {

std::int64_t CurrentProcessId() { return ::GetCurrentProcessId(); }

void EndAtOnceOnFault() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(EndWithFault);
}

bool EndWithParent(std::int64_t parentId) {
  // Opened while the parent waits for the surrogate's greeting, so the id
  // cannot have been given to another process yet.
  const HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parentId));
  if (parent == nullptr) return false;
  const HANDLE thread = ::CreateThread(nullptr, 0, EndAfter, parent, 0, nullptr);
  if (thread == nullptr) {
    ::CloseHandle(parent);
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

std::string DescribeExit(std::uint32_t code) {
  switch (code) {
    case 0xC0000005u: return "access violation";
    case 0xC00000FDu: return "stack overflow";
    case 0xC0000094u: return "integer division by zero";
    case 0xC000001Du: return "illegal instruction";
    case 0xC0000409u: return "stack buffer overrun";
    case 0xC0000374u: return "heap corruption";
    default: break;
  }
  if (code >= 0xC0000000u) {
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
    return text;
  }
  return "exit code " + std::to_string(code);
}

}  // namespace integration::component_channel
