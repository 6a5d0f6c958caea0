#include "tools/integration-check/InterfaceDriver.h"

#include <optional>
#include <string_view>
#include <utility>

#include "integration/BitmapSources.h"
#include "integration/ComponentCallIsolated.h"
#include "platform/gdi/Bitmap.h"
#include "support/XMLParser.h"

namespace integration_check::probe {

// Writes the type and base name only when both are present, but the connections earlier, so after
// a false return `identity` may be partly filled. A missing connection is reported as an error and
// yet does not stop the run: the return value can still be true.
bool InterfaceDriver::CheckTypeInfo(IIntegration* component, Identity* identity) {
  Exchange x{"GetIntegrationTypeInfo", "no arguments"};
  x.hr = session_.Calling(x.method, x.sent, [&] {
    return CallComponent(component, &IIntegration::GetIntegrationTypeInfo, ReplyOut(x.reply));
  });
  if (FAILED(x.hr)) {
    session_.Error("result-code", x.method, x.sent, x.Got(),
                   "the type query fails, so the integration is never usable");
    session_.CheckLastError(component, x, Plain(""));
    return false;
  }
  // FAILED treats 1 as a success, so it needs a test of its own. The reply is still checked in
  // full, which lets the same run report further findings, and the last line then returns false.
  if (x.hr == 1) {
    session_.Error(
        "result-one", x.method, x.sent, x.Got(),
        "the result 1 is the library's own failure code: the integration is rejected even "
        "with a complete reply");
  }
  // Both values are asked for before either is tested, so a reply that lacks both is checked for
  // each.
  const std::optional<std::string> type = session_.RequireValue(x, "Type");
  const std::optional<std::string> baseName = session_.RequireValue(x, "BaseName");
  CXMLParser parser;
  std::string connectionType;
  parser.GetTagValue(x.reply, "ConnectionType", connectionType);
  identity->connections = session_.ReadList(x.reply, "ConnectionList", "Connection");
  if (Trim(connectionType).empty() && identity->connections.empty()) {
    session_.Error(
        "connection", x.method, x.sent, x.Got(),
        "the reply needs a <ConnectionType> with a value or a <ConnectionList> with at least "
        "one non-empty <Connection>");
  } else {
    session_.Pass(x.method);
  }
  // "Serial" names a kind of connection and no port, so a port name takes its place, even over a
  // ConnectionList in the same reply. Case and outer blanks do not matter: " serial " also gives
  // COM1.
  if (platform::text::EqualsIgnoreCase(Trim(connectionType), "Serial")) {
    identity->connections = {"COM1"};
  }
  if (!type || !baseName) return false;
  // Each value is compared with its trimmed copy: "Shaker " differs from "Shaker" and draws the
  // warning. The untrimmed text is still what goes into `identity`.
  if (*type != std::string(Trim(*type)) || *baseName != std::string(Trim(*baseName))) {
    session_.Warn("blank-in-value", x.method, x.sent, x.Got(),
                  "the type and base name are used untrimmed, so blanks around them become part of "
                  "the key");
  }
  identity->type = *type;
  identity->baseName = *baseName;
  // Leaves at least one entry, which the front() calls of the drive methods depend on. With the
  // type "Ethernet" and no list the result is {"Ethernet"}; with neither given it is one empty
  // string.
  if (identity->connections.empty()) identity->connections = {std::string(Trim(connectionType))};
  return x.hr != 1;
}

void InterfaceDriver::CheckIcons(IIntegration* component) {
  Exchange x{"GetIcons", "no arguments"};
  x.hr = session_.Calling(x.method, x.sent, [&] {
    return CallComponent(component, &IIntegration::GetIcons, ReplyOut(x.reply));
  });
  if (FAILED(x.hr)) {
    session_.Error("result-code", x.method, x.sent, x.Got(), "the integration gets no bitmaps");
    return;
  }
  const std::optional<std::int32_t> small = session_.CheckNumber(x, "Small");
  const std::optional<std::int32_t> large = session_.CheckNumber(x, "Large");
  if (small) CheckBitmap(component, x, *small, integration_bitmaps::kSmallEnding, 16, 16, false);
  if (large) CheckBitmap(component, x, *large, integration_bitmaps::kLargeEnding, 32, 30, true);
}

void InterfaceDriver::CheckBitmap(IIntegration* component, const Exchange& x, std::int32_t number, std::string_view ending,
                                  int width, int height, bool toolbar) {
  const std::string which = toolbar ? "large" : "small";
  const std::string source =
      number != 0 ? "bitmap resource " + std::to_string(number) + " of the module"
                  : "the bitmap file " + integration_bitmaps::BitmapFileName(module_, ending);
  platform::gdi::BitmapHandle bitmap;
  session_.Calling("bitmap", source, [&] {
    // An isolated component's resources are read by its own process, as
    // the library reads them.
    if (std::optional<platform::gdi::BitmapHandle> isolated =
            integration::isolation::IsolatedComponentBitmap(component, module_, number, ending)) {
      bitmap = std::move(*isolated);
    } else {
      bitmap = integration_bitmaps::LoadComponentBitmap(module_, number, ending);
    }
    return S_OK;
  });
  if (!bitmap) {
    session_.Error("bitmap", x.method, x.sent, x.Got(),
                   "the " + which + " bitmap, " + source + ", cannot be loaded");
    return;
  }
  if (bitmap->Width() != width || bitmap->Height() != height) {
    const std::string size =
        std::to_string(bitmap->Width()) + " x " + std::to_string(bitmap->Height());
    const std::string wanted = std::to_string(width) + " x " + std::to_string(height);
    // The toolbar's image list cuts a bitmap into images of its width from
    // the left and takes the top rows of each: a bitmap of another width
    // gives a device no image or several, which moves every later device's
    // image; any other size only loses or adds pixels.
    const int images = bitmap->Width() / width;
    if (toolbar && images != 1) {
      session_.Error("bitmap-size", x.method, x.sent, x.Got(),
                     "the large bitmap is " + size + ": the toolbar's " + wanted +
                         " image list makes " + std::to_string(images) +
                         " images of it, so the devices after it show the wrong images");
    } else if (toolbar) {
      session_.Warn("bitmap-size", x.method, x.sent, x.Got(),
                    "the large bitmap is " + size + "; the toolbar's image list takes the " +
                        wanted + " at its top left");
    } else {
      session_.Warn("bitmap-size", x.method, x.sent, x.Got(),
                    "the small bitmap is " + size + "; lists show " + wanted);
    }
    return;
  }
  session_.Pass(x.method);
}

// `name` serves twice, as the method name in findings and as the tag of the Boolean in the reply,
// so it has to match both.
void InterfaceDriver::CheckCapability(IIntegration* component,
                                      HRESULT (COM_CALL IIntegration::*method)(BSTR*),
                                      const std::string& name) {
  Exchange x{name, "no arguments"};
  x.hr = session_.Calling(name, x.sent,
                          [&] { return CallComponent(component, method, ReplyOut(x.reply)); });
  if (FAILED(x.hr)) {
    session_.Error("result-code", name, x.sent, x.Got(),
                   "the capability question fails; the library shows a message and assumes false");
    return;
  }
  session_.CheckBoolean(x, name, Session::Blanks::kReported);
}

// Picks the check by comparing x.method, so callers must spell the method name exactly as it
// stands here. A successful call of a method without a branch, such as Startup or SetControlData,
// records nothing. The reply must already be in `x`, since CallDevice does not put it there.
void InterfaceDriver::CheckDeviceReply(IIntegration* component, Exchange& x, const Arg& name,
                                       bool mustSucceed) {
  // A failed call's reply is not checked for content. Without `mustSucceed` the failed result is
  // no finding in itself, but the component's last error is looked at either way.
  if (FAILED(x.hr)) {
    if (mustSucceed) {
      session_.Error("result-code", x.method, x.sent, x.Got(),
                     "the call fails for an ordinary device");
    }
    session_.CheckLastError(component, x, name);
    return;
  }
  if (x.method == "GetFunctionList") {
    if (session_.ReadList(x.reply, "FunctionList", "Function").empty()) {
      session_.Warn(
          "function-list", x.method, x.sent, x.Got(),
          "no function names: the library reports a missing function list to the operator");
    } else {
      session_.Pass(x.method);
    }
  } else if (x.method == "GetActiveXControl") {
    session_.RequireValue(x, "ControlName");
  } else if (x.method == "IsControlDataValid") {
    session_.CheckBoolean(x, "Valid", Session::Blanks::kReported);
  } else if (x.method == "GetErrorAction") {
    session_.CheckNumber(x, "Action");
  } else if (x.method == "EditSystemSetup" && x.ordinaryInput) {
    // Only ordinary input is held to this form; DriveHostileTexts clears the flag for its setup
    // texts. The test looks at the two ends and parses nothing: "<SystemData" is matched without
    // its closing bracket, so an element with attributes is accepted.
    if (Trim(x.reply).empty()) {
      session_.Warn("setup-text", x.method, x.sent, x.Got(),
                    "a successful edit with an empty text empties the device's setup");
    } else if (!Trim(x.reply).starts_with("<SystemData") ||
               !Trim(x.reply).ends_with("SystemData>")) {
      session_.Warn("setup-text", x.method, x.sent, x.Got(),
                    "a setup text is a <SystemData> element, which the setup audit reads");
    } else {
      session_.Pass(x.method);
    }
  }
}

// The method's parameter types and the types of `args` are deduced separately, so callers can pass
// C++ strings and output wrappers where the method takes COM types. The Exchange is created in
// here, out of the caller's reach, so a reply lands in the caller's own string and has to be
// copied into the returned Exchange before it is checked.
template <typename... Args>
Exchange InterfaceDriver::CallDevice(IIntegration* component,
                                     HRESULT (COM_CALL IIntegration::*method)(Args...),
                                     const std::string& methodName, const std::string& sent,
                                     const auto&... args) {
  Exchange x{methodName, sent};
  x.hr =
      session_.Calling(methodName, sent, [&] { return CallComponent(component, method, args...); });
  return x;
}

// Takes one device from Startup to Shutdown. `device` must hold a value, as it is dereferenced,
// and `identity` must have a connection. No step waits for the success of an earlier one: after a
// failed Startup the remaining methods are still called.
void InterfaceDriver::DriveDevice(IIntegration* c, const CatalogueEntry& entry,
                                  const Identity& identity, const Arg& device) {
  const std::string who = "instance " + device.Describe();
  const std::string name = *device.value;
  {
    const std::string connection = identity.connections.front();
    Exchange x =
        CallDevice(c, &IIntegration::Startup, "Startup", who + ", connection " + Quote(connection),
                   name, std::string(), connection, std::string());
    CheckDeviceReply(c, x, device, false);
  }
  std::string reply;
  Exchange list =
      CallDevice(c, &IIntegration::GetFunctionList, "GetFunctionList", who, name, ReplyOut(reply));
  list.reply = reply;
  CheckDeviceReply(c, list, device, true);
  std::vector<std::string> functions = session_.ReadList(reply, "FunctionList", "Function");
  // Caps the loop at ten functions with three calls each, so at most thirty calls however long the
  // list is.
  if (functions.size() > 10) functions.resize(10);
  for (const std::string& function : functions) {
    std::string data;
    Exchange get =
        CallDevice(c, &IIntegration::GetControlData, "GetControlData",
                   who + ", function " + Quote(function), name, function, ReplyOut(data));
    get.reply = data;
    CheckDeviceReply(c, get, device, false);
    // Writes back exactly the text just read, and the next call validates that same text. After a
    // failed read both calls still run, with whatever `data` holds.
    Exchange set = CallDevice(c, &IIntegration::SetControlData, "SetControlData",
                              who + ", function " + Quote(function) + ", data " + Quote(data), name,
                              function, data);
    CheckDeviceReply(c, set, device, false);
    std::string valid;
    Exchange check = CallDevice(c, &IIntegration::IsControlDataValid, "IsControlDataValid",
                                who + ", data " + Quote(data), name, data, ReplyOut(valid));
    check.reply = valid;
    // True because the verdict belongs in the <Valid> reply: a component that finds the data
    // invalid must still return success.
    CheckDeviceReply(c, check, device, true);
  }
  std::string control;
  Exchange activeX = CallDevice(c, &IIntegration::GetActiveXControl, "GetActiveXControl", who, name,
                                ReplyOut(control));
  activeX.reply = control;
  CheckDeviceReply(c, activeX, device, true);
  std::string setup;
  Exchange edit = CallDevice(c, &IIntegration::EditSystemSetup, "EditSystemSetup",
                             who + ", setup \"\"", name, std::string(), ReplyOut(setup));
  edit.reply = setup;
  CheckDeviceReply(c, edit, device, false);
  // The casts give the null arguments the type of a text pointer; a bare nullptr would be deduced
  // as nullptr_t.
  Exchange run = CallDevice(c, &IIntegration::RunCommand, "RunCommand",
                            who + ", command a null text, argument a null text", name,
                            static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  CheckDeviceReply(c, run, device, false);
  std::string action;
  Exchange errorAction =
      CallDevice(c, &IIntegration::GetErrorAction, "GetErrorAction", who, name, ReplyOut(action));
  errorAction.reply = action;
  CheckDeviceReply(c, errorAction, device, true);
  // Called only when the catalogue entry announces the method. The result is not examined, so this
  // pass means no more than that the call returned.
  if (entry.errorResponseOptions) {
    std::int32_t options = 0;
    CallDevice(c, &IIntegration::GetErrorResponseOptions, "GetErrorResponseOptions", who, name,
               NumberOut(options));
    session_.Pass("GetErrorResponseOptions");
  }
  std::string lastError;
  Exchange last =
      CallDevice(c, &IIntegration::GetLastError, "GetLastError", who, name, ReplyOut(lastError));
  // Judged on the spot, because the failure path of CheckDeviceReply would turn to the component's
  // last error, the very thing that has just failed.
  if (FAILED(last.hr)) {
    session_.Error("result-code", "GetLastError", who, last.Got(),
                   "GetLastError fails for an ordinary device");
  } else {
    session_.Pass("GetLastError");
  }
  // Shutdown stays last so that the questions above, including those about errors, come before the
  // device is closed.
  Exchange stop = CallDevice(c, &IIntegration::Shutdown, "Shutdown", who, name);
  CheckDeviceReply(c, stop, device, false);
}

// No call has to succeed for such a name, but a success is still held to the form of its reply: if
// IsControlDataValid accepts the name, it must answer with a proper Boolean.
void InterfaceDriver::DriveHostileName(IIntegration* c, const CatalogueEntry& entry,
                                       const Arg& device) {
  const std::string who = "instance " + device.Describe();
  // Kept as a pointer so that a null name reaches the component as null, which a std::string could
  // not express.
  const char* name = device.Pointer();
  // Puts the reply after `args`, so it fits methods whose last parameter is the reply. The `auto`
  // parameter lets one lambda take method pointers of different signatures.
  const auto withReply = [&](auto method, const char* methodName, const auto&... args) {
    std::string reply;
    Exchange x = CallDevice(c, method, methodName, who, name, args..., ReplyOut(reply));
    x.reply = reply;
    CheckDeviceReply(c, x, device, false);
  };
  const auto plain = [&](auto method, const char* methodName, const auto&... args) {
    Exchange x = CallDevice(c, method, methodName, who, name, args...);
    CheckDeviceReply(c, x, device, false);
  };
  // Setup and control data come before this sequence's Startup, so the component also meets the
  // name in those methods ahead of being asked to start it.
  withReply(&IIntegration::EditSystemSetup, "EditSystemSetup", "");
  withReply(&IIntegration::GetFunctionList, "GetFunctionList");
  withReply(&IIntegration::GetActiveXControl, "GetActiveXControl");
  plain(&IIntegration::SetControlData, "SetControlData", "Speed", "1");
  withReply(&IIntegration::GetControlData, "GetControlData", "Speed");
  plain(&IIntegration::Startup, "Startup", "", "COM1", "");
  plain(&IIntegration::RunCommand, "RunCommand", "Initialize", "");
  withReply(&IIntegration::GetLastError, "GetLastError");
  withReply(&IIntegration::IsControlDataValid, "IsControlDataValid", "1");
  withReply(&IIntegration::GetErrorAction, "GetErrorAction");
  if (entry.errorResponseOptions) {
    std::int32_t options = 0;
    CallDevice(c, &IIntegration::GetErrorResponseOptions, "GetErrorResponseOptions", who, name,
               NumberOut(options));
  }
  plain(&IIntegration::Shutdown, "Shutdown");
}

// The device name stays ordinary and one text argument at a time is replaced, so a finding points
// to a single argument. `device` must hold a value, and `identity` must have a connection.
void InterfaceDriver::DriveHostileTexts(IIntegration* c, const Identity& identity,
                                        const Arg& device) {
  const std::string name = *device.value;
  const std::string who = "instance " + device.Describe();
  const std::string connection = identity.connections.front();
  for (const Arg& text : HostileTexts()) {
    const char* t = text.Pointer();
    const std::string as = text.Describe();
    std::string reply;
    Exchange x = CallDevice(c, &IIntegration::EditSystemSetup, "EditSystemSetup",
                            who + ", setup " + as, name, t, ReplyOut(reply));
    x.reply = reply;
    // Has to be set before the check, which would otherwise judge the form of the returned setup
    // text. Each later assignment replaces `x` with a fresh Exchange, so the flag does not carry
    // over to the next call.
    x.ordinaryInput = false;
    CheckDeviceReply(c, x, device, false);
    x = CallDevice(c, &IIntegration::SetControlData, "SetControlData", who + ", function " + as,
                   name, t, "1");
    CheckDeviceReply(c, x, device, false);
    x = CallDevice(c, &IIntegration::SetControlData, "SetControlData", who + ", data " + as, name,
                   "SetupEdit", t);
    CheckDeviceReply(c, x, device, false);
    x = CallDevice(c, &IIntegration::GetControlData, "GetControlData", who + ", function " + as,
                   name, t, ReplyOut(reply));
    CheckDeviceReply(c, x, device, false);
    x = CallDevice(c, &IIntegration::IsControlDataValid, "IsControlDataValid", who + ", data " + as,
                   name, t, ReplyOut(reply));
    x.reply = reply;
    CheckDeviceReply(c, x, device, false);
    // The array is rebuilt on each pass, so just one of the three start texts is hostile. Position
    // 1 gives {"", t, ""} and is reported as "start text 2"; positions 0 and 2 keep the real
    // connection in the middle.
    for (int position = 0; position < 3; ++position) {
      const char* texts[3] = {"", connection.c_str(), ""};
      texts[position] = t;
      x = CallDevice(c, &IIntegration::Startup, "Startup",
                     who + ", start text " + std::to_string(position + 1) + " " + as, name,
                     texts[0], texts[1], texts[2]);
      CheckDeviceReply(c, x, device, false);
    }
    x = CallDevice(c, &IIntegration::RunCommand, "RunCommand", who + ", command " + as, name, t,
                   "");
    CheckDeviceReply(c, x, device, false);
    x = CallDevice(c, &IIntegration::RunCommand, "RunCommand", who + ", argument " + as, name,
                   "Initialize", t);
    CheckDeviceReply(c, x, device, false);
  }
  // One Shutdown closes the whole series, although Startup was called three times for each text.
  Exchange stop = CallDevice(c, &IIntegration::Shutdown, "Shutdown", who, name);
  CheckDeviceReply(c, stop, device, false);
}

// Both arguments go in as pointers, so a null name or argument stays null, while Describe supplies
// the readable form for the report.
Exchange InterfaceDriver::CallChange(IAssemblyChange* a,
                                     HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR),
                                     const char* methodName, const Arg& device,
                                     const Arg& argument) {
  Exchange x{methodName, "device " + device.Describe() + ", argument " + argument.Describe()};
  x.hr = session_.Calling(methodName, x.sent, [&] {
    return CallComponent(a, method, device.Pointer(), argument.Pointer());
  });
  return x;
}

// The reply is written straight into the Exchange returned here, so callers have nothing to copy,
// unlike after CallDevice.
Exchange InterfaceDriver::CallChangeReply(
    IAssemblyChange* a, HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR, BSTR*),
    const char* methodName, const Arg& device, const Arg& argument) {
  Exchange x{methodName, "device " + device.Describe() + ", argument " + argument.Describe()};
  x.hr = session_.Calling(methodName, x.sent, [&] {
    return CallComponent(a, method, device.Pointer(), argument.Pointer(), ReplyOut(x.reply));
  });
  return x;
}

// For methods that take the device alone; the reported text therefore names no argument.
Exchange InterfaceDriver::CallChangeList(IAssemblyChange* a,
                                         HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR*),
                                         const char* methodName, const Arg& device) {
  Exchange x{methodName, "device " + device.Describe()};
  x.hr = session_.Calling(methodName, x.sent, [&] {
    return CallComponent(a, method, device.Pointer(), ReplyOut(x.reply));
  });
  return x;
}

// `mustSucceed` matters only for a failed result. A call that succeeds for a hostile name must
// still deliver a list with usable commands.
void InterfaceDriver::CheckCommandList(IIntegration* c, Exchange& x, const Arg& device,
                                       bool mustSucceed) {
  if (FAILED(x.hr)) {
    if (mustSucceed)
      session_.Error("result-code", x.method, x.sent, x.Got(),
                     "the call fails for an ordinary device");
    session_.CheckLastError(c, x, device);
    return;
  }
  const std::vector<std::string> commands = session_.ReadList(x.reply, "CommandList", "Command");
  if (commands.empty()) {
    session_.Error("command-list", x.method, x.sent, x.Got(),
                   "the reply needs a <CommandList> with at least one non-empty <Command>");
    return;
  }
  bool ok = true;
  for (const std::string& command : commands) {
    // The limit itself is allowed: 49 characters pass and 50 are an error. size() counts bytes, so
    // a character stored in several bytes counts more than once. The loop goes on after an error,
    // which gives every overlong command its own finding.
    if (command.size() > kMaxCommandLength) {
      session_.Error("command-length", x.method, x.sent, x.Got(),
                     "the command " + Quote(command) + " is " + std::to_string(command.size()) +
                         " characters long; a command holds at most " +
                         std::to_string(kMaxCommandLength));
      ok = false;
    }
  }
  if (ok) session_.Pass(x.method);
}

// A failed result is never an error here, whatever the device; it leads only to the look at the
// last error. A caller that needs success has to test for it beforehand.
void InterfaceDriver::CheckChangeReply(IIntegration* c, Exchange& x, const Arg& device,
                                       const char* tag) {
  if (FAILED(x.hr)) {
    session_.CheckLastError(c, x, device);
    return;
  }
  // Must come before the comparison below, since a string_view cannot be built from a null
  // pointer.
  if (tag == nullptr) return;
  if (std::string_view(tag) == "BarcodeId") {
    session_.RequireValue(x, tag);
  } else {
    session_.CheckBoolean(x, tag, Session::Blanks::kSilent);
  }
}

// Runs the whole sequence whatever the single calls return, so a refused load does not keep the
// unload from being tried.
void InterfaceDriver::DriveChange(IAssemblyChange* a, IIntegration* c, const Arg& device,
                                  const Arg& argument) {
  using A = IAssemblyChange;
  // Two local structs are needed because the member pointers differ in signature. Inside this
  // method the name Plain means this struct and hides the Plain that makes an Arg elsewhere.
  struct Plain {
    HRESULT (COM_CALL A::*method)(BSTR, BSTR);
    const char* name;
  };
  struct WithReply {
    HRESULT (COM_CALL A::*method)(BSTR, BSTR, BSTR*);
    const char* name;
    const char* tag;
  };
  for (const WithReply& m :
       {WithReply{&A::IsEmpty, "IsEmpty", "IsEmpty"}, WithReply{&A::IsFull, "IsFull", "IsFull"}}) {
    Exchange x = CallChangeReply(a, m.method, m.name, device, argument);
    CheckChangeReply(c, x, device, m.tag);
  }
  // The order of the entries is the order of the calls: load, prepare, unload, then the mark as
  // not empty. EnableBarcode stands last so that it directly precedes GetBarcode.
  for (const Plain& m :
       {Plain{&A::LoadFromDevice, "LoadFromDevice"}, Plain{&A::PrepareToUnload, "PrepareToUnload"},
        Plain{&A::UnloadToDevice, "UnloadToDevice"}, Plain{&A::SetNotEmpty, "SetNotEmpty"},
        Plain{&A::EnableBarcode, "EnableBarcode"}}) {
    Exchange x = CallChange(a, m.method, m.name, device, argument);
    CheckChangeReply(c, x, device, nullptr);
  }
  Exchange barcode = CallChangeReply(a, &A::GetBarcode, "GetBarcode", device, argument);
  CheckChangeReply(c, barcode, device, "BarcodeId");
  // Comes after SetNotEmpty, so the sequence ends by marking the position empty again.
  Exchange empty = CallChange(a, &A::SetEmpty, "SetEmpty", device, argument);
  CheckChangeReply(c, empty, device, nullptr);
}

void InterfaceDriver::DriveAssemblyChange(IAssemblyChange* a, IIntegration* c, const Arg& device) {
  using A = IAssemblyChange;
  // Both methods share one signature, so a single loop serves them. The ordinary device goes first
  // and has to succeed; the hostile names follow and may fail.
  for (const auto& [method, name] : {std::pair{&A::GetLoadCommandList, "GetLoadCommandList"},
                                     std::pair{&A::GetUnloadCommandList, "GetUnloadCommandList"}}) {
    Exchange x = CallChangeList(a, method, name, device);
    CheckCommandList(c, x, device, true);
    for (const Arg& hostile : HostileNames()) {
      Exchange h = CallChangeList(a, method, name, hostile);
      CheckCommandList(c, h, hostile, false);
    }
  }
  // Tested here because CheckChangeReply would let a failure pass without an error, and an
  // ordinary device has to answer this question.
  Exchange reader = CallChangeList(a, &A::HasBarcodeReader, "HasBarcodeReader", device);
  if (FAILED(reader.hr)) {
    session_.Error("result-code", reader.method, reader.sent, reader.Got(),
                   "the call fails for an ordinary device");
  } else {
    session_.CheckBoolean(reader, "HasBarcodeReader", Session::Blanks::kSilent);
  }
  const Arg position = Plain("1");
  DriveChange(a, c, device, position);
  // A hostile device name is paired with the ordinary position "1", and the last loop pairs the
  // ordinary device with hostile arguments. The two are never hostile together, so a finding shows
  // which one caused it.
  for (const Arg& hostile : HostileNames()) {
    DriveChange(a, c, hostile, position);
    Exchange r = CallChangeList(a, &A::HasBarcodeReader, "HasBarcodeReader", hostile);
    CheckChangeReply(c, r, hostile, "HasBarcodeReader");
  }
  for (const Arg& hostile : HostileTexts()) DriveChange(a, c, device, hostile);
}

}  // namespace integration_check::probe
