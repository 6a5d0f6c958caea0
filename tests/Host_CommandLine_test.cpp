// integration-host run as a process in a host tree of its own, with the real
// catalogue updater, class registry, text scanner, simulated integrations
// and audit database: every command is a new process unless it runs in
// `shell` mode, so what one command leaves behind (the configuration file,
// device state, the audit trail) is what the next one finds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Registry.h"
#include "platform/file/File.h"
#include "tests/components/broken_type_info/BrokenTypeInfo.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using testing_support::ScopedEnvironment;

using testing_support::TestHost;

constexpr int kUsage = 2;
constexpr int kNotFound = 3;
constexpr int kFailed = 4;

using HostRun = testing_support::ProgramRun;
using testing_support::RunProgram;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A JSON value, read by a small strict reader: enough to check the shape of
// what the host prints (objects keep their member order).
struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json& operator[](const std::string& name) const {
    for (const auto& [key, value] : members) {
      if (key == name) return value;
    }
    static const Json missing;
    ADD_FAILURE() << "no member \"" << name << "\"";
    return missing;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members) keys.push_back(member.first);
    return keys;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Json& item : items) texts.push_back(item.text);
    return texts;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The one value the text holds, with white space around it; nullopt when
  // the text is not exactly one well-formed value.
  std::optional<Json> ReadDocument() {
    Json value;
    if (!ReadValue(&value)) return std::nullopt;
    SkipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool ReadValue(Json* value) {
    if (++depth_ > 64) return false;
    SkipSpace();
    bool ok = false;
    if (at_ >= text_.size()) {
      ok = false;
    } else if (text_[at_] == '{') {
      ok = ReadObject(value);
    } else if (text_[at_] == '[') {
      ok = ReadArray(value);
    } else if (text_[at_] == '"') {
      value->kind = Json::Kind::kString;
      ok = ReadString(&value->text);
    } else if (Word("true")) {
      value->kind = Json::Kind::kBool;
      value->boolean = ok = true;
    } else if (Word("false")) {
      value->kind = Json::Kind::kBool;
      ok = true;
    } else if (Word("null")) {
      ok = true;
    } else {
      const std::size_t start = at_;
      while (at_ < text_.size() &&
             std::string_view("+-.eE0123456789").find(text_[at_]) != std::string_view::npos) {
        ++at_;
      }
      value->kind = Json::Kind::kNumber;
      value->text = std::string(text_.substr(start, at_ - start));
      ok = at_ > start;
    }
    --depth_;
    return ok;
  }
  bool ReadObject(Json* value) {
    value->kind = Json::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      std::string key;
      Json member;
      SkipSpace();
      if (!ReadString(&key) || !Take(':') || !ReadValue(&member)) return false;
      value->members.emplace_back(std::move(key), std::move(member));
    } while (Take(','));
    return Take('}');
  }
  bool ReadArray(Json* value) {
    value->kind = Json::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      Json item;
      if (!ReadValue(&item)) return false;
      value->items.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }
  bool ReadString(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          // Code points below 0x80 only: the host escapes control
          // characters and writes everything else as UTF-8.
          if (at_ + 4 > text_.size()) return false;
          const std::string hex(text_.substr(at_, 4));
          at_ += 4;
          char* end = nullptr;
          const long code = std::strtol(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4 || code >= 0x80) return false;
          *out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

Json ParseJson(const std::string& text) {
  std::optional<Json> value = JsonReader(text).ReadDocument();
  if (!value) {
    ADD_FAILURE() << "not one JSON value:\n" << text;
    return {};
  }
  return *value;
}

constexpr const char* kSimulatedModules[] = {"SimulatedPlateHotel", "SimulatedTipBoxLoader",
                                             "SimulatedLabwareRetriever"};

// A host tree laid out like an installation: the host in bin/, the updater
// and the simulated modules with their bitmap files in Integrations/, the
// text scanner in Components/, all registered in Registry/, enhanced
// security on. The environment that TestHost and this fixture set is what
// every child process inherits.
class HostCommandLineTest : public ::testing::Test {
 protected:
  HostCommandLineTest() {
    host_.SetEnhancedSecurity(true, 2);
    const std::string bin = testing_support::BinaryDirectory();
    const std::string lib = testing_support::ModuleDirectory();
    const std::string integrations = host_.Root() + "/Integrations";
    testing_support::CopyFile(bin + "/integration-host", HostProgram());
    testing_support::CopyFile(bin + "/UpdateIntegrationGUIDs", integrations + "/UpdateIntegrationGUIDs");
    testing_support::CreateDirectories(host_.Root() + "/Components");
    const std::string scanner = host_.Root() + "/Components/text_scanner.so";
    testing_support::CopyFile(lib + "/text_scanner.so", scanner);
    EXPECT_EQ(platform::com::RegisterModule(scanner), S_OK);
    for (const char* module : kSimulatedModules) {
      host_.InstallModule(std::string(module) + ".so");
      for (const char* ending : {"_small.bmp", "_large.bmp"}) {
        const std::string file = lib + "/" + module + ending;
        if (testing_support::PathExists(file)) testing_support::CopyFile(file, integrations + "/" + module + ending);
      }
    }
  }

  std::string HostProgram() const { return host_.Root() + "/bin/integration-host"; }

  HostRun Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    return RunProgram(HostProgram(), arguments, input);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string Ok(const std::vector<std::string>& arguments) {
    const HostRun run = Run(arguments);
    std::string command;
    for (const std::string& argument : arguments) command += " " + argument;
    EXPECT_EQ(run.exitCode, 0u) << "integration-host" << command << "\n" << run.err;
    return run.out;
  }

  // One shell session that adds, connects and sets up a device of each
  // integration, and saves.
  HostRun Configure() {
    const HostRun run = Run({"shell"}, kSession);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    return run;
  }

  static constexpr char kSession[] =
      "add \"Plate Hotel\" --connection /dev/ttyS0 --deck \"Hotel bay\"\n"
      "add \"Tip Box Loader\" --connection USB0 --deck \"Deck1[2]\"\n"
      "add \"Labware Retriever\"\n"
      "set \"Labware Retriever_1\" connection 192.168.0.21\n"
      "setup \"Labware Retriever_1\" --set deckName=Deck1 --set deckPosition=4 --set speed=7\n"
      "setup Hotel_1 --set Temperature=21\n"
      "save\n";

  ScopedEnvironment ports_{"PORTKIT_SERIAL_PORTS", "/dev/ttyS1,/dev/ttyS0"};
  ScopedEnvironment state_{"SIMULATED_INTEGRATIONS_STATE", std::nullopt};
  ScopedEnvironment interactive_{"SIMULATED_INTEGRATIONS_INTERACTIVE", "0"};
  TestHost host_;
};

TEST_F(HostCommandLineTest, ListsTheDiscoveredIntegrationsBeforeAnyDeviceIsConfigured) {
  const HostRun run = Run({"list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> types;
  for (const std::string& line : Lines(run.out)) {
    if (line.starts_with("    type: ")) types.push_back(line.substr(10));
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"Labware Retriever", "Plate Hotel", "Tip Box Loader"}));
  EXPECT_TRUE(run.out.starts_with("integrations:\n  -\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\ndevices:\n")) << run.out;
  // The serial hotel offers the machine's ports, sorted.
  EXPECT_NE(run.out.find("    connections: /dev/ttyS0, /dev/ttyS1\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(testing_support::PathExists(host_.Root() + "/Integrations/IntegrationGUIDS.xml"));
}

TEST_F(HostCommandLineTest, ShellSessionConfiguresDevicesThatTheNextProcessLoads) {
  const HostRun session = Configure();
  EXPECT_EQ(session.out,
            "instanceName: Hotel_1\nconnection: /dev/ttyS0\ndeckPlate: Hotel bay\n"
            "instanceName: Tip Box Loader_1\nconnection: USB0\ndeckPlate: Deck1[2]\n"
            "instanceName: Labware Retriever_1\nconnection: 192.168.0.20\ndeckPlate: Deck1[1]\n"
            "instanceName: Labware Retriever_1\nconnection: 192.168.0.21\n"
            "instanceName: Labware Retriever_1\n"
            "setup: <SystemData><deckName>Deck1</deckName><deckPosition>4</deckPosition>"
            "<speed>7</speed></SystemData>\n"
            "instanceName: Hotel_1\n"
            "setup: <SystemData><Speed>5</Speed><Temperature>21</Temperature></SystemData>\n"
            "saved: Integrations.xml\n");
  // Message boxes become lines on standard error: the warning before the
  // set-up of the two special devices.
  for (const char* device : {"Tip Box Loader_1", "Labware Retriever_1"}) {
    EXPECT_NE(session.err.find(std::string("[message] If you are planning to initialize device '") +
                               device + "' now,\nplease move the ORVIK arms"),
              std::string::npos)
        << session.err;
  }

  const HostRun list = Run({"--json", "list"});
  ASSERT_EQ(list.exitCode, 0u) << list.err;
  const Json document = ParseJson(list.out);
  EXPECT_EQ(document.Keys(), (std::vector<std::string>{"integrations", "devices"}));
  std::map<std::string, std::pair<std::string, std::string>> devices;
  for (const Json& device : document["devices"].items) {
    EXPECT_EQ(device.Keys(),
              (std::vector<std::string>{"instanceName", "type", "shortDisplayName",
                                        "longDisplayName", "connection", "deckPlate"}));
    devices[device["instanceName"].text] = {device["connection"].text, device["deckPlate"].text};
  }
  // The retriever's deck plate comes from its edited setup.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"Hotel_1", {"/dev/ttyS0", "Hotel bay"}},
      {"Tip Box Loader_1", {"USB0", "Deck1[2]"}},
      {"Labware Retriever_1", {"192.168.0.21", "Deck1[4]"}}};
  EXPECT_EQ(devices, expected);
}

TEST_F(HostCommandLineTest, JsonListCarriesEveryIntegrationFieldWithTypedFlags) {
  const HostRun run = Run({"--json", "list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(run.out.ends_with("}\n"));
  EXPECT_EQ(Lines(run.out).size(), 1u) << "one JSON object on one line";
  const Json document = ParseJson(run.out);
  ASSERT_EQ(document["integrations"].items.size(), 3u);
  EXPECT_EQ(document["devices"].kind, Json::Kind::kArray);
  EXPECT_TRUE(document["devices"].items.empty());

  const Json& hotel = document["integrations"].items[1];
  EXPECT_EQ(hotel.Keys(),
            (std::vector<std::string>{"type", "baseName", "shortDisplayName", "longDisplayName",
                                      "path", "connectionType", "connections", "systemSetupDialog",
                                      "assemblyChange", "preErrorAction", "postErrorAction",
                                      "errorResponseOptions"}));
  EXPECT_EQ(hotel["type"].text, "Plate Hotel");
  EXPECT_EQ(hotel["baseName"].text, "Hotel");
  EXPECT_EQ(hotel["longDisplayName"].text, "Simulated Plate Hotel");
  EXPECT_EQ(hotel["path"].text, host_.Root() + "/bin/../Integrations/SimulatedPlateHotel.so");
  EXPECT_EQ(hotel["connectionType"].text, "Serial");
  EXPECT_EQ(hotel["connections"].Texts(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));

  struct Flags {
    const char* type;
    bool setupDialog, assemblyChange, pre, post, options;
  };
  const Flags expected[] = {{"Labware Retriever", false, true, false, true, true},
                            {"Plate Hotel", true, false, false, true, false},
                            {"Tip Box Loader", false, true, true, true, true}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Json& integration = document["integrations"].items[i];
    SCOPED_TRACE(expected[i].type);
    EXPECT_EQ(integration["type"].text, expected[i].type);
    const std::pair<const char*, bool> flags[] = {{"systemSetupDialog", expected[i].setupDialog},
                                                  {"assemblyChange", expected[i].assemblyChange},
                                                  {"preErrorAction", expected[i].pre},
                                                  {"postErrorAction", expected[i].post},
                                                  {"errorResponseOptions", expected[i].options}};
    for (const auto& [name, on] : flags) {
      EXPECT_EQ(integration[name].kind, Json::Kind::kBool) << name;
      EXPECT_EQ(integration[name].boolean, on) << name;
    }
  }
}

TEST_F(HostCommandLineTest, JsonEscapesOutsideTextAndShellPrintsOneObjectPerCommand) {
  Configure();
  // A deck plate with JSON's special characters survives the configuration
  // file and comes back unchanged.
  const std::string deck = "Bay \"A\" \\ <1> & x";
  Ok({"set", "Hotel_1", "deck", deck});
  const Json list = ParseJson(Ok({"--json", "list"}));
  std::string found;
  for (const Json& device : list["devices"].items) {
    if (device["instanceName"].text == "Hotel_1") found = device["deckPlate"].text;
  }
  EXPECT_EQ(found, deck);

  const HostRun shell = Run({"--json", "shell"},
                            "startup Hotel_1\n"
                            "control Hotel_1 valid 55\n"
                            "control Hotel_1 get SlotCount\n"
                            "functions Hotel_1\n");
  ASSERT_EQ(shell.exitCode, 0u) << shell.err;
  EXPECT_EQ(Lines(shell.out),
            (std::vector<std::string>{
                R"({"started":"Hotel_1"})", R"({"valid":false})", R"({"controlData":"20"})",
                R"({"functions":["Temperature","SlotCount","OccupiedSlots","SetupEdit"]})"}));
}

TEST_F(HostCommandLineTest, DrivesDevicesAndReportsAnErrorWithItsErrorAction) {
  Configure();
  EXPECT_EQ(Ok({"startup", "Hotel_1"}), "started: Hotel_1\n");
  EXPECT_EQ(Ok({"functions", "Hotel_1"}),
            "functions: Temperature, SlotCount, OccupiedSlots, SetupEdit\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "set", "Temperature", "25"}), "set: Temperature\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "get", "Temperature"}), "controlData: 25\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "valid", "55"}), "valid: no\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "valid", "30"}), "valid: yes\n");
  EXPECT_EQ(Ok({"run", "Hotel_1", "StorePlate", "3"}), "result: 0\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "get", "OccupiedSlots"}), "controlData: 3\n");

  const std::string reason =
      "RunCommand for 'Hotel_1' failed: unknown command 'NoSuchCommand'; the commands of Plate "
      "Hotel are: Initialize, MoveToSlot, StorePlate, RetrievePlate";
  const HostRun failed = Run({"run", "Hotel_1", "NoSuchCommand"});
  EXPECT_EQ(failed.exitCode, static_cast<std::uint32_t>(kFailed));
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "integration-host: RunCommand failed with result code 80040201: " + reason + "\n");
  // The next process still finds the pending error.
  EXPECT_EQ(Ok({"error", "Hotel_1"}),
            "lastError: " + reason + "\nerrorAction: 3\nerrorResponseOptions: 0\n");
  EXPECT_EQ(Ok({"shutdown", "Hotel_1"}), "shutDown: Hotel_1\n");
}

TEST_F(HostCommandLineTest, AssemblyChangeCycleKeepsTheBoxAndItsBarcodeAcrossProcesses) {
  Configure();
  const std::string loader = "Tip Box Loader_1";
  const auto assembly = [&](const std::string& operation, const std::string& argument = "") {
    std::vector<std::string> words = {"assembly", loader, operation};
    if (!argument.empty()) words.push_back(argument);
    return Ok(words);
  };
  Ok({"startup", loader});
  EXPECT_EQ(assembly("has-barcode-reader"), "barcodeReader: yes\n");
  EXPECT_EQ(assembly("load-commands"),
            "commands: Open magazine door, Pick tip box from magazine, Read tip box barcode, "
            "Place tip box on deck position, Close magazine door\n");
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: yes\n");
  EXPECT_EQ(assembly("load", "A1"), "result: 0\n");
  // Loaded by the previous process, so not empty in this one.
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: no\n");

  // Reading a barcode before it is enabled fails: the proxy's alert, then
  // the reason.
  const HostRun early = Run({"assembly", loader, "barcode", "A1"});
  EXPECT_EQ(early.exitCode, static_cast<std::uint32_t>(kFailed));
  const std::vector<std::string> lines = Lines(early.err);
  ASSERT_EQ(lines.size(), 2u) << early.err;
  EXPECT_TRUE(lines[0].starts_with("[alert] ")) << early.err;
  EXPECT_EQ(lines[1], "integration-host: GetBarcode failed with result code 80040209");

  EXPECT_EQ(assembly("enable-barcode", "A1"), "result: 0\n");
  EXPECT_EQ(assembly("barcode", "A1"), "barcode: TB000001\n");
  EXPECT_EQ(assembly("prepare", "A1"), "result: 0\n");
  EXPECT_EQ(assembly("unload", "A1"), "result: 0\n");
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: yes\n");
  EXPECT_EQ(assembly("unload-commands"),
            "commands: Open magazine door, Pick tip box from deck position, Return tip box to "
            "magazine, Close magazine door\n");
  // The unloaded box is the next to come out again, with its barcode.
  assembly("load", "B2");
  assembly("enable-barcode", "B2");
  EXPECT_EQ(assembly("barcode", "B2"), "barcode: TB000001\n");
}

TEST_F(HostCommandLineTest, WritesTheToolbarPngAndListsAnIntactAuditTrail) {
  Configure();
  const std::string png = host_.Root() + "/toolbar.png";
  EXPECT_EQ(Ok({"toolbar", png}), "images: 3\nfile: " + png + "\n");
  std::string bytes;
  ASSERT_TRUE(platform::file::ReadBytes(png, &bytes));
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  const auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  EXPECT_EQ(be32(16), 3u * 32u) << "width";
  EXPECT_EQ(be32(20), 30u) << "height";

  const HostRun audit = Run({"--json", "audit", "--verify"});
  ASSERT_EQ(audit.exitCode, 0u) << audit.err;
  const Json trail = ParseJson(audit.out);
  EXPECT_EQ(trail.Keys(),
            (std::vector<std::string>{"database", "records", "notApplied", "failedSaves",
                                      "failuresLogged", "anchoredRecords", "chain"}));
  EXPECT_EQ(trail["database"].text, host_.Root() + "/Security/AuditTrail.db");
  EXPECT_EQ(trail["chain"].text, "intact");
  EXPECT_EQ(trail["notApplied"].text, "0");
  EXPECT_EQ(trail["failedSaves"].text, "0");
  std::vector<std::string> texts;
  std::vector<std::string> kinds;
  for (const Json& record : trail["records"].items) {
    EXPECT_EQ(record.Keys(),
              (std::vector<std::string>{"id", "kind", "time", "user", "host", "text"}));
    EXPECT_EQ(record["id"].text, std::to_string(kinds.size() + 1));
    kinds.push_back(record["kind"].text);
    if (record["kind"].text == "setup") texts.push_back(record["text"].text);
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "saved");
  EXPECT_EQ(trail["anchoredRecords"].text, std::to_string(kinds.size()));
  // One save, in the device map's order; each device audited against the
  // setup it had before its last edit.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "Plate Hotel Hotel_1 setup parameter \"Temperature\" was changed from \"22\" to "
                "\"21\".",
                "Labware Retriever Labware Retriever_1 setup parameter \"deckPosition\" was "
                "changed from \"1\" to \"4\".",
                "Labware Retriever Labware Retriever_1 setup parameter \"speed\" was changed from "
                "\"5\" to \"7\".",
                "Tip Box Loader Tip Box Loader_1 setup parameter \"Speed\" created with value "
                "\"5\".",
                "Tip Box Loader Tip Box Loader_1 setup parameter \"Retries\" created with value "
                "\"2\"."}));

  const HostRun text = Run({"audit", "--verify"});
  ASSERT_EQ(text.exitCode, 0u) << text.err;
  EXPECT_TRUE(text.out.ends_with("\nchain: intact\n")) << text.out;
}

TEST_F(HostCommandLineTest, AuditBeforeAnyRecordSaysSoAndStillSucceeds) {
  const HostRun run = Run({"--json", "audit", "--verify"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  const Json trail = ParseJson(run.out);
  EXPECT_TRUE(trail["records"].items.empty());
  EXPECT_EQ(trail["note"].text, "no audit trail has been written yet");
}

TEST_F(HostCommandLineTest, OneShotChangesAreSavedButAShellSessionKeepsOnlyWhatItSaves) {
  EXPECT_EQ(Ok({"add", "Tip Box Loader"}),
            "instanceName: Tip Box Loader_1\nconnection: USB0\ndeckPlate: \n");
  const HostRun shell = Run({"shell"},
                            "# a comment, then a blank line\n"
                            "\n"
                            "add \"Plate Hotel\"\n"
                            "startup Nobody_1\n"
                            "list\n"
                            "exit\n"
                            "add \"Labware Retriever\"\n");
  // The failed command does not stop the session; `exit` does.
  EXPECT_EQ(shell.exitCode, static_cast<std::uint32_t>(kFailed));
  EXPECT_EQ(Lines(shell.err),
            (std::vector<std::string>{"integration-host: no device named 'Nobody_1'",
                                      "integration-host: 1 command(s) failed"}));
  // With a device configured, the load refills the serial connections in
  // the port list's own order, so the first one offered is /dev/ttyS1.
  EXPECT_NE(shell.out.find("instanceName: Hotel_1\nconnection: /dev/ttyS1\n"), std::string::npos)
      << shell.out;
  // Within the session the unsaved device is listed.
  EXPECT_NE(shell.out.find("    instanceName: Hotel_1\n"), std::string::npos) << shell.out;
  EXPECT_EQ(shell.out.find("Labware Retriever_1"), std::string::npos) << shell.out;

  const Json list = ParseJson(Ok({"--json", "list"}));
  std::vector<std::string> names;
  for (const Json& device : list["devices"].items) names.push_back(device["instanceName"].text);
  EXPECT_EQ(names, (std::vector<std::string>{"Tip Box Loader_1"}));

  EXPECT_EQ(Ok({"remove", "Tip Box Loader_1"}), "removed: Tip Box Loader_1\n");
  EXPECT_TRUE(ParseJson(Ok({"--json", "list"}))["devices"].items.empty());
}

TEST_F(HostCommandLineTest, FailuresExitWithTheirCodeAndOneLineOnStandardError) {
  Ok({"add", "Plate Hotel"});
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* reason;  // the whole line after "integration-host: ", or null
  };
  const Case cases[] = {
      {{"add", "No Such Type"}, kNotFound, "no integration of type 'No Such Type'"},
      {{"add", "plate hotel"}, kNotFound, "no integration of type 'plate hotel'"},
      {{"startup", "Nobody_1"}, kNotFound, "no device named 'Nobody_1'"},
      {{"--json", "remove", "hotel_1"}, kNotFound, "no device named 'hotel_1'"},
      {{"assembly", "Nobody_1", "is-empty", "A1"}, kNotFound, "no device named 'Nobody_1'"},
      {{"assembly", "Hotel_1", "load", "A1"},
       kFailed,
       "device 'Hotel_1' does not support assembly change"},
      {{"run", "Hotel_1", "MoveToSlot", "3"}, kFailed, nullptr},  // not started
      {{}, kUsage, "A subcommand is required (see --help)"},
      {{"frobnicate", "Hotel_1"}, kUsage, "unknown command 'frobnicate' (see --help)"},
      {{"--no-such-option", "list"}, kUsage, nullptr},
      {{"--no-such-option"}, kUsage, "unknown option '--no-such-option' (see --help)"},
      {{"startup"}, kUsage, nullptr},
      {{"set", "Hotel_1", "deck"}, kUsage, nullptr},
      {{"set", "Hotel_1", "colour", "red"}, kUsage, nullptr},
      {{"control", "Hotel_1", "bogus", "x"}, kUsage, nullptr},
      {{"assembly", "Hotel_1", "explode"}, kUsage, nullptr},
      {{"list", "extra"}, kUsage, nullptr},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& argument : c.arguments) command += " [" + argument + "]";
    SCOPED_TRACE("integration-host" + command);
    const HostRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(c.exitCode));
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n"));
    EXPECT_TRUE(lines[0].starts_with("integration-host: ")) << lines[0];
    if (c.reason != nullptr) {
      EXPECT_EQ(lines[0], std::string("integration-host: ") + c.reason);
    }
  }
  // Nothing of the above changed the configuration.
  const Json list = ParseJson(Ok({"--json", "list"}));
  ASSERT_EQ(list["devices"].items.size(), 1u);
  EXPECT_EQ(list["devices"].items[0]["instanceName"].text, "Hotel_1");
}

TEST_F(HostCommandLineTest, HelpOnTheProgramAndOnACommandExitsZero) {
  const HostRun program = Run({"--help"});
  EXPECT_EQ(program.exitCode, 0u);
  EXPECT_EQ(program.err, "");
  EXPECT_NE(program.out.find("Usage: integration-host"), std::string::npos) << program.out;
  for (const char* command :
       {"list", "add", "remove", "set", "setup", "save", "cancel", "startup", "shutdown", "run",
        "functions", "control", "error", "assembly", "toolbar", "audit", "shell"}) {
    EXPECT_NE(program.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
  const HostRun add = Run({"add", "--help"});
  EXPECT_EQ(add.exitCode, 0u);
  EXPECT_EQ(add.err, "");
  EXPECT_NE(add.out.find("TYPE"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("--connection"), std::string::npos) << add.out;
  // Asking for help runs no discovery, so it leaves no catalogue behind.
  EXPECT_FALSE(testing_support::PathExists(host_.Root() + "/Integrations/IntegrationGUIDS.xml"));
}

TEST_F(HostCommandLineTest, BrokenComponentIsReportedAndTheOthersStayListed) {
  // Installed beside the simulated modules; its file name sorts first.
  host_.InstallModule(broken_type_info::kModule);
  const HostRun run = Run({"--json", "list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, std::string("[alert] ") + broken_type_info::kLastErrorText + "\n");
  const Json list = ParseJson(run.out);
  std::vector<std::string> types;
  for (const Json& integration : list["integrations"].items) {
    types.push_back(integration["type"].text);
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"Labware Retriever", "Plate Hotel", "Tip Box Loader"}));
  // The updater described it, so the catalogue names it first.
  std::vector<std::string> catalogue;
  ASSERT_TRUE(platform::file::ReadTextLines(host_.Root() + "/Integrations/IntegrationGUIDS.xml",
                                            &catalogue));
  std::vector<std::string> modules;
  for (const std::string& line : catalogue) {
    const std::size_t at = line.find("<DllPath>");
    if (at != std::string::npos)
      modules.push_back(line.substr(at + 9, line.find('<', at + 9) - at - 9));
  }
  EXPECT_EQ(modules,
            (std::vector<std::string>{"BrokenTypeInfo.so", "SimulatedLabwareRetriever.so",
                                      "SimulatedPlateHotel.so", "SimulatedTipBoxLoader.so"}));
}

}  // namespace
