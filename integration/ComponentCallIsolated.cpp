// Components in a process of their own: the component processes, the local
// objects that forward to them, and the choice of which modules they serve.

#include "integration/ComponentCallIsolated.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "integration/BitmapSources.h"
#include "integration/ComponentCallBridge.h"
#include "integration/ComponentCall.h"
#include "integration/ComponentCallChannel.h"
#include "integration/ComponentCallFrames.h"
#include "integration/ComponentCallSlots.h"
#include "integration/Integration.h"
#include "platform/com/ComObject.h"
#include "platform/com/ModuleMachine.h"
#include "platform/com/Registry.h"
#include "platform/debug/DebugOutput.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ModuleResources.h"
#include "platform/orqextapp/Orqextapp.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"
#include "support/ComponentDescription.h"

namespace integration::isolation {
namespace {

namespace channel = component_channel;
namespace frames = component_frames;
using component_call_detail::SlotOf;
using frames::Kind;
using frames::Message;
using frames::Value;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultCallLimitSeconds = 300;
// Fail doubles the wait before the next start from the first of these up to the longest.
constexpr auto kFirstBackOff = std::chrono::milliseconds(250);
constexpr auto kLongestBackOff = std::chrono::seconds(30);
// How long an ended channel waits for its process to be gone, so that its
// exit code can be told.
constexpr auto kEndWait = std::chrono::seconds(2);

// The time a call may take; none for no limit.
std::optional<Clock::duration> CallLimit() {
  // The variable is read anew for each reply that is awaited, so a change in the environment
  // applies from the next one on.
  double seconds = kDefaultCallLimitSeconds;
  if (const std::optional<std::string> text = platform::environment::Find(kCallLimitVariable)) {
    char* end = nullptr;
    const double parsed = std::strtod(text->c_str(), &end);
    // The whole text must be a number: "10s", an empty text, a negative number, NaN and infinity
    // all leave the default of 300 s. The upper bound keeps the conversion below in range: 1e9 s
    // is 1e18 ticks of a nanosecond clock, within 64 bits.
    if (end != text->c_str() && *end == '\0' && parsed >= 0 && parsed < 1e9) seconds = parsed;
  }
  // An explicit 0 turns the limit off; Receive then waits without a deadline.
  if (seconds == 0) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string LimitText(Clock::duration limit) {
  return fmt::format("{:g} s", std::chrono::duration<double>(limit).count());
}

bool SameModuleName(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds ASCII letters only and does not depend on the locale; other bytes, such as
           // those of UTF-8 letters, must match exactly.
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
#else
  return a == b;
#endif
}

bool NamedBySetting(const std::string& modulePath) {
  const std::optional<std::string> setting = platform::environment::Find(kIsolatedVariable);
  if (!setting) return false;
  // An entry may name the module by its file name or by its whole path, so both are compared
  // below.
  const std::string fileName = platform::path::FileNamePart(modulePath);
  std::string_view rest = *setting;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(';');
    const std::string_view entry = platform::text::Trim(rest.substr(0, cut));
    // Without a further ';' the rest becomes empty, which ends the loop. "a.dll; b.dll" gives
    // "a.dll", then "b.dll" once trimmed.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Skips what ";;" or a trailing ';' leaves behind, so an empty entry matches nothing.
    if (entry.empty()) continue;
    if (entry == "*" || SameModuleName(entry, fileName) || SameModuleName(entry, modulePath)) {
      return true;
    }
  }
  return false;
}

bool OtherArchitecture(const std::string& modulePath) {
  return bridge::ForeignMachine(modulePath).has_value();
}

// The surrogate program for the module: INTEGRATIONS_SURROGATE, when set,
// for a module of this machine; else the program beside the library (or in
// the bin directory beside the library's lib directory). For a module of the
// other Windows machine, that machine's build (ComponentCallBridge.h):
// INTEGRATIONS_SURROGATE_I686 / INTEGRATIONS_SURROGATE_X86_64 when set, else
// the one in "i686\" / "x86_64\" beside the library.
std::string SurrogateProgram(const std::string& modulePath) {
  const std::optional<platform::com::ModuleMachine> foreign = bridge::ForeignMachine(modulePath);
  const std::string variable =
      foreign ? bridge::SurrogateVariable(*foreign) : std::string(kSurrogateVariable);
  if (std::optional<std::string> given = platform::environment::Find(variable.c_str())) {
    // A variable that is set but empty counts as not set.
    if (!given->empty()) return *given;
  }
  static const char anchor = 0;
  // The address of a static object in this code leads to the module that contains it, which may be
  // a library and not the host's program.
  std::string here = platform::path::CutAfterLastSeparator(platform::com::ModulePathOf(&anchor));
  if (foreign) here = platform::path::Join(here, foreign->name);
  const std::string name = platform::path::ExecutableFileName(kSurrogateName);
  const std::string beside = platform::path::Join(here, name);
  if (platform::file::Exists(beside)) return beside;
  // Returned without a look whether it exists; when it does not, Start reports this path as the
  // program that cannot be run.
  return platform::path::Join(platform::path::Join(platform::path::Join(here, ".."), "bin"), name);
}

struct Handlers {
  std::mutex mutex;
  EventHandler handler;
};
Handlers& EventHandlers() {
  // Allocated once and never deleted, so the mutex and the handler still exist when a failure is
  // told while static objects are being destroyed.
  static auto* handlers = new Handlers;
  return *handlers;
}

void Tell(const std::string& text) {
  platform::debug::OutputDebugLine(text);
  if (OrqCheckEnhancedSecurityEnabled()) {
    std::string record = text;
    // The event record is a sentence: "the component process of x.dll ended" is recorded as "The
    // component process of x.dll ended.". The debug line and the handler get the text unchanged.
    if (!record.empty() && record[0] >= 'a' && record[0] <= 'z') record[0] -= 'a' - 'A';
    // Not a change of the configuration: no saved event is owed for it.
    OrqAddConfigurationEvent(kOrqComponentProcessEvent, (record + ".").c_str());
  }
  EventHandler handler;
  {
    // The handler is copied under the lock and called after it is released, so it may itself call
    // SetEventHandler without waiting for itself.
    const std::lock_guard<std::mutex> lock(EventHandlers().mutex);
    handler = EventHandlers().handler;
  }
  if (handler) handler(text);
}

// What a forwarded call names in its reports: the method and the device.
struct CallName {
  const char* method;
  std::string device;  // empty when the call names none
};

std::string During(const CallName& call) {
  if (call.device.empty()) return fmt::format("during {}", call.method);
  return fmt::format("during {} for '{}'", call.method, call.device);
}

// One module's component process.
class ComponentProcess final {
 public:
  explicit ComponentProcess(std::string modulePath)
      : modulePath_(std::move(modulePath)),
        fileName_(platform::path::FileNamePart(modulePath_)) {}
  // Closes the channel and gives the process up to kEndWait to leave by itself before it is
  // killed.
  ~ComponentProcess() { End(/*kill=*/false); }
  ComponentProcess(const ComponentProcess&) = delete;
  ComponentProcess& operator=(const ComponentProcess&) = delete;

  // An object of the module, as the component process knows it.
  struct Remote {
    CLSID clsid{};
    IID iid{};
    bool assemblyChange = false;
    // Means something only together with `generation`: a new process hands out its own ids, so an
    // id from an earlier one could name another object or none.
    std::int32_t id = 0;
    unsigned generation = 0;  // of the process that made it; 0 for none
  };

  // Makes the object in the running process (starting it when needed).
  HRESULT Create(Remote* remote, const CallName& call) {
    // The mutex is held from the request to its reply. Replies carry no request number, so they
    // can be matched only because one request is under way at a time.
    const std::lock_guard<std::mutex> lock(mutex_);
    currentDevice_ = call.device;
    return CreateLocked(remote, call);
  }

  // Calls method `slot` of the object with `arguments`; on success `*outs`
  // holds the reply's values (checked by the caller).
  HRESULT Call(Remote* remote, int slot, std::vector<Value> arguments, const CallName& call,
               std::vector<Value>* outs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    currentDevice_ = call.device;
    // The object is made again when its process has been replaced or has ended. Its ids in the old
    // process are void, and so is any state it had there. When another object's call has already
    // started the new process, only the creation is needed here.
    if (remote->generation != generation_ || !channel_.IsOpen()) {
      const HRESULT created = CreateLocked(remote, call);
      if (FAILED(created)) return created;
    }
    Message request{Kind::kCall, {Value::Number(remote->id), Value::Number(slot)}};
    for (Value& argument : arguments) request.values.push_back(std::move(argument));
    std::optional<frames::Reply> reply;
    // The call is not repeated in a new process: the module may already have acted on it before
    // the failure. The next call starts afresh.
    if (!Exchange(request, call, &reply)) return kComponentProcessFailed;
    // Only an answered call shows the module healthy again; a start and a
    // creation do not.
    failures_ = 0;
    *outs = std::move(reply->values);
    return reply->code;
  }

  // Tells the process the object is gone, when the process that made it
  // still runs. Never starts one.
  void Release(const Remote& remote) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An object of an earlier process went with that process. One that was never made has
    // generation 0, which no running process has, since Start counts up from 0 before the first
    // greeting.
    if (remote.generation != generation_ || !channel_.IsOpen()) return;
    // A failure here belongs to no device; TakeFailure then gives it to whichever device asks
    // first.
    currentDevice_.clear();
    std::optional<frames::Reply> reply;
    Exchange(Message{Kind::kRelease, {Value::Number(remote.id)}}, CallName{"Release", {}},
             &reply);
  }

  // Resource `number` of the module at `path`, read by the component
  // process (started when needed). Nullopt when the process could not
  // answer (the failure told).
  std::optional<platform::gdi::ResourceBytes> BitmapResource(const std::string& path,
                                                             std::int32_t number,
                                                             std::string* bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const CallName call{"GetBitmapHandle", {}};
    currentDevice_.clear();
    if (!channel_.IsOpen() && !Start(call)) return std::nullopt;
    std::optional<frames::Reply> reply;
    if (!Exchange(Message{Kind::kBitmap,
                          {Value::Text(platform::text::Utf8ToUtf16(path)), Value::Number(number)}},
                  call, &reply)) {
      return std::nullopt;
    }
    const std::vector<Value>& values = reply->values;
    // The status must lie in the enum's range before it is cast, so both ends are checked along
    // with the number and the tags of the values.
    if (values.size() != 2 || values[0].tag != Value::Tag::kNumber || values[0].number < 0 ||
        values[0].number > static_cast<int>(platform::gdi::ResourceStatus::kModuleNotLoaded) ||
        values[1].tag != Value::Tag::kBytes) {
      Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), true);
      return std::nullopt;
    }
    platform::gdi::ResourceBytes found;
    found.status = static_cast<platform::gdi::ResourceStatus>(values[0].number);
    *bytes = values[1].bytes;
    return found;
  }

  // Ends a reply that does not fit its request: the two sides no longer agree.
  void Malformed(const CallName& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set again because Forward calls this after Call has released the lock, and a call for
    // another device may have come in between.
    currentDevice_ = call.device;
    Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), /*kill=*/true);
  }

  // Forgets the failure once a later call to the same device succeeded: it
  // is no longer the device's last error.
  void ClearFailure(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Another device's failure stays: a success for 'A' does not hide what happened to 'B'.
    if (failure_ && failureDevice_ == device) failure_.reset();
  }

  // The failure text for the device, once: GetLastError answers it.
  std::optional<std::string> TakeFailure(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A question that names no device is about the last failure, whichever
    // device it left.
    if (!failure_ || (!device.empty() && !failureDevice_.empty() && failureDevice_ != device)) {
      return std::nullopt;
    }
    // Moving from an optional leaves it engaged with an emptied text; the reset is what makes the
    // failure be told only once.
    std::optional<std::string> text = std::move(failure_);
    failure_.reset();
    return text;
  }

 private:
  // Expects mutex_ to be held, as std::mutex cannot be locked twice by one thread; Call gets here
  // with the lock taken.
  HRESULT CreateLocked(Remote* remote, const CallName& call) {
    if (!channel_.IsOpen() && !Start(call)) return kComponentProcessFailed;
    // The ids travel as the raw bytes of their structures, so both programs must lay out a GUID
    // the same way, also when they are built for different machines.
    Message request{Kind::kCreate,
                    {Value::Bytes({reinterpret_cast<const char*>(&remote->clsid), sizeof(CLSID)}),
                     Value::Bytes({reinterpret_cast<const char*>(&remote->iid), sizeof(IID)}),
                     Value::Number(remote->assemblyChange ? 1 : 0)}};
    std::optional<frames::Reply> reply;
    if (!Exchange(request, call, &reply)) return kComponentProcessFailed;
    // The component's own refusal is an answer, not a failure of the process: it keeps running,
    // nothing is counted, and `remote` stays as it was, so a later Call tries again.
    if (FAILED(reply->code)) return reply->code;
    if (reply->values.size() != 1 || reply->values[0].tag != Value::Tag::kNumber) {
      Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), true);
      return kComponentProcessFailed;
    }
    // Id and generation are stored together, and only after the reply has been checked; Call and
    // Release trust the id on the strength of the generation.
    remote->id = reply->values[0].number;
    remote->generation = generation_;
    return reply->code;
  }

  // Starts the process and reads its greeting. False (the failure told)
  // when it cannot, or when the last failures ask to wait first.
  bool Start(const CallName& call) {
    const Clock::time_point now = Clock::now();
    // Refusing here does not go through Fail, so asking again during the wait neither counts as a
    // failure nor lengthens it. It is not told either, since the failure that caused the wait was;
    // GetLastError still reports it.
    if (now < notBefore_) {
      const double wait = std::chrono::duration<double>(notBefore_ - now).count();
      SetFailure(fmt::format("the component process of {} failed {} times in a row and is "
                             "started again in {:.1f} s; nothing was called {}",
                             fileName_, failures_, wait, During(call)),
                 /*tell=*/false);
      return false;
    }
    channel::ChannelEnd parent;
    channel::ChildSide child;
    if (!channel::CreateChannel(&parent, &child)) {
      Fail(fmt::format("could not be started {}: no channel could be made", During(call)), false);
      return false;
    }
    platform::process::Handle input(child.input);
    // On POSIX both sides are one descriptor. Only `input` may own it, or it would be closed
    // twice; the child's standard output is then set from `input` as well.
    platform::process::Handle output(child.output == child.input ? platform::process::kNoHandle
                                                                  : child.output);
    platform::process::StartInfo info;
    info.applicationName = SurrogateProgram(modulePath_);
    // The process id lets the surrogate watch this process and end with it.
    info.arguments = {modulePath_, std::to_string(channel::CurrentProcessId())};
    info.showWindow = false;
    info.standardInput = &input;
    info.standardOutput = output.IsValid() ? &output : &input;
    int error = 0;
    const bool started = platform::process::StartProcess(info, &process_, &error);
    // This side must let go of the child's ends once the child has them. While a copy stayed open
    // here, the end of the child would not show as the end of the channel, and a read would wait
    // for the deadline, or for ever without one.
    input.Close();
    output.Close();
    if (!started) {
      Fail(fmt::format("could not be started {}: {} cannot be run (system error {})", During(call),
                       info.applicationName, error),
           false);
      return false;
    }
    channel_ = std::move(parent);
    // Marks the objects of all earlier processes as gone. It is raised before the greeting is
    // read, so a process that fails its greeting uses up a number too.
    ++generation_;
    std::optional<Message> hello;
    // The greeting has the same time limit as a reply, so a module that hangs while it loads is
    // ended like one that hangs in a call.
    if (!Receive(call, &hello)) return false;
    // The count and the tags are checked before the values are read below; a reason of null text
    // is accepted.
    if (hello->kind != Kind::kHello || hello->values.size() != 3 ||
        hello->values[0].tag != Value::Tag::kNumber || hello->values[1].tag != Value::Tag::kNumber ||
        !hello->values[2].IsText()) {
      Fail(fmt::format("sent a malformed greeting {} and was ended", During(call)), true);
      return false;
    }
    // Neither side adapts to another version, so a surrogate from a different build is ended
    // before it gets a request.
    if (hello->values[0].number != static_cast<std::int32_t>(frames::kProtocolVersion)) {
      Fail(fmt::format("speaks protocol version {}, not {}, {}; it was ended",
                       hello->values[0].number, frames::kProtocolVersion, During(call)),
           true);
      return false;
    }
    if (FAILED(hello->values[1].number)) {
      // The module did not load; the process serves nothing, and creating a
      // class says so by its result code, as it would in-process.
      platform::debug::OutputDebugLine(
          fmt::format("The component process of {} could not load it: {}", fileName_,
                      platform::text::Utf16ToUtf8(hello->values[2].text)));
    }
    return true;
  }

  // Sends `request` and reads its reply. False (the failure told, the
  // process ended) when that does not happen.
  bool Exchange(const Message& request, const CallName& call,
                std::optional<frames::Reply>* reply) {
    const std::string frame = frames::EncodeFrame(request);
    // EncodeFrame gives an empty frame for more than kMaxValues values or too large a payload. As
    // the channel is still in step, the process keeps running and no failure is counted, but the
    // device's last error tells of it.
    if (frame.empty()) {
      // Nothing was sent; the process is fine, the call is too large.
      SetFailure(fmt::format("a call to the component process of {} was too large {}", fileName_,
                             During(call)),
                 /*tell=*/true);
      return false;
    }
    // A failed write may have sent part of the frame, after which the channel cannot be used
    // again; Ended closes it and ends the process.
    if (!channel::WriteAll(channel_.Write(), frame)) {
      Ended(call);
      return false;
    }
    std::optional<Message> message;
    if (!Receive(call, &message)) return false;
    *reply = frames::ReadReply(*message);
    if (!*reply) {
      Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), true);
      return false;
    }
    return true;
  }

  bool Receive(const CallName& call, std::optional<Message>* message) {
    const std::optional<Clock::duration> limit = CallLimit();
    std::optional<Clock::time_point> deadline;
    // One deadline covers both the length and the payload, and it starts when the request has been
    // written: with 300 s, a length that comes after 299 s leaves 1 s for the payload.
    if (limit) deadline = Clock::now() + *limit;
    char length[frames::kLengthBytes];
    channel::ReadResult result = channel::ReadExactly(channel_.Read(), length, sizeof length,
                                                      deadline);
    std::string payload;
    if (result == channel::ReadResult::kDone) {
      const std::optional<std::uint32_t> size = frames::PayloadLength({length, sizeof length});
      // Without a believable length there is no telling where the next frame starts, so the
      // channel cannot be brought back in step and the process is ended.
      if (!size) {
        Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), true);
        return false;
      }
      // PayloadLength has bounded the size, so this allocates at most 64 MiB.
      payload.resize(*size);
      result = channel::ReadExactly(channel_.Read(), payload.data(), payload.size(), deadline);
    }
    switch (result) {
      case channel::ReadResult::kDone:
        break;
      case channel::ReadResult::kTimedOut:
        // The limit has a value here, since a read without a deadline does not time out. The
        // process must be ended: a late reply would be taken for the answer to the next request.
        Fail(fmt::format("did not answer within {} {} and was ended", LimitText(*limit),
                         During(call)),
             true);
        return false;
      case channel::ReadResult::kEnded:
      case channel::ReadResult::kFailed:
        Ended(call);
        return false;
    }
    *message = frames::DecodePayload(payload);
    if (!*message) {
      Fail(fmt::format("sent a malformed reply {} and was ended", During(call)), true);
      return false;
    }
    return true;
  }

  // The channel closed under a call: the process ended, or is ending.
  void Ended(const CallName& call) {
    std::string how = "ended";
    if (process_.IsValid()) {
      // The channel can close shortly before the process is gone. Waiting before Fail kills it
      // lets the report name the process's own exit code, such as "ended (segmentation fault)",
      // and not that of the kill.
      process_.WaitUntil(Clock::now() + kEndWait, false, nullptr);
      std::uint32_t code = platform::process::kStillActive;
      if (process_.HasEnded() && process_.ExitCode(&code)) {
        how = fmt::format("ended ({})", channel::DescribeExit(code));
      } else {
        // The process closed its end or its channel failed, yet it still ran after the wait or
        // gave no exit code; Fail ends it.
        how = "closed its channel and was ended";
      }
    }
    Fail(fmt::format("{} {}", how, During(call)), true);
  }

  // Ends the process (killed when `kill`), counts the failure, sets when the
  // next start may happen, and tells it.
  void Fail(const std::string& what, bool kill) {
    // The process is ended first, so the wait set below counts from when it is gone, and whoever
    // is told finds the channel closed.
    End(kill);
    ++failures_;
    // After a single failure the next call may start a new process at once; a wait comes only with
    // the second failure in a row.
    notBefore_ = Clock::time_point();
    if (failures_ >= 2) {
      // The second failure in a row waits 250 ms, the third 500 ms, the eighth 250 ms * 64 = 16 s.
      // From the ninth on it would be 250 ms * 128 = 32 s, cut to 30 s. The shift stops at 7, so a
      // long row of failures cannot overflow it.
      auto wait = kFirstBackOff * (1 << std::min(failures_ - 2, 7));
      notBefore_ = Clock::now() + std::min<Clock::duration>(wait, kLongestBackOff);
    }
    SetFailure(fmt::format("the component process of {} {}", fileName_, what), /*tell=*/true);
  }

  // Keeps one failure only: a newer one replaces the older, also when that was another device's
  // and was not asked for yet.
  void SetFailure(const std::string& text, bool tell) {
    failure_ = text;
    failureDevice_ = currentDevice_;
    if (tell) Tell(text);
  }

  void End(bool kill) {
    // Closed first in both cases: IsOpen is false from here on, and a process that waits for its
    // next request sees the end of its input and can leave by itself.
    channel_.Close();
    if (!process_.IsValid()) return;
    if (kill) {
      process_.Kill();
      process_.WaitUntil(Clock::now() + kEndWait, false, nullptr);
    } else if (process_.WaitUntil(Clock::now() + kEndWait, false, nullptr) !=
               platform::process::WaitResult::kEnded) {
      process_.Kill();
    }
    process_.Close();
  }

  // Guards all that changes below. The public methods take it and the private ones expect it to be
  // held; the destructor calls End without it, as nobody else has the object by then.
  std::mutex mutex_;
  // Must stay declared before fileName_, which the constructor derives from it.
  const std::string modulePath_;
  const std::string fileName_;
  platform::process::Process process_;
  channel::ChannelEnd channel_;
  // Counts the processes started so far; 0 is left for a Remote that was never made.
  unsigned generation_ = 0;
  // Failures in a row. Only an answered Call sets it back to 0, so a module that is created well
  // but dies in its calls still runs into the waits.
  int failures_ = 0;
  Clock::time_point notBefore_{};
  std::optional<std::string> failure_;
  std::string failureDevice_;
  std::string currentDevice_;  // of the call under way
};

// The running component processes by module path. A process lives while an
// object of it does.
struct Processes {
  std::mutex mutex;
  // Weak, so that the map keeps no process alive: the forwarding objects own it together, and the
  // last one to go ends it.
  std::map<std::string, std::weak_ptr<ComponentProcess>> byModule;
};
Processes& RunningProcesses() {
  static auto* processes = new Processes;
  return *processes;
}

std::shared_ptr<ComponentProcess> ProcessOf(const std::string& modulePath) {
  Processes& processes = RunningProcesses();
  const std::lock_guard<std::mutex> lock(processes.mutex);
  // Drops the entries of ended processes, so the map does not grow with the modules used over
  // time.
  std::erase_if(processes.byModule, [](const auto& entry) { return entry.second.expired(); });
  // The lookup adds an empty entry for a new module; locking that gives null, just as for an ended
  // process, so both cases make a new one. All under one lock, so two threads asking for the same
  // module share one process.
  std::weak_ptr<ComponentProcess>& slot = processes.byModule[modulePath];
  std::shared_ptr<ComponentProcess> process = slot.lock();
  if (!process) {
    process = std::make_shared<ComponentProcess>(modulePath);
    slot = process;
  }
  return process;
}

// The private interface that tells a forwarding object from a component's.
constexpr IID kForwardingIid = {0x3F0C9A52, 0x6D1E, 0x4B8A,
                                {0x91, 0x2C, 0x7E, 0x44, 0x0B, 0x5D, 0x18, 0xA3}};

// One argument of a forwarded method, as a value and back.
inline Value ArgumentValue(BSTR text) {
  // A null BSTR and an empty one stay distinct on the channel: null becomes kNullText, "" becomes
  // kText with 0 units. SysStringLen keeps zero characters inside the text.
  return text == nullptr ? Value::NullText()
                         : Value::Text(std::u16string_view(text, ::SysStringLen(text)));
}
inline Value ArgumentValue(BSTR* text) {
  // The out parameters are cleared before the call, so the caller finds null or 0 whenever the
  // call fails and no value is handed over.
  if (text != nullptr) *text = nullptr;
  return Value::Marker(Value::Tag::kTextOut);
}
inline Value ArgumentValue(std::int32_t* number) {
  if (number != nullptr) *number = 0;
  return Value::Marker(Value::Tag::kNumberOut);
}

inline bool IsOut(BSTR) { return false; }
inline bool IsOut(BSTR*) { return true; }
inline bool IsOut(std::int32_t*) { return true; }

// Hands a reply value to an out parameter. False when it does not fit.
inline bool GiveOut(BSTR, std::vector<Value>::const_iterator&, bool*) { return true; }
inline bool GiveOut(BSTR* text, std::vector<Value>::const_iterator& next, bool* memory) {
  // Takes the value even when the caller passed a null pointer, so the next out parameter gets the
  // value meant for it.
  const Value& value = *next++;
  if (!value.IsText()) return false;
  if (text == nullptr || value.tag == Value::Tag::kNullText) return true;
  *text = ::SysAllocStringLen(value.text.data(), static_cast<std::uint32_t>(value.text.size()));
  // Out of memory is noted apart from a misfit: the reply was good, so Forward returns
  // E_OUTOFMEMORY and does not end the process.
  if (*text == nullptr) *memory = false;
  return true;
}
inline bool GiveOut(std::int32_t* number, std::vector<Value>::const_iterator& next, bool*) {
  const Value& value = *next++;
  if (value.tag != Value::Tag::kNumber) return false;
  if (number != nullptr) *number = value.number;
  return true;
}
inline void ClearOut(BSTR) {}
// Frees strings that were handed over before a later value turned out not to fit, so the caller
// gets no half-filled result to free.
inline void ClearOut(BSTR* text) {
  if (text != nullptr && *text != nullptr) {
    ::SysFreeString(*text);
    *text = nullptr;
  }
}
inline void ClearOut(std::int32_t* number) {
  if (number != nullptr) *number = 0;
}

std::string DeviceText(BSTR text) {
  return text == nullptr ? std::string()
                         : platform::text::Utf16ToUtf8(std::u16string_view(text, ::SysStringLen(text)));
}

// What both forwarding objects share: the process and the remote object.
class Forwarder {
 public:
  // Nothing is made in the component process yet: `remote` says what to make, and Create, or the
  // first Forward, fills in its id.
  Forwarder(std::shared_ptr<ComponentProcess> process, ComponentProcess::Remote remote)
      : process_(std::move(process)), remote_(remote) {}
  Forwarder(Forwarder&& other) noexcept = default;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  Forwarder& operator=(Forwarder&&) = delete;
  // The object made in the process goes with the last holder of it.
  ~Forwarder() {
    // A moved-from Forwarder has no process, so the remote object is released once although the
    // forwarder is moved into its COM object. The process itself ends after this when process_ was
    // the last pointer to it.
    if (process_) process_->Release(remote_);
  }

  HRESULT Create() {
    return process_->Create(&remote_, CallName{"CoCreateInstance", {}});
  }

  template <typename Interface, typename... Params>
  HRESULT Forward(HRESULT (COM_CALL Interface::*method)(Params...), Params... params) {
    const char* name = component_call_detail::MethodName(method);
    std::string device;
    // A method whose first parameter is a BSTR names the device there, and failures are kept under
    // that name. For GetIcons(BSTR*) the first parameter is an out text, so the device stays
    // empty.
    if constexpr (sizeof...(Params) > 0) {
      using First = std::tuple_element_t<0, std::tuple<Params...>>;
      if constexpr (std::is_same_v<First, BSTR>) {
        device = DeviceText(std::get<0>(std::forward_as_tuple(params...)));
      }
    }
    // An exception thrown in this block, such as a failed allocation, must not cross the COM
    // boundary; it becomes E_OUTOFMEMORY with the out parameters cleared.
    try {
      // The braces fix the order of evaluation from left to right, so the values go out in the
      // order of the method's parameters.
      std::vector<Value> arguments{ArgumentValue(params)...};
      const CallName call{name, device};
      std::vector<Value> outs;
      const HRESULT code =
          process_->Call(&remote_, SlotOf<Interface>(method), std::move(arguments), call, &outs);
      // The process failed, and Call has already recorded why. Going on would take the missing
      // values for a malformed reply and count a second failure.
      if (code == kComponentProcessFailed && outs.empty()) return code;
      // Counts the out parameters: EditSystemSetup(name, setup, newSetup) gives 0 + 0 + 1 = 1,
      // Shutdown(name) gives 0. A failing method may send its code alone, without values; a
      // success must bring them all.
      const std::size_t wanted = (std::size_t{IsOut(params)} + ... + 0);
      if (outs.size() != wanted) {
        // A reply that does not fit the method: the code is ignored as well.
        if (SUCCEEDED(code) || !outs.empty()) {
          process_->Malformed(call);
          return kComponentProcessFailed;
        }
        return code;
      }
      auto next = std::as_const(outs).begin();
      bool memory = true;
      // Goes through the parameters from left to right and stops at the first misfit. `next`
      // cannot run past the end, because the count was compared above.
      const bool fits = (GiveOut(params, next, &memory) && ... && true);
      if (!fits) {
        (ClearOut(params), ...);
        process_->Malformed(call);
        return kComponentProcessFailed;
      }
      if (!memory) {
        (ClearOut(params), ...);
        return E_OUTOFMEMORY;
      }
      // The questions asked about a failure leave it for GetLastError.
      if (SUCCEEDED(code) && std::string_view(name) != "GetErrorAction" &&
          std::string_view(name) != "GetErrorResponseOptions") {
        process_->ClearFailure(device);
      }
      return code;
    } catch (...) {
      (ClearOut(params), ...);
      return E_OUTOFMEMORY;
    }
  }

  // The failure the last call left for `instanceName`, if any.
  std::optional<std::string> TakeFailure(BSTR instanceName) {
    return process_->TakeFailure(DeviceText(instanceName));
  }

  const IID& Iid() const { return remote_.iid; }
  ComponentProcess& Process() { return *process_; }

 private:
  std::shared_ptr<ComponentProcess> process_;
  ComponentProcess::Remote remote_;
};

// What QueryInterface hands out for kForwardingIid: the forwarder, held
// until Unhold.
class ForwardingAccess {
 public:
  virtual Forwarder& GetForwarder() = 0;
  // Needed because the pointer handed out is not an IUnknown: its holder gives the reference back
  // with this and not with Release.
  virtual void Unhold() = 0;

 protected:
  // Protected, so nobody can delete the object through this class; its reference count decides
  // when it goes.
  ~ForwardingAccess() = default;
};

template <typename Interface>
class Forwarding : public platform::com::ComObject<Interface>, public ForwardingAccess {
 public:
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    // This pointer is a ForwardingAccess and must not be used as an IUnknown. The id is private to
    // this code, so only HeldForwarder asks for it.
    if (riid == kForwardingIid) {
      *object = static_cast<ForwardingAccess*>(this);
      this->AddRef();
      return S_OK;
    }
    // Answers the id the object was created with as Interface, whether or not the base class knows
    // that id.
    if (riid == forwarder_.Iid()) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    // Other interfaces are not asked of the component in its process, so it cannot offer more than
    // the base class answers.
    return platform::com::ComObject<Interface>::QueryInterface(riid, object);
  }
  HRESULT Create() { return forwarder_.Create(); }
  Forwarder& GetForwarder() override { return forwarder_; }
  void Unhold() override { this->Release(); }

 protected:
  explicit Forwarding(Forwarder forwarder) : forwarder_(std::move(forwarder)) {}
  Forwarder forwarder_;
};

// The forwarder behind `component`, held while it lives; null for a
// component of the host's own process.
class HeldForwarder final {
 public:
  explicit HeldForwarder(IUnknown* component) {
    void* access = nullptr;
    // A component of the host's own process does not know the private id and refuses it, which
    // leaves access_ null. On success the reference taken is given back by the destructor.
    if (component != nullptr && SUCCEEDED(component->QueryInterface(kForwardingIid, &access))) {
      access_ = static_cast<ForwardingAccess*>(access);
    }
  }
  ~HeldForwarder() {
    if (access_ != nullptr) access_->Unhold();
  }
  HeldForwarder(const HeldForwarder&) = delete;
  HeldForwarder& operator=(const HeldForwarder&) = delete;
  Forwarder* Get() const { return access_ ? &access_->GetForwarder() : nullptr; }

 private:
  ForwardingAccess* access_ = nullptr;
};

// Each method below only passes its arguments on. Forward derives the slot, the device and the out
// parameters from the method pointer and its parameter types, so the arguments must be given in
// the declared order.
#define FORWARD(Interface, Name, ...) return forwarder_.Forward(&Interface::Name, __VA_ARGS__)

class ForwardingIntegration final : public Forwarding<IIntegration> {
 public:
  explicit ForwardingIntegration(Forwarder forwarder) : Forwarding(std::move(forwarder)) {}

  HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) override {
    FORWARD(IIntegration, GetIntegrationTypeInfo, reply);
  }
  HRESULT COM_CALL GetIcons(BSTR* reply) override { FORWARD(IIntegration, GetIcons, reply); }
  HRESULT COM_CALL EditSystemSetup(BSTR name, BSTR setup, BSTR* newSetup) override {
    FORWARD(IIntegration, EditSystemSetup, name, setup, newSetup);
  }
  HRESULT COM_CALL GetFunctionList(BSTR name, BSTR* reply) override {
    FORWARD(IIntegration, GetFunctionList, name, reply);
  }
  HRESULT COM_CALL GetActiveXControl(BSTR name, BSTR* reply) override {
    FORWARD(IIntegration, GetActiveXControl, name, reply);
  }
  HRESULT COM_CALL SetControlData(BSTR name, BSTR function, BSTR data) override {
    FORWARD(IIntegration, SetControlData, name, function, data);
  }
  HRESULT COM_CALL GetControlData(BSTR name, BSTR function, BSTR* data) override {
    FORWARD(IIntegration, GetControlData, name, function, data);
  }
  HRESULT COM_CALL Startup(BSTR name, BSTR first, BSTR connection, BSTR second) override {
    FORWARD(IIntegration, Startup, name, first, connection, second);
  }
  HRESULT COM_CALL Shutdown(BSTR name) override { FORWARD(IIntegration, Shutdown, name); }
  HRESULT COM_CALL RunCommand(BSTR name, BSTR first, BSTR second) override {
    FORWARD(IIntegration, RunCommand, name, first, second);
  }
  HRESULT COM_CALL GetLastError(BSTR name, BSTR* errorText) override {
    // A failure of the component process is the device's last error.
    if (std::optional<std::string> failure = forwarder_.TakeFailure(name)) {
      if (errorText == nullptr) return E_POINTER;
      const std::u16string text = platform::text::Utf8ToUtf16(*failure);
      *errorText = ::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
      // The caller owns the returned string, as with one from the component itself.
      return *errorText == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    FORWARD(IIntegration, GetLastError, name, errorText);
  }
  HRESULT COM_CALL IsControlDataValid(BSTR name, BSTR data, BSTR* reply) override {
    FORWARD(IIntegration, IsControlDataValid, name, data, reply);
  }
  HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) override {
    FORWARD(IIntegration, HasSystemSetupDialog, reply);
  }
  HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) override {
    FORWARD(IIntegration, HasSingleDeckLocation, reply);
  }
  HRESULT COM_CALL GetErrorAction(BSTR name, BSTR* reply) override {
    FORWARD(IIntegration, GetErrorAction, name, reply);
  }
  HRESULT COM_CALL GetErrorResponseOptions(BSTR name, std::int32_t* options) override {
    FORWARD(IIntegration, GetErrorResponseOptions, name, options);
  }
};

class ForwardingAssemblyChange final : public Forwarding<IAssemblyChange> {
 public:
  explicit ForwardingAssemblyChange(Forwarder forwarder) : Forwarding(std::move(forwarder)) {}

  HRESULT COM_CALL GetLoadCommandList(BSTR name, BSTR* reply) override {
    FORWARD(IAssemblyChange, GetLoadCommandList, name, reply);
  }
  HRESULT COM_CALL GetUnloadCommandList(BSTR name, BSTR* reply) override {
    FORWARD(IAssemblyChange, GetUnloadCommandList, name, reply);
  }
  HRESULT COM_CALL LoadFromDevice(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, LoadFromDevice, name, argument);
  }
  HRESULT COM_CALL UnloadToDevice(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, UnloadToDevice, name, argument);
  }
  HRESULT COM_CALL IsEmpty(BSTR name, BSTR argument, BSTR* reply) override {
    FORWARD(IAssemblyChange, IsEmpty, name, argument, reply);
  }
  HRESULT COM_CALL SetNotEmpty(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, SetNotEmpty, name, argument);
  }
  HRESULT COM_CALL HasBarcodeReader(BSTR name, BSTR* reply) override {
    FORWARD(IAssemblyChange, HasBarcodeReader, name, reply);
  }
  HRESULT COM_CALL GetBarcode(BSTR name, BSTR argument, BSTR* reply) override {
    FORWARD(IAssemblyChange, GetBarcode, name, argument, reply);
  }
  HRESULT COM_CALL EnableBarcode(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, EnableBarcode, name, argument);
  }
  HRESULT COM_CALL PrepareToUnload(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, PrepareToUnload, name, argument);
  }
  HRESULT COM_CALL IsFull(BSTR name, BSTR argument, BSTR* reply) override {
    FORWARD(IAssemblyChange, IsFull, name, argument, reply);
  }
  HRESULT COM_CALL SetEmpty(BSTR name, BSTR argument) override {
    FORWARD(IAssemblyChange, SetEmpty, name, argument);
  }
};

#undef FORWARD

}  // namespace

Isolation IsolationOf(const std::string& modulePath) {
  // Asked first since a module of another architecture cannot be loaded here at all: it is
  // isolated whatever the setting and the description say.
  if (OtherArchitecture(modulePath)) return Isolation::kArchitecture;
  if (NamedBySetting(modulePath)) return Isolation::kSetting;
  component_description::Description description;
  std::string error;
  // A description that is missing or cannot be read counts as one that does not ask for isolation;
  // the error text is dropped.
  if (component_description::Read(component_description::PathBeside(modulePath), &description,
                                  &error) == component_description::ReadStatus::kRead &&
      description.isolated) {
    return Isolation::kDescription;
  }
  return Isolation::kInProcess;
}

const char* IsolationText(Isolation isolation) {
  switch (isolation) {
    case Isolation::kInProcess: return "in-process";
    case Isolation::kSetting: return "isolated (setting)";
    case Isolation::kDescription: return "isolated (description)";
    case Isolation::kArchitecture: return "isolated (other architecture)";
  }
  return "in-process";
}

HRESULT CreateIsolated(const std::string& modulePath, REFCLSID clsid, REFIID iid,
                       bool assemblyChange, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    ComponentProcess::Remote remote;
    remote.clsid = clsid;
    remote.iid = iid;
    remote.assemblyChange = assemblyChange;
    // Joins the module's running component process or prepares a new one, which starts only when
    // `make` creates the object. Components of one module thus share a process, and a crash takes
    // all of them with it.
    Forwarder forwarder(ProcessOf(modulePath), remote);
    // Made, then created in the process; handed out only when that worked.
    const auto make = [&](auto* made, auto* asInterface) {
      const HRESULT created = made->Create();
      if (FAILED(created)) {
        made->Release();
        // At creation a failed process is reported by a code of its own, so the caller can tell a
        // component that never came up from one that failed in a later call. The component's own
        // codes pass unchanged.
        return created == kComponentProcessFailed ? kComponentProcessNotStarted : created;
      }
      *object = asInterface;
      return created;
    };
    HRESULT code = S_OK;
    // The class made here must match Remote::assemblyChange: the flag tells the component process
    // which interface to make, and so which methods the slot numbers mean.
    if (assemblyChange) {
      auto* made = new ForwardingAssemblyChange(std::move(forwarder));
      code = make(made, static_cast<IAssemblyChange*>(made));
    } else {
      auto* made = new ForwardingIntegration(std::move(forwarder));
      code = make(made, static_cast<IIntegration*>(made));
    }
    return code;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool IsIsolatedObject(IUnknown* component) { return HeldForwarder(component).Get() != nullptr; }

std::optional<platform::gdi::BitmapHandle> IsolatedComponentBitmap(IUnknown* component,
                                                                   const std::string& componentPath,
                                                                   std::int32_t number,
                                                                   std::string_view ending) {
  // Holds the object through the whole read, so its Forwarder, and with it the process, stays
  // alive.
  const HeldForwarder held(component);
  // No value means that the component is not isolated. An isolated one without a picture gives an
  // empty handle instead, so the two can be told apart.
  if (held.Get() == nullptr) return std::nullopt;
  if (number != 0) {
    std::string bytes;
    const std::optional<platform::gdi::ResourceBytes> found =
        held.Get()->Process().BitmapResource(componentPath, number, &bytes);
    // The failure is already recorded and told; an empty handle keeps this from looking like a
    // component of the host's own process.
    if (!found) return platform::gdi::BitmapHandle();
    if (found->status == platform::gdi::ResourceStatus::kFound) {
      return platform::gdi::Bitmap::CreateFromPackedDib(
          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    // The module was read and has no such resource, so the picture is simply missing. Other
    // statuses, such as a module that was not loaded, go on to the bitmap file, as does number 0.
    if (found->status == platform::gdi::ResourceStatus::kNoResource) {
      return platform::gdi::BitmapHandle();
    }
  }
  // A bitmap file is only read, never run: the host reads it itself.
  return integration_bitmaps::LoadBitmapFile(integration_bitmaps::BitmapFileName(componentPath, ending));
}

void SetEventHandler(EventHandler handler) {
  // There is one handler for all component processes; an empty one turns the reports to it off. A
  // report that has already copied the old handler may still call it after this returns.
  const std::lock_guard<std::mutex> lock(EventHandlers().mutex);
  EventHandlers().handler = std::move(handler);
}

}  // namespace integration::isolation

namespace integration {

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, bool assemblyChange, void** object) {
  platform::com::ClassRegistration registration;
  // A class that is not found in the registration is left to CoCreateInstance, so the caller gets
  // the system's own error code for it.
  if (platform::com::FindClass(clsid, &registration) &&
      isolation::IsolationOf(registration.modulePath) != isolation::Isolation::kInProcess) {
    return isolation::CreateIsolated(registration.modulePath, clsid, iid, assemblyChange, object);
  }
  return ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

}  // namespace integration

bool CIntegration::IsIsolated() const {
  // Asks the object itself and not the settings, so the answer stays right for this component when
  // the setting or the description changes after it was created.
  return integration::isolation::IsIsolatedObject(m_integration.Get());
}

void CIntegration::SetComponentProcessEventHandler(
    std::function<void(const std::string&)> handler) {
  // Applies to the whole host process and not to one CIntegration: it replaces the handler set
  // before, whichever caller set it.
  integration::isolation::SetEventHandler(std::move(handler));
}
