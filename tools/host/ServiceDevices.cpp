// The resources of the integrations and devices: the lists, one device,
// the bitmaps, and the changes of the configured devices.

#include "tools/host/ServiceInternal.h"

#include <list>

#include "manager/IntegrationManager.h"
#include "platform/file/File.h"
#include "platform/gdi/Bitmap.h"

namespace host::service_detail {

namespace {

// The members of one record of `list --json`, appended as the command's
// output writes them (HostServiceTest.ListsAreTheListCommandsRecords...
// holds the two to the same members).
class RecordWriter final {
 public:
  // The record lives as long as the writer: the constructor opens the brace and the destructor
  // closes it. The text is complete JSON only after the writer has gone out of scope, and the
  // string must outlive it.
  explicit RecordWriter(std::string* out) : out_(*out) { out_ += '{'; }
  ~RecordWriter() { out_ += '}'; }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Field(const char* name, const std::string& value) {
    Name(name);
    json::AppendQuoted(&out_, value);
  }
  void Flag(const char* name, bool value) {
    Name(name);
    out_ += value ? "true" : "false";
  }
  // Values are quoted one by one with commas between them; an empty vector gives [].
  void List(const char* name, const std::vector<std::string>& values) {
    Name(name);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_ += ',';
      json::AppendQuoted(&out_, values[i]);
    }
    out_ += ']';
  }

 private:
  // Writes the separator and the key, so each member must start here. The name is copied without
  // escaping and must therefore be a literal that needs none, unlike the values.
  void Name(const char* name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

// Calls into the integration, so it has to run on the library thread, as it does from ListBody.
// The connections are fetched before the writer opens its brace.
void AppendIntegration(std::string* out, CIntegration& integration) {
  CStringArray connections;
  integration.GetConnectionList(connections);
  RecordWriter record(out);
  record.Field("type", integration.GetType());
  record.Field("baseName", integration.GetBaseName());
  record.Field("shortDisplayName", integration.GetShortDisplayName());
  record.Field("longDisplayName", integration.GetLongDisplayName());
  record.Field("path", integration.GetPath());
  record.Field("connectionType", integration.GetConnectionType());
  record.List("connections", connections);
  record.Flag("systemSetupDialog", integration.HasSystemSetupDialog());
  record.Flag("assemblyChange", integration.SupportsAssemblyChange());
  record.Flag("preErrorAction", integration.SupportsPreErrorAction());
  record.Flag("postErrorAction", integration.SupportsPostErrorAction());
  record.Flag("errorResponseOptions", integration.SupportsGetErrorResponseOptions());
  record.Flag("isolated", integration.IsIsolated());
}

// A device's record of `list --json`, and what this service last did to it.
void AppendDevice(std::string* out, CIntegrationDevice& device, const std::string& state) {
  RecordWriter record(out);
  record.Field("instanceName", device.GetInstanceName());
  record.Field("type", device.GetIntegrationType());
  record.Field("shortDisplayName", device.GetShortDisplayName());
  record.Field("longDisplayName", device.GetLongDisplayName());
  record.Field("connection", device.GetConnection());
  record.Field("deckPlate", device.GetDeckPlate());
  // The state is handed in and not looked up here, because ListBody calls this with statesMutex_
  // held and StateOf would lock it a second time.
  record.Field("state", state);
}

// What a device's state reads before this service started or shut it down.
constexpr const char* kNotStarted = "not started";

}  // namespace

// Takes statesMutex_ itself, so the caller must not hold it; code that does, such as ListBody,
// searches states_ directly and calls Shown. A name without an entry reads as kNotStarted.
std::string Service::StateOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(statesMutex_);
  const auto found = states_.find(name);
  return Shown(name, found == states_.end() ? kNotStarted : found->second);
}

// A failure that waits for an answer hides the kept state but does not replace it: a device kept
// as "started" reads "error" while its failed run is pending, and "started" again after a skip.
std::string Service::Shown(const std::string& name, const std::string& kept) const {
  return failures_.Pending(name) ? "error" : kept;
}

// Returns the cached JSON when it is current, else builds it on the library thread. A null return
// means that the call was not run (see *result) or that the library threw (see *failure). A cache
// hit on the first check leaves *result untouched, so callers must set it to kDone beforehand.
std::shared_ptr<const std::string> Service::ListBody(bool devices, std::string* failure,
                                                     LibraryThread::Result* result) {
  // Each list has its own cached body and version, both guarded by bodiesMutex_; the references
  // let one path serve the two.
  std::shared_ptr<const std::string>& cached = devices ? devicesBody_ : integrationsBody_;
  std::uint64_t& cachedVersion = devices ? devicesVersion_ : integrationsVersion_;
  {
    std::lock_guard<std::mutex> lock(bodiesMutex_);
    // Run and AnswerError raise version_ when something may have changed, so an equal version
    // means the text still holds. Answering here also spares the request a wait behind a long
    // command.
    if (cached && cachedVersion == version_) return cached;
  }
  std::shared_ptr<const std::string> body;
  *result = library_.Call("list", {}, [&] {
    // No command runs meanwhile: the version read here is the working copy's.
    const std::uint64_t version = version_;
    {
      std::lock_guard<std::mutex> lock(bodiesMutex_);
      // Another request may have built the list while this one was queued: if two miss at version
      // 7, the first stores its text for 7 and the second takes it here.
      if (cached && cachedVersion == version) {
        body = cached;
        return;
      }
    }
    try {
      auto text = std::make_shared<std::string>();
      CIntegrationManager* manager = CIntegrationManager::GetSingleton();
      if (devices) {
        std::list<CIntegrationDevice*> all;
        manager->GetDeviceList(all);
        // Only an estimate to save reallocations: 10 devices reserve 32 + 10 * 224 = 2272 bytes,
        // and longer records still fit because the string grows.
        text->reserve(32 + all.size() * 224);
        *text += "{\"devices\":[";
        // Held for the whole loop, so all the records show the states of one moment.
        std::lock_guard<std::mutex> lock(statesMutex_);
        for (CIntegrationDevice* device : all) {
          // The text ends in '[' only before the first record; after that it ends in the '}' of
          // the previous one, and a comma is due.
          if (text->back() != '[') *text += ',';
          const auto state = states_.find(device->GetInstanceName());
          AppendDevice(text.get(), *device,
                       Shown(device->GetInstanceName(),
                             state == states_.end() ? kNotStarted : state->second));
        }
      } else {
        std::list<CIntegration*> all;
        manager->GetIntegrationList(all);
        *text += "{\"integrations\":[";
        for (CIntegration* integration : all) {
          if (text->back() != '[') *text += ',';
          AppendIntegration(text.get(), *integration);
        }
      }
      *text += "]}";
      body = std::move(text);
      std::lock_guard<std::mutex> lock(bodiesMutex_);
      // Body and version change together under the lock, so no reader pairs an old text with a new
      // version. Replies that still hold the former body keep it alive through their shared_ptr.
      cached = body;
      cachedVersion = version;
    } catch (const std::exception& e) {
      *failure = e.what();
    }
  });
  return body;
}

http::Response Service::GetIntegrations(const Call&) {
  std::string failure;
  LibraryThread::Result result = LibraryThread::Result::kDone;
  std::shared_ptr<const std::string> body = ListBody(false, &failure, &result);
  // The result is checked first: a call that was not run also leaves the body null, but is a 503
  // the client may try again, not a failure of the library.
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!body) return ErrorReply(500, failure);
  return SharedReply(std::move(body));
}

http::Response Service::GetDevices(const Call&) {
  std::string failure;
  LibraryThread::Result result = LibraryThread::Result::kDone;
  std::shared_ptr<const std::string> body = ListBody(true, &failure, &result);
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!body) return ErrorReply(500, failure);
  return SharedReply(std::move(body));
}

http::Response Service::GetBitmap(const Call& call) {
  const std::string& type = call.parts[0];
  const std::string& size = call.parts[1];
  // The rest relies on the size being one of these two names: the choice of bitmap treats whatever
  // is not small as large, and the message cuts "small" or "large" out of the first five
  // characters.
  if (size != "small.png" && size != "large.png") return ErrorReply(404, "no such bitmap");
  const std::string temporary = paths_.runDirectory + "/bitmap-" +
                                std::to_string(nextTemporary_++) + ".png";
  // Set inside the library call and read after it; 200 stands unless a step there fails.
  int status = 200;
  std::string message;
  const LibraryThread::Result result = library_.Call("bitmap " + type, {}, [&] {
    try {
      CIntegration* integration = CIntegrationManager::GetSingleton()->FindIntegration(type);
      if (integration == nullptr) {
        status = 404;
        message = "no integration of type '" + type + "'";
        return;
      }
      // Only fetching the bitmap and writing the PNG take up the library thread; the file is read
      // back after the call, so other requests are not held up by it.
      platform::gdi::BitmapHandle bitmap = integration->GetBitmapHandle(
          size == "small.png" ? CIntegration::SmallBitmap : CIntegration::LargeBitmap);
      if (!bitmap) {
        status = 404;
        message = "integration '" + type + "' has no " + size.substr(0, 5) + " bitmap";
      } else if (!platform::gdi::SavePng(*bitmap, temporary)) {
        status = 500;
        message = "cannot write the bitmap as PNG";
      }
    } catch (const std::exception& e) {
      status = 500;
      message = e.what();
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, "the library is busy or stopping");
  if (status != 200) return ErrorReply(status, message);
  http::Response png;
  png.contentType = "image/png";
  png.body = ReadWholeFile(temporary);
  platform::file::RemoveFile(temporary);
  return png;
}

http::Response Service::GetDevice(const Call& call) {
  const std::string& name = call.parts[0];
  std::string body;
  std::string failure;
  const LibraryThread::Result result = library_.Call("show " + name, name, [&] {
    try {
      CIntegrationDevice* device = CIntegrationManager::GetSingleton()->FindIntegrationDevice(name);
      // StateOf may lock here because this path holds no mutex. The body stays empty when the
      // device is not found, which is what the 404 below tests.
      if (device != nullptr) AppendDevice(&body, *device, StateOf(name));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  // Checked before the body, since an exception may leave it empty, which would read as a missing
  // device, or holding a record cut short.
  if (!failure.empty()) return ErrorReply(500, failure);
  if (body.empty()) return ErrorReply(404, "no device named '" + name + "'");
  return JsonReply(200, std::move(body));
}

http::Response Service::AddDevice(const Call& call) {
  std::vector<std::string> words = {"add", json::String(call.body, "type")};
  // Presence of the key decides, not its value: a connection given as an empty string is still
  // passed on, while a missing one leaves the option out and the choice to the command.
  if (json::Find(call.body, "connection") != nullptr) {
    words.insert(words.end(), {"--connection", json::String(call.body, "connection")});
  }
  if (json::Find(call.body, "deck") != nullptr) words.insert(words.end(), {"--deck", json::String(call.body, "deck")});
  return Command(words);
}

// Once the command succeeds, PublishAfter also drops the device's kept state and its failure.
http::Response Service::RemoveDevice(const Call& call) { return Command({"remove", call.parts[0]}); }

http::Response Service::SetConnection(const Call& call) {
  return Command({"set", call.parts[0], "connection", json::String(call.body, "value")});
}

http::Response Service::SetDeck(const Call& call) {
  return Command({"set", call.parts[0], "deck", json::String(call.body, "value")});
}

http::Response Service::EditSetup(const Call& call) {
  std::optional<std::vector<std::string>> sets = json::Strings(call.body, "set");
  if (!sets) return ErrorReply(400, "\"set\" must be an array of KEY=VALUE strings");
  std::vector<std::string> words = {"setup", call.parts[0]};
  // Each edit gets its own option, in the order given: ["A=1","B=2"] becomes setup NAME --set A=1
  // --set B=2. The KEY=VALUE form is not checked here, and an empty array runs setup NAME alone.
  for (const std::string& edit : *sets) words.insert(words.end(), {"--set", edit});
  return Command(words);
}

}  // namespace host::service_detail
