#pragma once

// The private channel between the library and a component process, as raw
// system handles (internal to the library and the surrogate program). The
// protocol on it is ComponentCallFrames.h; this is only its transport.
//
// The channel exists before the surrogate does and reaches it only as its
// standard input and output, so nothing but the two processes ever holds
// it: on POSIX one end of an unnamed socket pair (a write to a peer that
// died fails with EPIPE instead of raising SIGPIPE in the host), on Windows
// two anonymous pipes. The surrogate takes the channel away from its
// standard handles before it loads any module (TakeStandardChannel), so what
// a module prints cannot reach the channel and a process the module starts
// does not inherit it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace integration::component_channel {

// A descriptor here, a HANDLE on Windows; -1 is none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNone = -1;

// One side of the channel: where it reads and where it writes (the same
// descriptor on POSIX). Closes what it holds.
class ChannelEnd final {
 public:
  ChannelEnd() = default;
  ChannelEnd(NativeHandle read, NativeHandle write) : read_(read), write_(write) {}
  ~ChannelEnd() { Close(); }
  ChannelEnd(ChannelEnd&& other) noexcept : read_(other.read_), write_(other.write_) {
    other.read_ = other.write_ = kNone;
  }
  ChannelEnd& operator=(ChannelEnd&& other) noexcept;
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;

  bool IsOpen() const { return read_ != kNone && write_ != kNone; }
  NativeHandle Read() const { return read_; }
  NativeHandle Write() const { return write_; }
  void Close();

 private:
  NativeHandle read_ = kNone;
  NativeHandle write_ = kNone;
};

// The child's side before it is started: the handles that become its
// standard input and output (the same one on POSIX). The caller closes them
// with CloseChildSide once the child holds its copies.
struct ChildSide {
  NativeHandle input = kNone;
  NativeHandle output = kNone;
};

// Closes one handle of the channel (kNone: nothing).
void CloseHandleOf(NativeHandle handle);

// Makes a channel; none of its handles is inheritable. False when the system
// cannot.
bool CreateChannel(ChannelEnd* parent, ChildSide* child);
void CloseChildSide(ChildSide* child);

// Writes all of `bytes`. False when the peer is gone or the channel fails.
bool WriteAll(NativeHandle handle, std::string_view bytes);

enum class ReadResult { kDone, kEnded, kTimedOut, kFailed };
// Reads exactly `size` bytes, waiting at most until `deadline` (none: for
// ever). kEnded when the peer closed its side first.
ReadResult ReadExactly(NativeHandle handle, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

// In the surrogate: takes the channel from the standard input and output
// (into handles no child inherits), and puts the null device in place of
// the standard input and the standard error in place of the standard output.
bool TakeStandardChannel(ChannelEnd* channel);

}  // namespace integration::component_channel

namespace integration::component_channel {

// The calling process's id, for the surrogate's watch of the library.
std::int64_t CurrentProcessId();

// In the surrogate: ends the process (exit code 0) once the process
// `parentId` has ended, from a thread of its own, so that a surrogate whose
// component hangs does not outlive the host that started it. False when the
// watch cannot be set up.
bool EndWithParent(std::int64_t parentId);

// In the surrogate: a fault that nothing handles ends the process at once,
// with the fault's code as its exit code, instead of waiting for a crash
// dialog or a debugger (Windows); POSIX needs nothing for it.
void EndAtOnceOnFault();

// How a component process ended, from its exit code as the process layer
// reports it: "access violation", "segmentation fault", "exit code 3".
std::string DescribeExit(std::uint32_t code);

}  // namespace integration::component_channel
