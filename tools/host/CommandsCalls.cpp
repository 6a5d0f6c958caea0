// The commands that call a device's component: start up, shut down, run,
// control data, errors, assembly change, and the toolbar images.

#include "tools/host/CommandSupport.h"

#include <map>
#include <string>

#include "platform/gdi/ImageList.h"

namespace host::command_detail {

namespace {

// Calls into one device's component, or into the manager for the toolbar images, and writes the
// answer to the host's output. The usual path is to look the device up by instance name, make the
// call, pass its HRESULT to Require along with the device, and write fields after that check.
// Control also keeps state between commands: the function last named to a component, held in the
// host's context under the device's name. CallCommands ties each handler to the function that
// defines its options.
struct StartupOptions {
  std::string name;
  std::string text1;
  std::string text2;
};
void DefineStartup(CLI::App& app, StartupOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("TEXT1", o.text1, "first start text");
  app.add_option("TEXT2", o.text2, "second start text");
}

void Startup(Host& host, const StartupOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  Require("Startup", device.Startup(o.text1, o.text2), device);
  host.Out().Field("started", o.name);
}

void Shutdown(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  Require("Shutdown", device.Shutdown(), device);
  host.Out().Field("shutDown", o.name);
}

struct RunOptions {
  std::string name;
  std::string text1;
  std::string text2;
};
void DefineRun(CLI::App& app, RunOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  app.add_option("TEXT1", o.text1, "first command text")->required();
  app.add_option("TEXT2", o.text2, "second command text");
}

void Run(Host& host, const RunOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  // The result is kept because it is used twice, for the check and as output; an HRESULT can
  // report success with values other than S_OK, such as S_FALSE (1).
  const HRESULT hr = device.RunCommand(o.text1.c_str(), o.text2.c_str());
  Require("RunCommand", hr, device);
  host.Out().Number("result", hr);
}

void Functions(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  CStringArray list;
  Require("GetFunctionList", device.GetFunctionList(list), device);
  host.Out().List("functions", list);
}

struct ControlOptions {
  std::string name;
  std::string action;
  std::string argument;
  std::string data;
  std::string function;
};
void DefineControl(CLI::App& app, ControlOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  // ACTION decides what the next arguments mean: `set F D` puts F in argument and D in data, while
  // `valid D` puts the data itself in argument.
  app.add_option("ACTION", o.action, "get FUNCTION | set FUNCTION DATA | valid DATA")
      ->required()
      ->check(CLI::IsMember({"get", "set", "valid"}));
  app.add_option("ARG1", o.argument, "function name, or the data for valid")->required();
  app.add_option("ARG2", o.data, "the data for set");
  app.add_option("--function", o.function,
                 "for valid: name this function to the component first (it checks control "
                 "data against the function it was last named)");
}

void Control(Host& host, const ControlOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  // A reference into the context, so what is noted here outlasts this command when later ones run
  // with the same context, as the lines of a shell session do.
  std::map<std::string, std::string>& named = host.Context().namedFunctions;
  if (o.action == "get") {
    std::string data;
    Require("GetControlData", device.GetControlData(o.argument, data), device);
    // Noted after the check, so a failed call leaves the earlier entry standing.
    named[o.name] = o.argument;
    host.Out().Field("controlData", data);
  } else if (o.action == "set") {
    Require("SetControlData", device.SetControlData(o.argument, o.data), device);
    named[o.name] = o.argument;
    host.Out().Field("set", o.argument);
  } else {
    if (!o.function.empty()) {
      std::string ignored;
      // The read is made for its side effect of naming the function to the component; the data it
      // returns is dropped.
      Require("GetControlData", device.GetControlData(o.function, ignored), device);
      named[o.name] = o.function;
    }
    // Named here, the function is told; otherwise the component checks
    // against the one it was last named elsewhere, or its first.
    const auto function = named.find(o.name);
    // Looked up with find, because operator[] would add an empty name for a device that has no
    // entry yet.
    if (function != named.end()) host.Out().Field("function", function->second);
    // For valid the data is in argument, not data. Invalid data is an answer, not a failure: the
    // flag is false and the command still succeeds.
    host.Out().Flag("valid", device.IsControlDataValid(o.argument));
  }
}

void Error(Host& host, const NameOptions& o) {
  CIntegrationDevice& device = host.Device(o.name);
  host.Out().Field("lastError", device.GetLastError());
  host.Out().Number("errorAction", device.GetErrorAction());
  // The response options belong to the integration, not the device, so the device's type leads to
  // the integration, which is then asked about this instance by name.
  CIntegration& integration = host.Integration(device.GetIntegrationType());
  host.Out().Number("errorResponseOptions", integration.GetErrorResponseOptions(o.name));
}

struct AssemblyOptions {
  std::string name;
  std::string operation;
  std::string argument;
};
void DefineAssembly(CLI::App& app, AssemblyOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
  // These names must stay in step with the branches in Assembly. One added here alone would reach
  // its last branch, match no test there, and be reported as a success with result 0.
  app.add_option("OPERATION", o.operation,
                 "load-commands|unload-commands|is-empty|is-full|set-empty|set-not-empty|"
                 "barcode|enable-barcode|has-barcode-reader|load|unload|prepare")
      ->required()
      ->check(CLI::IsMember({"load-commands", "unload-commands", "is-empty", "is-full",
                             "set-empty", "set-not-empty", "barcode", "enable-barcode",
                             "has-barcode-reader", "load", "unload", "prepare"}));
  // Optional to the parser: if left out, the operation gets an empty string. The two command lists
  // and has-barcode-reader do not use it.
  app.add_option("ARG", o.argument, "the operation argument");
}

void Assembly(Host& host, const AssemblyOptions& o) {
  CAssemblyChangeDevice& device = host.AssemblyDevice(o.name);
  HostOutput& out = host.Out();
  const std::string& what = o.operation;
  if (what == "load-commands" || what == "unload-commands") {
    CStringArray commands;
    const HRESULT hr = what == "load-commands" ? device.GetLoadCommandList(commands)
                                               : device.GetUnloadCommandList(commands);
    Require(what.c_str(), hr, device);
    out.List("commands", commands);
  } else if (what == "is-empty") {
    // This query and the next two return a plain yes or no, so there is no HRESULT to check.
    out.Flag("empty", device.IsEmpty(o.argument));
  } else if (what == "is-full") {
    out.Flag("full", device.IsFull(o.argument));
  } else if (what == "has-barcode-reader") {
    out.Flag("barcodeReader", device.HasBarcodeReader());
  } else if (what == "barcode") {
    std::string barcode;
    Require("GetBarcode", device.GetBarcode(o.argument, barcode), device);
    out.Field("barcode", barcode);
  } else {
    // The names differ, so one test at most matches and one call is made; the shared check and
    // output follow.
    HRESULT hr = S_OK;
    if (what == "set-empty") hr = device.SetEmpty(o.argument);
    if (what == "set-not-empty") hr = device.SetNotEmpty(o.argument);
    if (what == "enable-barcode") hr = device.EnableBarcode(o.argument);
    if (what == "load") hr = device.LoadFromDevice(o.argument);
    if (what == "unload") hr = device.UnloadToDevice(o.argument);
    if (what == "prepare") hr = device.PrepareToUnload(o.argument);
    Require(what.c_str(), hr, device);
    out.Number("result", hr);
  }
}

struct ToolbarOptions {
  std::string file;
};
void DefineToolbar(CLI::App& app, ToolbarOptions& o) {
  app.add_option("FILE", o.file, "the PNG file to write")->required();
}

void Toolbar(Host& host, const ToolbarOptions& o) {
  platform::gdi::ImageList images;
  host.Manager().GetToolbarImageList(images);
  // A PNG cannot be empty: with no image there is nothing to write.
  if (images.Count() > 0 && !platform::gdi::SavePng(images, o.file)) {
    Fail(kOperationFailed, "cannot write " + o.file);
  }
  // The count is written even when it is 0. The command then succeeds with a note, and a file
  // already at that path is left untouched.
  host.Out().Number("images", images.Count());
  if (images.Count() > 0) {
    host.Out().Field("file", o.file);
  } else {
    host.Out().Field("note", "no device has a large bitmap; no file written");
  }
}

}  // namespace

// Handlers that need just an instance name share DefineName and NameOptions; the rest bring their
// own pair, whose option types must match.
std::vector<CommandEntry> CallCommands() {
  return {
      Entry("startup", "start a device up", DefineStartup, Startup),
      Entry("shutdown", "shut a device down", DefineName, Shutdown),
      Entry("run", "run a command on a device", DefineRun, Run),
      Entry("functions", "list a device's control data functions", DefineName, Functions),
      Entry("control", "get, set or validate control data", DefineControl, Control),
      Entry("error", "show a device's last error, error action and response options", DefineName,
            Error),
      Entry("assembly", "assembly change operations of a device", DefineAssembly, Assembly),
      Entry("toolbar", "write the toolbar image list as a PNG file", DefineToolbar, Toolbar),
  };
}

}  // namespace host::command_detail
