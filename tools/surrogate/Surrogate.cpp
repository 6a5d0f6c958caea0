// integration-surrogate: serves one component module to the library that
// started it, over the private channel it was given as its standard input
// and output (integration/ComponentCallChannel.h, ComponentCallFrames.h).
//
//   integration-surrogate MODULE PARENT
//
// PARENT is the id of the library's process; the surrogate ends when it
// does, even while a component call hangs.
//
// It loads MODULE, says so (kHello), then answers one request after another
// on a single-threaded apartment: it creates the module's classes (from the
// module's class factories, as the COM runtime does for an in-process
// server; through the runtime for a class the module does not serve itself),
// calls their methods by slot, releases them, and reads the
// module's bitmap resources. It ends when the library closes the channel,
// and ends at once on a request it cannot read, since then the two sides no
// longer agree on where a frame starts. Exit codes: 0 the channel was
// closed, 2 usage, 3 no channel, 4 a malformed request.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "integration/ComponentCallChannel.h"
#include "integration/ComponentCallFrames.h"
#include "integration/ComponentCallSlots.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/gdi/ModuleResources.h"
#include "platform/text/Text.h"

namespace {

namespace channel = integration::component_channel;
namespace frames = integration::component_frames;
using frames::Kind;
using frames::Message;
using frames::Value;
using integration::component_call_detail::VisitSlot;

constexpr int kExitClosed = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoChannel = 3;
constexpr int kExitMalformed = 4;

// One argument of a method, made from its value and turned back into one.
template <typename Param>
class Argument;

template <>
class Argument<BSTR> {
 public:
  bool Take(const Value& value) {
    if (!value.IsText()) return false;
    if (value.tag == Value::Tag::kText) {
      text_ = platform::com::Bstr(value.text);
      if (text_.IsNull()) return false;
    }
    return true;
  }
  BSTR Pass() { return text_.get(); }
  void Give(std::vector<Value>&) const {}

 private:
  platform::com::Bstr text_;
};

template <>
class Argument<BSTR*> {
 public:
  bool Take(const Value& value) { return value.tag == Value::Tag::kTextOut; }
  BSTR* Pass() { return text_.out(); }
  void Give(std::vector<Value>& outs) const {
    outs.push_back(text_.IsNull() ? Value::NullText() : Value::Text(text_.View()));
  }

 private:
  platform::com::Bstr text_;
};

template <>
class Argument<std::int32_t*> {
 public:
  bool Take(const Value& value) { return value.tag == Value::Tag::kNumberOut; }
  std::int32_t* Pass() { return &number_; }
  void Give(std::vector<Value>& outs) const { outs.push_back(Value::Number(number_)); }

 private:
  std::int32_t number_ = 0;
};

// Calls `method` with the arguments in `values` (from index 2 on). Nullopt
// when they do not fit its parameters; otherwise the reply, whose outs are
// what the method left, or none when it threw (E_UNEXPECTED, as in-process).
template <typename Interface, typename... Params>
std::optional<Message> Invoke(Interface* object, HRESULT (COM_CALL Interface::*method)(Params...),
                              const std::vector<Value>& values) {
  constexpr std::size_t kFirst = 2;
  if (values.size() != kFirst + sizeof...(Params)) return std::nullopt;
  std::tuple<Argument<Params>...> arguments;
  const bool fits = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::get<I>(arguments).Take(values[kFirst + I]) && ... && true);
  }(std::index_sequence_for<Params...>{});
  if (!fits) return std::nullopt;
  Message reply{Kind::kReply, {}};
  HRESULT code = E_UNEXPECTED;
  try {
    code = std::apply([&](auto&... argument) { return (object->*method)(argument.Pass()...); },
                      arguments);
  } catch (...) {
    reply.values.push_back(Value::Number(E_UNEXPECTED));
    return reply;
  }
  reply.values.push_back(Value::Number(code));
  std::apply([&](const auto&... argument) { (argument.Give(reply.values), ...); }, arguments);
  return reply;
}

Message CodeReply(HRESULT code) { return Message{Kind::kReply, {Value::Number(code)}}; }

class Server final {
 public:
  // `getClassObject` is the loaded module's DllGetClassObject, or null.
  Server(std::string modulePath, DllGetClassObjectFunction getClassObject)
      : modulePath_(std::move(modulePath)), getClassObject_(getClassObject) {}

  // The reply to one request; nullopt when the request is malformed.
  std::optional<Message> Answer(const Message& request) {
    const std::vector<Value>& values = request.values;
    switch (request.kind) {
      case Kind::kCreate:
        if (values.size() != 3 || values[0].tag != Value::Tag::kBytes ||
            values[0].bytes.size() != sizeof(GUID) || values[1].tag != Value::Tag::kBytes ||
            values[1].bytes.size() != sizeof(GUID) || values[2].tag != Value::Tag::kNumber ||
            (values[2].number != 0 && values[2].number != 1)) {
          return std::nullopt;
        }
        return Create(values);
      case Kind::kCall: {
        if (values.size() < 2 || values[0].tag != Value::Tag::kNumber ||
            values[1].tag != Value::Tag::kNumber) {
          return std::nullopt;
        }
        const auto found = objects_.find(values[0].number);
        if (found == objects_.end()) return CodeReply(E_POINTER);
        std::optional<Message> reply;
        bool known = false;
        if (found->second.assemblyChange) {
          auto* object = static_cast<IAssemblyChange*>(found->second.object);
          known = VisitSlot<IAssemblyChange>(values[1].number, [&](auto method, const char*) {
            reply = Invoke(object, method, values);
          });
        } else {
          auto* object = static_cast<IIntegration*>(found->second.object);
          known = VisitSlot<IIntegration>(values[1].number, [&](auto method, const char*) {
            reply = Invoke(object, method, values);
          });
        }
        if (!known) return std::nullopt;
        return reply;
      }
      case Kind::kRelease: {
        if (values.size() != 1 || values[0].tag != Value::Tag::kNumber) return std::nullopt;
        const auto found = objects_.find(values[0].number);
        if (found != objects_.end()) {
          found->second.object->Release();
          objects_.erase(found);
        }
        return CodeReply(S_OK);
      }
      case Kind::kBitmap: {
        if (values.size() != 2 || values[0].tag != Value::Tag::kText ||
            values[1].tag != Value::Tag::kNumber) {
          return std::nullopt;
        }
        const platform::gdi::ResourceBytes found = platform::gdi::FindBitmapResource(
            platform::text::Utf16ToUtf8(values[0].text), values[1].number);
        const std::string bytes(reinterpret_cast<const char*>(found.bytes.data()),
                                found.bytes.size());
        return Message{Kind::kReply,
                       {Value::Number(S_OK), Value::Number(static_cast<int>(found.status)),
                        Value::Bytes(bytes)}};
      }
      case Kind::kHello:
      case Kind::kReply:
        break;
    }
    return std::nullopt;
  }

  void ReleaseAll() {
    for (auto& [id, held] : objects_) held.object->Release();
    objects_.clear();
  }

 private:
  struct Held {
    IUnknown* object;
    bool assemblyChange;
  };

  Message Create(const std::vector<Value>& values) {
    GUID clsid{};
    GUID iid{};
    std::memcpy(&clsid, values[0].bytes.data(), sizeof clsid);
    std::memcpy(&iid, values[1].bytes.data(), sizeof iid);
    void* object = nullptr;
    HRESULT code = E_UNEXPECTED;
    try {
      code = CreateFromModule(clsid, iid, &object);
      // A class the module does not serve itself is the runtime's to find,
      // as in the host's process.
      if (code == CLASS_E_CLASSNOTAVAILABLE) {
        code = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
      }
    } catch (...) {
      object = nullptr;
    }
    if (FAILED(code) || object == nullptr) {
      return CodeReply(FAILED(code) ? code : E_POINTER);
    }
    const std::int32_t id = nextId_++;
    objects_[id] = Held{static_cast<IUnknown*>(object), values[2].number == 1};
    return Message{Kind::kReply, {Value::Number(code), Value::Number(id)}};
  }

  // What CoCreateInstance does for a class of the module, asked of the
  // module already loaded: its class factory, then the instance.
  HRESULT CreateFromModule(const CLSID& clsid, const IID& iid, void** object) {
    *object = nullptr;
    if (getClassObject_ == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    void* factory = nullptr;
    HRESULT code = getClassObject_(clsid, IClassFactory::kIid, &factory);
    if (FAILED(code) || factory == nullptr) {
      return FAILED(code) ? code : CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* classFactory = static_cast<IClassFactory*>(factory);
    code = classFactory->CreateInstance(nullptr, iid, object);
    classFactory->Release();
    if (FAILED(code)) *object = nullptr;
    return code;
  }

  std::string modulePath_;
  DllGetClassObjectFunction getClassObject_;
  std::map<std::int32_t, Held> objects_;
  std::int32_t nextId_ = 1;
};

bool Send(const channel::ChannelEnd& end, const Message& message) {
  const std::string frame = frames::EncodeFrame(message);
  return !frame.empty() && channel::WriteAll(end.Write(), frame);
}

// The next request; kEnded when the library closed the channel.
channel::ReadResult Receive(const channel::ChannelEnd& end, std::optional<Message>* request) {
  char length[frames::kLengthBytes];
  channel::ReadResult result = channel::ReadExactly(end.Read(), length, sizeof length, {});
  if (result != channel::ReadResult::kDone) return result;
  const std::optional<std::uint32_t> size = frames::PayloadLength({length, sizeof length});
  if (!size) {
    request->reset();
    return channel::ReadResult::kDone;
  }
  std::string payload(*size, '\0');
  result = channel::ReadExactly(end.Read(), payload.data(), payload.size(), {});
  if (result != channel::ReadResult::kDone) return result;
  *request = frames::DecodePayload(payload);
  return channel::ReadResult::kDone;
}

}  // namespace

int main(int argc, char** argv) {
  channel::ChannelEnd end;
  if (!channel::TakeStandardChannel(&end)) {
    std::fprintf(stderr, "integration-surrogate: no channel on the standard input and output\n");
    return kExitNoChannel;
  }
  char* digitsEnd = nullptr;
  const long long parent = argc == 3 ? std::strtoll(argv[2], &digitsEnd, 10) : 0;
  if (argc != 3 || digitsEnd == argv[2] || *digitsEnd != '\0' || parent <= 0 ||
      !channel::EndWithParent(parent)) {
    std::fprintf(stderr,
                 "usage: integration-surrogate MODULE PARENT (started by the library only)\n");
    return kExitUsage;
  }
  channel::EndAtOnceOnFault();
  const platform::com::ApartmentScope apartment;
  const std::string modulePath = argv[1];
  std::string error;
  const auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(
      platform::com::FindModuleExport(modulePath, "DllGetClassObject", &error));
  const bool loaded = getClassObject != nullptr;
  if (!Send(end, Message{Kind::kHello,
                         {Value::Number(static_cast<std::int32_t>(frames::kProtocolVersion)),
                          Value::Number(loaded ? S_OK : CO_E_DLLNOTFOUND),
                          Value::Text(platform::text::Utf8ToUtf16(error))}})) {
    return kExitClosed;
  }
  Server server(modulePath, getClassObject);
  for (;;) {
    std::optional<Message> request;
    const channel::ReadResult result = Receive(end, &request);
    if (result != channel::ReadResult::kDone) break;
    std::optional<Message> reply;
    if (request) reply = server.Answer(*request);
    if (!reply) {
      std::fprintf(stderr, "integration-surrogate: a malformed request; ending\n");
      return kExitMalformed;
    }
    if (!Send(end, *reply)) break;
  }
  server.ReleaseAll();
  return kExitClosed;
}
