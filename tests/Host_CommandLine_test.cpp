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

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/Registry.h"
#include "platform/file/File.h"
#include "tests/components/broken_type_info/BrokenTypeInfo.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/ProgramRun.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"
#include "tests/Host_Tree.h"
#include "tools/host/Json.h"

namespace {

using testing_support::ScopedEnvironment;

using testing_support::TestHost;

// Exit statuses the tests expect from the host. The checks cast them to an unsigned type, in line
// with the plain comparisons against literals such as 0u. Status 5, for a lost audit record, has
// no constant here; the tests about the audit database write it as a literal.
constexpr int kUsage = 2;
constexpr int kNotFound = 3;
constexpr int kFailed = 4;
constexpr int kRefused = 6;   // the component refused
constexpr int kRepaired = 7;  // a reply repaired, cut or rejected
// Expected from `list` when loading the configuration dropped a device: what could be read is
// still printed, and the status tells a script that the list is incomplete.
constexpr int kNotAllListed = 11;

using HostRun = testing_support::ProgramRun;
using testing_support::RunProgram;

// Splits at line feeds. The final line feed adds no empty element, while blank lines in the middle
// are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines. A count of one therefore
// says nothing about a closing line feed, which is why some tests check ends_with("\n")
// separately.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts, so output that was cut short is compared and
    // not silently lost.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A JSON value: enough to check the shape of what the host prints (objects
// keep their member order).
struct Json {
  // A default Json is null. That is what ParseJson returns for unreadable text and what operator[]
  // returns for a missing member, so both look the same to the code that goes on reading.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  // Numbers are kept as text so that tests can compare them with std::to_string whatever their
  // width. The text alone cannot tell 6 from "6"; a test that cares about the difference has to
  // check kind as well.
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  // A vector of pairs and not a map, because tests compare Keys() with the exact order in which
  // the host prints its members.
  std::vector<std::pair<std::string, Json>> members;

  // Linear search that returns the first match. A missing name, or a value that is no object,
  // records a non-fatal failure and yields a shared null value, so a chain such as a["x"]["y"]
  // carries on and each further missing step adds its own failure. The reference points into this
  // object and must not outlive it; callers that index a temporary copy the result.
  const Json& operator[](const std::string& name) const {
    for (const auto& [key, value] : members) {
      if (key == name) return value;
    }
    static const Json missing;
    ADD_FAILURE() << "no member \"" << name << "\"";
    return missing;
  }
  // Member names in document order. Comparing the whole vector catches a missing, an extra and a
  // moved member in one check.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : members) keys.push_back(member.first);
    return keys;
  }
  // The text of every item of an array. An item that is neither a string nor a number contributes
  // an empty string, so the number of entries still equals the number of items.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Json& item : items) texts.push_back(item.text);
    return texts;
  }
};

// The host's own strict reader, its value turned into the test's shape.
Json FromValue(const host::json::Value& value) {
  Json json;
  using Kind = Json::Kind;
  // Whatever passes none of the tests above it is taken for an object. The assignments below test
  // the value again, so boolean, text, items and members keep their defaults unless the kind uses
  // them.
  json.kind = value.is_null()      ? Kind::kNull
              : value.is_boolean() ? Kind::kBool
              : value.is_number()  ? Kind::kNumber
              : value.is_string()  ? Kind::kString
              : value.is_array()   ? Kind::kArray
                                   : Kind::kObject;
  if (value.is_boolean()) json.boolean = value.get<bool>();
  if (value.is_string()) json.text = value.get<std::string>();
  if (value.is_number()) json.text = value.dump();
  if (value.is_array()) {
    for (const host::json::Value& item : value) json.items.push_back(FromValue(item));
  }
  if (value.is_object()) {
    // Recursion copies the whole tree, with members in the order that items() walks them. Keys()
    // later reports that same order.
    for (const auto& [key, member] : value.items()) json.members.emplace_back(key, FromValue(member));
  }
  return json;
}

// Unreadable text is a recorded failure and not a crash: the empty optional is never dereferenced,
// and the null result makes the lookups that follow fail too. The message prints the text, which
// is usually the quickest way to see what the host said instead.
Json ParseJson(const std::string& text) {
  std::optional<host::json::Value> value = host::json::Parse(text);
  if (!value) {
    ADD_FAILURE() << "not one JSON value:\n" << text;
    return {};
  }
  return FromValue(*value);
}

// A host tree laid out like an installation (tests/Host_Tree.h).
class HostCommandLineTest : public ::testing::Test {
 protected:
  std::string HostProgram() const { return tree_.HostProgram(); }

  // Judges nothing: the caller gets exit code, standard output and standard error, and has to
  // check the code itself. Use this form where a failure is expected, and Ok where success is.
  HostRun Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    return tree_.Run(arguments, input);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string Ok(const std::vector<std::string>& arguments) {
    // Standard error is shown only when the command fails. A command that succeeds with a warning
    // passes unnoticed here, so tests that care about warnings call Run.
    const HostRun run = Run(arguments);
    std::string command;
    for (const std::string& argument : arguments) command += " " + argument;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can only be used in functions
    // returning void. After a failure the test goes on with whatever the command printed.
    EXPECT_EQ(run.exitCode, 0u) << "integration-host" << command << "\n" << run.err;
    return run.out;
  }

  // One shell session that adds, connects and sets up a device of each
  // integration, and saves.
  HostRun Configure() {
    // Returns the run so that a test can look at the session's replies. Most callers ignore it and
    // want just the three saved devices, Hotel_1, Tip Box Loader_1 and Labware Retriever_1.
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

  testing_support::HostTree tree_;
  // Bound to an object inside tree_, so it has to stay declared after it: members are initialised
  // in declaration order.
  testing_support::TestHost& host_ = tree_.Host();
};

// Runs in a fresh tree, so the list must come from discovery alone. The order of the types is part
// of the check, since other tests index the integrations by position.
TEST_F(HostCommandLineTest, ListsTheDiscoveredIntegrationsBeforeAnyDeviceIsConfigured) {
  const HostRun run = Run({"list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> types;
  for (const std::string& line : Lines(run.out)) {
    // The prefix with its four blanks is ten characters long, hence substr(10). The indentation
    // keeps the other lines of an entry from matching.
    if (line.starts_with("    type: ")) types.push_back(line.substr(10));
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"Labware Retriever", "Plate Hotel", "Tip Box Loader"}));
  EXPECT_TRUE(run.out.starts_with("integrations:\n  -\n")) << run.out;
  // Output that ends right after the heading shows that no device follows it.
  EXPECT_TRUE(run.out.ends_with("\ndevices:\n")) << run.out;
  // The serial hotel offers the machine's ports, sorted.
  EXPECT_NE(run.out.find("    connections: /dev/ttyS0, /dev/ttyS1\n"), std::string::npos)
      << run.out;
  // Listing leaves the catalogue file behind. The help test relies on this: there the absence of
  // the file proves that no discovery ran.
  EXPECT_TRUE(testing_support::PathExists(host_.PathOf("Integrations/IntegrationGUIDS.xml")));
}

TEST_F(HostCommandLineTest, ShellSessionConfiguresDevicesThatTheNextProcessLoads) {
  const HostRun session = Configure();
  // Compared as a whole, so an extra line fails too. `set` answers with just the field it changed,
  // while `setup` prints the complete setup, including values that were not named: the hotel's
  // Speed of 5 appears although the session set only Temperature.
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

  // A second process, which knows the devices only from the file that the session saved.
  const HostRun list = Run({"--json", "list"});
  ASSERT_EQ(list.exitCode, 0u) << list.err;
  const Json document = ParseJson(list.out);
  EXPECT_EQ(document.Keys(), (std::vector<std::string>{"integrations", "devices"}));
  std::map<std::string, std::pair<std::string, std::string>> devices;
  for (const Json& device : document["devices"].items) {
    EXPECT_EQ(device.Keys(),
              (std::vector<std::string>{"instanceName", "type", "shortDisplayName",
                                        "longDisplayName", "connection", "deckPlate"}));
    // Collected by name, so the check does not depend on the order in which the devices are
    // listed. Keeping connection and deck plate together shows that no value went to the wrong
    // device.
    devices[device["instanceName"].text] = {device["connection"].text, device["deckPlate"].text};
  }
  // The retriever's deck plate comes from its edited setup.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"Hotel_1", {"/dev/ttyS0", "Hotel bay"}},
      {"Tip Box Loader_1", {"USB0", "Deck1[2]"}},
      {"Labware Retriever_1", {"192.168.0.21", "Deck1[4]"}}};
  EXPECT_EQ(devices, expected);
}

TEST_F(HostCommandLineTest, ListSaysWhichIntegrationsRunInAProcessOfTheirOwn) {
  // Stays set until the end of the test, so both host processes started below run with it. It
  // names the module's file, not the integration's type.
  const testing_support::ScopedEnvironment isolated(
      "INTEGRATIONS_ISOLATED", testing_support::ModuleFile("SimulatedPlateHotel"));
  const HostRun listed = Run({"--json", "list"});
  ASSERT_EQ(listed.exitCode, 0u) << listed.err;
  const Json document = ParseJson(listed.out);
  // Fatal, because the loop below would check nothing if the list were empty.
  ASSERT_EQ(document["integrations"].items.size(), 3u) << listed.err;
  for (const Json& integration : document["integrations"].items) {
    // Compares two conditions, so it demands the flag for the plate hotel and equally demands its
    // absence for the other two.
    EXPECT_EQ(integration["isolated"].boolean, integration["type"].text == "Plate Hotel")
        << integration["type"].text;
  }
  EXPECT_NE(Ok({"list"}).find("isolated: yes"), std::string::npos);
}

TEST_F(HostCommandLineTest, JsonListCarriesEveryIntegrationFieldWithTypedFlags) {
  const HostRun run = Run({"--json", "list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_TRUE(run.out.ends_with("}\n"));
  // Together with the check for the closing "}\n" above, this fixes the framing: a reader can take
  // one line as one complete JSON value.
  EXPECT_EQ(Lines(run.out).size(), 1u) << "one JSON object on one line";
  const Json document = ParseJson(run.out);
  ASSERT_EQ(document["integrations"].items.size(), 3u);
  // The kind is checked because null would show an empty items vector as well; this way [] is told
  // apart from null.
  EXPECT_EQ(document["devices"].kind, Json::Kind::kArray);
  EXPECT_TRUE(document["devices"].items.empty());

  // The list has the types in the order Labware Retriever, Plate Hotel, Tip Box Loader, so index 1
  // is the hotel. The type is checked below before the values that depend on it.
  const Json& hotel = document["integrations"].items[1];
  EXPECT_EQ(hotel.Keys(),
            (std::vector<std::string>{"type", "baseName", "shortDisplayName", "longDisplayName",
                                      "path", "connectionType", "connections", "systemSetupDialog",
                                      "assemblyChange", "preErrorAction", "postErrorAction",
                                      "errorResponseOptions", "isolated"}));
  EXPECT_EQ(hotel["type"].text, "Plate Hotel");
  EXPECT_EQ(hotel["baseName"].text, "Hotel");
  EXPECT_EQ(hotel["longDisplayName"].text, "Simulated Plate Hotel");
  // The path is compared as the host prints it, with "bin/.." still in it: it starts at the
  // program's own directory and is not normalised.
  EXPECT_EQ(hotel["path"].text, host_.PathOf("bin/../Integrations/" +
                                             testing_support::ModuleFile("SimulatedPlateHotel")));
  EXPECT_EQ(hotel["connectionType"].text, "Serial");
  EXPECT_EQ(hotel["connections"].Texts(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));

  struct Flags {
    const char* type;
    bool setupDialog, assemblyChange, pre, post, options;
  };
  // Row i describes item i of the list, so the rows must stay in the list's order. The type check
  // in the loop points out a shifted row before its flags confuse the reader.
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
                                                  {"errorResponseOptions", expected[i].options},
                                                  {"isolated", false}};
    for (const auto& [name, on] : flags) {
      // FromValue leaves boolean at false for any value that is not a JSON boolean. Without this
      // check a flag printed as "no" or 0 would pass as off.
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
  // The deck text holds a quote and a backslash, which JSON has to escape, and <, > and &, which
  // XML has to escape. It passes through the command line, the configuration file and the JSON
  // output in two separate processes.
  Ok({"set", "Hotel_1", "deck", deck});
  const Json list = ParseJson(Ok({"--json", "list"}));
  std::string found;
  for (const Json& device : list["devices"].items) {
    if (device["instanceName"].text == "Hotel_1") found = device["deckPlate"].text;
  }
  // If the device were missing, found would still be empty and the comparison would fail, so no
  // separate check for its presence is needed.
  EXPECT_EQ(found, deck);

  const HostRun shell = Run({"--json", "shell"},
                            "startup Hotel_1\n"
                            "control Hotel_1 valid 55\n"
                            "control Hotel_1 get SlotCount\n"
                            "functions Hotel_1\n");
  ASSERT_EQ(shell.exitCode, 0u) << shell.err;
  // Four commands give four lines in the order of the script. The slot count arrives as the string
  // "20" because control data is passed on as text, while the answer about validity is a real
  // boolean.
  EXPECT_EQ(Lines(shell.out),
            (std::vector<std::string>{
                R"({"started":"Hotel_1"})", R"({"valid":false})", R"({"controlData":"20"})",
                R"({"functions":["Temperature","SlotCount","OccupiedSlots","SetupEdit"]})"}));
}

// Each command here is a process of its own. Temperature 25 and the plate in slot 3 are written by
// one process and read by the next, so the test covers stored device state as much as the commands
// themselves.
TEST_F(HostCommandLineTest, DrivesDevicesAndReportsAnErrorWithItsErrorAction) {
  Configure();
  EXPECT_EQ(Ok({"startup", "Hotel_1"}), "started: Hotel_1\n");
  EXPECT_EQ(Ok({"functions", "Hotel_1"}),
            "functions: Temperature, SlotCount, OccupiedSlots, SetupEdit\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "set", "Temperature", "25"}), "set: Temperature\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "get", "Temperature"}), "controlData: 25\n");
  // Validity is judged by value: 55 is outside what the hotel accepts and 30 is inside. An invalid
  // value is an answer and not an error, so the command still exits with 0.
  EXPECT_EQ(Ok({"control", "Hotel_1", "valid", "55"}), "valid: no\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "valid", "30"}), "valid: yes\n");
  EXPECT_EQ(Ok({"run", "Hotel_1", "StorePlate", "3"}), "result: 0\n");
  EXPECT_EQ(Ok({"control", "Hotel_1", "get", "OccupiedSlots"}), "controlData: 3\n");

  const std::string reason =
      "RunCommand for 'Hotel_1' failed: unknown command 'NoSuchCommand'; the commands of Plate "
      "Hotel are: Initialize, MoveToSlot, StorePlate, RetrievePlate";
  // The refusal has to arrive whole: status 6, nothing on standard output, and a single line with
  // the result code followed by the component's reason. The same reason is expected again from
  // `error` in a later process.
  const HostRun failed = Run({"run", "Hotel_1", "NoSuchCommand"});
  EXPECT_EQ(failed.exitCode, static_cast<std::uint32_t>(kRefused));
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "integration-host: RunCommand failed with result code 0x80040201: " + reason + "\n");
  // The next process still finds the pending error.
  EXPECT_EQ(Ok({"error", "Hotel_1"}),
            "lastError: " + reason + "\nerrorAction: 3\nerrorResponseOptions: 0\n");
  EXPECT_EQ(Ok({"shutdown", "Hotel_1"}), "shutDown: Hotel_1\n");

  // A process whose first command is `show` names the device as `list` does.
  const Json shown = ParseJson(Ok({"--json", "show", "Hotel_1"}));
  const Json listed = ParseJson(Ok({"--json", "list"}));
  // Fatal, since a loop over an empty list would compare nothing and pass.
  ASSERT_FALSE(listed["devices"].items.empty());
  for (const Json& device : listed["devices"].items) {
    if (device["instanceName"].text != "Hotel_1") continue;
    // Two empty names would compare equal, so the listed name must first be shown to hold
    // something.
    EXPECT_FALSE(device["shortDisplayName"].text.empty());
    EXPECT_EQ(shown["shortDisplayName"].text, device["shortDisplayName"].text);
    EXPECT_EQ(shown["longDisplayName"].text, device["longDisplayName"].text);
  }
}

// Follows one tip box through load, barcode, unload and a second load at another position. Every
// step is a separate process and depends on the state left by the one before, so the steps cannot
// be reordered.
TEST_F(HostCommandLineTest, AssemblyChangeCycleKeepsTheBoxAndItsBarcodeAcrossProcesses) {
  Configure();
  const std::string loader = "Tip Box Loader_1";
  // An empty argument is left out of the command line, which suits operations without a position
  // such as load-commands. The helper therefore cannot pass an explicitly empty word. It goes
  // through Ok, so each step must also exit with 0.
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
  // The starting state, checked first so that the later "empty: no" can be put down to the load.
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: yes\n");
  EXPECT_EQ(assembly("load", "A1"), "result: 0\n");
  // Loaded by the previous process, so not empty in this one.
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: no\n");

  // Reading a barcode before it is enabled fails: one line with the result
  // code and the component's own last error text (the proxy's alert that
  // names the same code is not repeated).
  const HostRun early = Run({"assembly", loader, "barcode", "A1"});
  // Asked for on purpose before enable-barcode: the same command succeeds further down once
  // reading is enabled, and the two answers together prove that the order matters.
  EXPECT_EQ(early.exitCode, static_cast<std::uint32_t>(kRefused));
  const std::vector<std::string> lines = Lines(early.err);
  // Exactly one line, which also shows that no second message tells the same failure. It is fatal
  // because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << early.err;
  EXPECT_EQ(lines[0],
            "integration-host: GetBarcode failed with result code 0x80040209: GetBarcode for 'Tip "
            "Box Loader_1' failed: barcode reading is not enabled at position A1; call "
            "EnableBarcode first");

  EXPECT_EQ(assembly("enable-barcode", "A1"), "result: 0\n");
  EXPECT_EQ(assembly("barcode", "A1"), "barcode: TB000001\n");
  EXPECT_EQ(assembly("prepare", "A1"), "result: 0\n");
  EXPECT_EQ(assembly("unload", "A1"), "result: 0\n");
  // The position has to be free again after the unload, before the box comes out at B2.
  EXPECT_EQ(assembly("is-empty", "A1"), "empty: yes\n");
  EXPECT_EQ(assembly("unload-commands"),
            "commands: Open magazine door, Pick tip box from deck position, Return tip box to "
            "magazine, Close magazine door\n");
  // The unloaded box is the next to come out again, with its barcode.
  assembly("load", "B2");
  // The box now stands at another position, and the refusal above speaks of reading not being
  // enabled at a position, so it is enabled for B2 as well.
  assembly("enable-barcode", "B2");
  EXPECT_EQ(assembly("barcode", "B2"), "barcode: TB000001\n");
}

TEST_F(HostCommandLineTest, WritesTheToolbarPngAndListsAnIntactAuditTrail) {
  Configure();
  const std::string png = host_.PathOf("toolbar.png");
  EXPECT_EQ(Ok({"toolbar", png}), "images: 3\nfile: " + png + "\n");
  std::string bytes;
  ASSERT_TRUE(platform::file::ReadBytes(png, &bytes));
  // 24 bytes cover everything read below: the 8-byte signature, the first chunk's 4-byte length
  // and 4-byte type, then width and height with 4 bytes each. It is fatal because be32 indexes
  // without a check of its own.
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // PNG stores integers with the high byte first. The cast to unsigned char is needed because a
  // plain char may be signed, and a byte above 0x7F would then fill the upper bits. Bytes 00 00 00
  // 60 give 96.
  const auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  // Three images side by side, each 32 wide, make 96; the height stays that of a single image, 30.
  EXPECT_EQ(be32(16), 3u * 32u) << "width";
  EXPECT_EQ(be32(20), 30u) << "height";

  const HostRun audit = Run({"--json", "audit", "--verify"});
  ASSERT_EQ(audit.exitCode, 0u) << audit.err;
  const Json trail = ParseJson(audit.out);
  // The exact member list also shows that the "note" member of an empty trail is absent once there
  // are records.
  EXPECT_EQ(trail.Keys(),
            (std::vector<std::string>{"database", "records", "notApplied", "failedSaves",
                                      "failuresLogged", "anchoredRecords", "total", "folded",
                                      "chain"}));
  EXPECT_EQ(trail["database"].text, host_.PathOf("Security/AuditTrail.db"));
  EXPECT_EQ(trail["chain"].text, "intact");
  EXPECT_EQ(trail["notApplied"].text, "0");
  EXPECT_EQ(trail["failedSaves"].text, "0");
  std::vector<std::string> texts;
  std::vector<std::string> kinds;
  for (const Json& record : trail["records"].items) {
    EXPECT_EQ(record.Keys(),
              (std::vector<std::string>{"id", "kind", "time", "user", "host", "text"}));
    // kinds holds the records seen so far, so before the push_back its size plus one is the
    // expected number: 1 for the first record, 2 for the second. Moving the push_back above this
    // line would shift every expectation by one.
    EXPECT_EQ(record["id"].text, std::to_string(kinds.size() + 1));
    kinds.push_back(record["kind"].text);
    if (record["kind"].text == "setup") texts.push_back(record["text"].text);
  }
  ASSERT_FALSE(kinds.empty());
  // The outcome follows the records of the changes it covers, so a complete save ends with it.
  EXPECT_EQ(kinds.back(), "saved");
  // The anchor must cover as many records as were listed; a trail whose last records lay beyond it
  // would give a smaller number here.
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

// An audit trail that does not exist yet is a normal state and not an error: the status is 0, the
// record list is empty and a note says why. Asking for --verify does not change that.
TEST_F(HostCommandLineTest, AuditBeforeAnyRecordSaysSoAndStillSucceeds) {
  const HostRun run = Run({"--json", "audit", "--verify"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  const Json trail = ParseJson(run.out);
  EXPECT_TRUE(trail["records"].items.empty());
  EXPECT_EQ(trail["note"].text, "no audit trail has been written yet");
}

TEST_F(HostCommandLineTest, OneShotChangesAreSavedButAShellSessionKeepsOnlyWhatItSaves) {
  // A command run as its own process saves what it changed, without a `save`. The list taken after
  // the session below depends on this.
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
  // The failed command does not stop the session; `exit` does. A script's
  // failure names its line, and the unsaved change is warned about.
  EXPECT_EQ(shell.exitCode, static_cast<std::uint32_t>(kFailed));
  const std::vector<std::string> errors = Lines(shell.err);
  ASSERT_EQ(errors.size(), 3u) << shell.err;
  EXPECT_EQ(errors[0], "integration-host: line 4: no device named 'Nobody_1'");
  // Only the beginning is compared, since the line goes on with text that this test leaves open.
  // It must quote the command that made the change and say who gave it.
  EXPECT_TRUE(errors[1].starts_with("integration-host: warning: the session ends with unsaved "
                                    "changes; they were not saved (end with `save` to keep them): "
                                    "'add \"Plate Hotel\"' (shell, 20"))
      << errors[1];
  EXPECT_EQ(errors[2], "integration-host: 1 command(s) failed");
  // With a device configured, the load refills the serial connections in
  // the port list's own order, so the first one offered is /dev/ttyS1.
  EXPECT_NE(shell.out.find("instanceName: Hotel_1\nconnection: /dev/ttyS1\n"), std::string::npos)
      << shell.out;
  // Within the session the unsaved device is listed.
  EXPECT_NE(shell.out.find("    instanceName: Hotel_1\n"), std::string::npos) << shell.out;
  EXPECT_EQ(shell.out.find("Labware Retriever_1"), std::string::npos) << shell.out;

  // A new process sees the loader that was saved on its own, and neither the session's unsaved
  // hotel nor the retriever after `exit`.
  const Json list = ParseJson(Ok({"--json", "list"}));
  std::vector<std::string> names;
  for (const Json& device : list["devices"].items) names.push_back(device["instanceName"].text);
  EXPECT_EQ(names, (std::vector<std::string>{"Tip Box Loader_1"}));

  // Removing a device by a single command is saved at once as well, as the empty list from the
  // next process shows.
  EXPECT_EQ(Ok({"remove", "Tip Box Loader_1"}), "removed: Tip Box Loader_1\n");
  EXPECT_TRUE(ParseJson(Ok({"--json", "list"}))["devices"].items.empty());

  // A cancel names what it discards, and nothing is left pending after it.
  const HostRun cancelled = Run({"--json", "shell"}, "add \"Plate Hotel\"\ncancel\npending\n");
  ASSERT_EQ(cancelled.exitCode, 0u) << cancelled.err;
  const std::vector<std::string> replies = Lines(cancelled.out);
  // One reply for each of the three commands. Index 1 belongs to `cancel` and index 2 to
  // `pending`, so the count has to hold before they are read.
  ASSERT_EQ(replies.size(), 3u) << cancelled.out;
  const Json discarded = ParseJson(replies[1]);
  ASSERT_EQ(discarded["discarded"].items.size(), 1u) << replies[1];
  EXPECT_EQ(discarded["discarded"].items[0]["command"].text, "add \"Plate Hotel\"");
  EXPECT_EQ(discarded["discarded"].items[0]["by"].text, "shell");
  EXPECT_EQ(replies[2], "{\"unsaved\":false,\"pending\":[]}");
  // Nothing on standard error means there was no warning about unsaved changes: the cancel had
  // already discarded them when the session ended.
  EXPECT_EQ(cancelled.err, "");
}

TEST_F(HostCommandLineTest, FailuresExitWithTheirCodeAndOneLineOnStandardError) {
  // Hotel_1 has to exist, otherwise the cases that name it would end with "no device" and never
  // reach the refusal or usage error they are about.
  Ok({"add", "Plate Hotel"});
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* reason;  // the whole line after "integration-host: ", or null
  };
  // The cases fall into four groups: names that do not exist (3), an operation the device does not
  // support (4), a refusal by the component itself (6) and malformed command lines (2). Names are
  // matched with their case, so "plate hotel" is not found but earns a suggestion. A null reason
  // leaves the wording open.
  const Case cases[] = {
      {{"add", "No Such Type"}, kNotFound, "no integration of type 'No Such Type'"},
      {{"add", "plate hotel"},
       kNotFound,
       "no integration of type 'plate hotel' (did you mean 'Plate Hotel'?)"},
      {{"startup", "Nobody_1"}, kNotFound, "no device named 'Nobody_1'"},
      {{"--json", "remove", "hotel_1"},
       kNotFound,
       "no device named 'hotel_1' (did you mean 'Hotel_1'?)"},
      {{"assembly", "Nobody_1", "is-empty", "A1"}, kNotFound, "no device named 'Nobody_1'"},
      {{"assembly", "Hotel_1", "load", "A1"},
       kFailed,
       "device 'Hotel_1' does not support assembly change"},
      {{"run", "Hotel_1", "MoveToSlot", "3"}, kRefused, nullptr},  // not started
      {{}, kUsage, "A subcommand is required (see --help)"},
      {{"frobnicate", "Hotel_1"}, kUsage, "unknown command 'frobnicate' (see --help)"},
      {{"lsit"}, kUsage, "unknown command 'lsit' (did you mean 'list'?) (see --help)"},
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
    // Brackets mark the word boundaries, so a case whose argument contains blanks, such as [No
    // Such Type], can be read from the failure trace.
    for (const std::string& argument : c.arguments) command += " [" + argument + "]";
    SCOPED_TRACE("integration-host" + command);
    const HostRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(c.exitCode));
    // The empty case has to be tested first, because arguments[0] does not exist for it. --json is
    // recognised only as the first word here, which is where the table puts it.
    if (c.arguments.empty() || c.arguments[0] != "--json") {
      EXPECT_EQ(run.out, "");
    } else {
      // With --json the failure is also an object on standard output.
      const Json error = ParseJson(run.out)["error"];
      EXPECT_EQ(error["exitCode"].text, std::to_string(c.exitCode));
      EXPECT_EQ("integration-host: " + error["message"].text, Lines(run.err).front());
    }
    const std::vector<std::string> lines = Lines(run.err);
    // Fatal, because lines[0] is read below. Together with the check for a closing line feed it
    // fixes the form of a failure: exactly one complete line.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n"));
    EXPECT_TRUE(lines[0].starts_with("integration-host: ")) << lines[0];
    if (c.reason != nullptr) {
      EXPECT_EQ(lines[0], std::string("integration-host: ") + c.reason);
    }
  }
  // Nothing of the above changed the configuration.
  const Json list = ParseJson(Ok({"--json", "list"}));
  // One device is left, which shows both that no refused add came through and that `remove
  // hotel_1` did not take Hotel_1 for the name it was given.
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
    // The line feed and two blanks before the name and the blank after it make the match a whole
    // entry of the command list. Without the last blank, "set" would be found in "setup".
    EXPECT_NE(program.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
  const HostRun add = Run({"add", "--help"});
  EXPECT_EQ(add.exitCode, 0u);
  EXPECT_EQ(add.err, "");
  EXPECT_NE(add.out.find("TYPE"), std::string::npos) << add.out;
  EXPECT_NE(add.out.find("--connection"), std::string::npos) << add.out;
  // Asking for help runs no discovery, so it leaves no catalogue behind.
  EXPECT_FALSE(testing_support::PathExists(host_.PathOf("Integrations/IntegrationGUIDS.xml")));
}

TEST_F(HostCommandLineTest, BrokenComponentIsReportedAndTheOthersStayListed) {
  // Installed beside the simulated modules; its file name sorts first.
  host_.InstallModule(broken_type_info::kModule);
  const HostRun run = Run({"--json", "list"});
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  // The alert is the whole of standard error, yet the command exits with 0: a component that
  // cannot describe itself does not make the listing fail.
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
  ASSERT_TRUE(
      platform::file::ReadTextLines(host_.PathOf("Integrations/IntegrationGUIDS.xml"), &catalogue));
  std::vector<std::string> modules;
  for (const std::string& line : catalogue) {
    // Nine is the length of "<DllPath>", so the value starts at + 9 and runs up to the next "<".
    // For "<DllPath>a.so</DllPath>" this yields "a.so". It relies on the opening tag and the value
    // being on one line.
    const std::size_t at = line.find("<DllPath>");
    if (at != std::string::npos)
      modules.push_back(line.substr(at + 9, line.find('<', at + 9) - at - 9));
  }
  EXPECT_EQ(modules,
            (std::vector<std::string>{testing_support::ModuleFile("BrokenTypeInfo"),
                                      testing_support::ModuleFile("SimulatedLabwareRetriever"),
                                      testing_support::ModuleFile("SimulatedPlateHotel"),
                                      testing_support::ModuleFile("SimulatedTipBoxLoader")}));
}

}  // namespace

namespace {

// The conventions a command-line user expects, one case per line: the
// outputs and exit codes of the host for each.
TEST_F(HostCommandLineTest, FollowsTheCommandLineConventions) {
  // The cases below run in table order against one tree and build on each other. `show` expects
  // the "Bay 2" that the `set` case before it stored, and the audit case expects the setup records
  // that this add wrote.
  Ok({"add", "Plate Hotel", "--deck", "Bay 1"});
  struct Case {
    std::vector<std::string> arguments;
    // The same status is checked whether the text belongs on standard output or standard error. An
    // empty outHas checks nothing about standard output, and a null errHas nothing about standard
    // error.
    int exitCode;
    std::vector<const char*> outHas;  // texts standard output contains
    const char* errHas;               // a text standard error contains, or null
  };
  const Case cases[] = {
      {{"--version"}, 0, {"integration-host 1.0.0\n"}, nullptr},
      {{"list", "--json"}, 0, {"{\"integrations\":[{"}, nullptr},
      {{"--help"}, 0, {"Exit codes:", "  3  not found", "INTEGRATION_HOST_ROOT", "--root"}, nullptr},
      {{"help"}, 0, {"Usage:", "Exit codes:", "doctor"}, nullptr},
      {{"help", "add"}, 0, {"--connection", "TYPE"}, nullptr},
      {{"help", "nothing"}, kUsage, {}, "no command 'nothing'"},
      {{"set", "Hotel_1", "deck", "Bay 2"}, 0, {"instanceName: Hotel_1\ndeckPlate: Bay 2\n"}, nullptr},
      {{"show", "Hotel_1"}, 0, {"instanceName: Hotel_1\n", "deckPlate: Bay 2\n", "setup: <SystemData>"}, nullptr},
      {{"show", "Hotel_2"}, kNotFound, {}, "no device named 'Hotel_2' (did you mean 'Hotel_1'?)"},
      {{"cancel", "--json"}, 0, {"{\"cancelled\":true,\"discarded\":[]}\n"}, nullptr},
      {{"control", "Hotel_1", "valid", "30", "--function", "Temperature"},
       0,
       {"function: Temperature\nvalid: yes\n"},
       nullptr},
      {{"control", "Hotel_1", "valid", "500", "--function", "Temperature"},
       0,
       {"function: Temperature\nvalid: no\n"},
       nullptr},
      {{"--json", "error", "Hotel_1"}, 0, {"\"errorAction\":0,\"errorResponseOptions\":0}"}, nullptr},
      {{"run", "Hotel_1", "MoveToSlot", "3"},
       kRefused,
       {},
       "RunCommand failed with result code 0x8004020"},
      {{"audit", "--device", "Hotel_1", "--since", "2000-01-01"}, 0, {"Hotel_1 setup parameter"}, nullptr},
      {{"audit", "--device", "Hotel_9"}, 0, {"records:\n"}, nullptr},
      {{"audit", "--since", "2999"}, 0, {"records:\nnotApplied: 0\n"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& argument : c.arguments) command += " [" + argument + "]";
    SCOPED_TRACE("integration-host" + command);
    const HostRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(c.exitCode)) << run.err;
    for (const char* text : c.outHas) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    if (c.errHas != nullptr) {
      EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    }
  }
  // A failed command with --json prints its error as an object with the
  // result code as a number, as hex with its name, and the component's text.
  const HostRun failed = Run({"run", "Hotel_1", "MoveToSlot", "3", "--json"});
  // Indexing a temporary is fine here because the member is copied into error before the temporary
  // goes away.
  const Json error = ParseJson(failed.out)["error"];
  EXPECT_EQ(error["exitCode"].text, "6");
  // The kind is checked because text looks the same for a number and for a string of digits.
  EXPECT_EQ(error["code"].kind, Json::Kind::kNumber);
  // The last hex digit is left open, so the test fixes the range of the component's code but not
  // the exact value.
  EXPECT_TRUE(error["hex"].text.starts_with("0x8004020")) << failed.out;
  EXPECT_NE(error["lastError"].text.find("not started"), std::string::npos) << failed.out;
  // Audit record ids are numbers.
  const Json trail = ParseJson(Ok({"--json", "audit"}));
  ASSERT_FALSE(trail["records"].items.empty());
  EXPECT_EQ(trail["records"].items[0]["id"].kind, Json::Kind::kNumber);
}

TEST_F(HostCommandLineTest, OutputThatCannotBeWrittenIsAFailure) {
  if (!testing_support::kPosixSystem) GTEST_SKIP() << "needs a POSIX shell and /dev/full";
  // With sh -c, the first word after the script becomes $0, here the host program, so its path
  // needs no quoting inside the script. exec replaces the shell, so status and standard error are
  // the host's own. /dev/full accepts being opened and fails on writing, which is the case wanted.
  const HostRun run = RunProgram("/bin/sh", {"-c", "exec \"$0\" list > /dev/full", HostProgram()});
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_EQ(run.err, "integration-host: cannot write standard output\n");
}

TEST_F(HostCommandLineTest, RootOrItsVariableNamesAHostTreeAnywhere) {
  // The program where it was built, outside the test's tree, so it can find the modules only by
  // being told the root.
  const std::string elsewhere = testing_support::BuiltProgramPath("integration-host");
  const std::string expected =
      "    path: " +
      host_.PathOf("bin/../Integrations/" + testing_support::ModuleFile("SimulatedPlateHotel")) +
      "\n";
  const HostRun byOption = RunProgram(elsewhere, {"list", "--root", host_.Root()});
  EXPECT_EQ(byOption.exitCode, 0u) << byOption.err;
  EXPECT_NE(byOption.out.find(expected), std::string::npos) << byOption.out;
  // Set only after the run with --root, so that each way of naming the tree is shown to work
  // without the other.
  ScopedEnvironment root("INTEGRATION_HOST_ROOT", host_.Root());
  const HostRun byVariable = RunProgram(elsewhere, {"list"});
  EXPECT_EQ(byVariable.exitCode, 0u) << byVariable.err;
  EXPECT_NE(byVariable.out.find(expected), std::string::npos) << byVariable.out;
}

TEST_F(HostCommandLineTest, DoctorExplainsWhyAModuleIsNotListed) {
  using testing_support::ModuleFile;
  // Both unusable modules have names starting with "No". The loop over the report uses that prefix
  // to tell which entries must not be listed, so a module added here has to follow the same
  // naming.
  const std::string noCatalogue = ModuleFile("NoCatalogue");
  const std::string notAModule = ModuleFile("NotAModule");
  // A module without the catalogue export, and the scanner's registration gone.
  testing_support::CopyFile(testing_support::BuiltModulePath("text_scanner"),
                            host_.PathOf("Integrations/" + noCatalogue));
  // And a file with a module's name that is none.
  testing_support::WriteFileBytes(host_.PathOf("Integrations/" + notAModule), "<html>");
  const HostRun healthy = Run({"--json", "doctor"});
  // Doctor exits with a failure status when it finds a problem, even though the report itself is
  // complete; here the two planted files are the problems.
  EXPECT_EQ(healthy.exitCode, static_cast<std::uint32_t>(kFailed));
  const Json report = ParseJson(healthy.out);
  std::map<std::string, std::string> reasons;
  for (const Json& module : report["modules"].items) {
    reasons[module["module"].text] = module["reason"].text;
    // The platform runtime that the updater needs beside it (Windows) is a
    // library, not a component: reported, never listed, no problem.
    if (module["module"].text == ModuleFile("integrations_com")) continue;
    // The report must agree with the prefix for every module: planted files are not listed, all
    // others are.
    EXPECT_EQ(module["listed"].boolean, !module["module"].text.starts_with("No"));
  }
  EXPECT_NE(reasons[noCatalogue].find("exports no DescribeIntegrationCatalogue"),
            std::string::npos)
      << reasons[noCatalogue];
  EXPECT_TRUE(reasons[notAModule].starts_with("the module cannot be loaded: "))
      << reasons[notAModule];
  EXPECT_EQ(reasons[ModuleFile("SimulatedPlateHotel")],
            "listed; icons: small valid, large valid");
  // Counts the two planted files. A wrongly counted runtime library or simulated module would
  // raise the number.
  EXPECT_EQ(report["problems"].text, "2");

  // The planted files go first, so the failure expected next can only come from the missing
  // scanner registration.
  testing_support::RemovePath(host_.PathOf("Integrations/" + noCatalogue));
  testing_support::RemovePath(host_.PathOf("Integrations/" + notAModule));
  ASSERT_EQ(platform::com::UnregisterModule(host_.PathOf("Components/" + ModuleFile("text_scanner"))),
            S_OK);
  const HostRun noScanner = Run({"doctor"});
  EXPECT_EQ(noScanner.exitCode, static_cast<std::uint32_t>(kFailed));
  // The check's name and its result are matched together across the line break, so an "ok: no" of
  // some other check cannot satisfy this.
  EXPECT_NE(noScanner.out.find("check: text scanner registered\n    ok: no\n"), std::string::npos)
      << noScanner.out;
  EXPECT_NE(noScanner.out.find("Tarsk.Parse is not in the class registry"), std::string::npos);
}

}  // namespace

namespace {

// The bash completion script completes commands, device names with their
// blanks escaped, and the operations of a command.
TEST_F(HostCommandLineTest, BashCompletionCompletesCommandsDevicesAndOperations) {
  if (!testing_support::kPosixSystem) GTEST_SKIP() << "bash completion is the POSIX shell's";
  Ok({"add", "Tip Box Loader"});
  // Taken from the source tree, so the test runs the script as it is kept there and needs no
  // installation.
  const std::string script = testing_support::SourceDirectory() + "/tools/host/integration-host.bash";
  // The words as bash hands them over, the last one being completed.
  const auto complete = [&](std::vector<std::string> words) {
    // The script's path arrives as $1 and is shifted away after sourcing, which leaves the program
    // and the typed words in "$@". COMP_CWORD is the index of the last one: for the program and
    // "sta" there are two words, so it is 1. The replies are printed one per line.
    const std::string program =
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _integration_host;"
        " printf '%s\\n' \"${COMPREPLY[@]}\"";
    // After -c and the program text, "bash" fills $0, so that script becomes $1 and the host
    // program $2. Leaving out that filler would shift every argument by one.
    words.insert(words.begin(), {"-c", program, "bash", script, HostProgram()});
    const HostRun run = RunProgram("/bin/bash", words);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    return run.out;
  };
  EXPECT_EQ(complete({"sta"}), "startup\nstatus\n");
  // An empty last word stands for pressing Tab after a blank, where every device name is a
  // candidate. Blanks must come back escaped, or bash would split the name into three words.
  EXPECT_EQ(complete({"startup", ""}), "Tip\\ Box\\ Loader_1\n");
  EXPECT_EQ(complete({"assembly", "Tip\\ Box\\ Loader_1", "is-"}), "is-empty\nis-full\n");
  EXPECT_EQ(complete({"audit", "--v"}), "--verify\n--version\n");
}

}  // namespace

// A reply that the library had to read around (here an error action that is
// no number) is shown with what could be read, and the command says so and
// exits non-zero.
TEST_F(HostCommandLineTest, AReplyTheLibraryHadToRepairFailsTheCommandAfterItsOutput) {
  // The faulty component is one of the conformance checker's modules.
  const std::string faulty = testing_support::ModuleFile("CheckerFault_ActionNotNumber");
  host_.InstallModule(faulty);
  // The add has to succeed and exit with 0, which shows that the faulty action disturbs nothing
  // until `error` asks for it.
  ASSERT_NE(Ok({"add", "Faulty Device"}).find("instanceName: Faulty_1\n"), std::string::npos);
  const HostRun run = Run({"error", "Faulty_1"});
  EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(kRepaired)) << run.out << run.err;
  // The value that could not be read as a number is shown as 0. Without the status and the two
  // messages checked around it, this would look like a genuine action 0.
  EXPECT_NE(run.out.find("errorAction: 0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Integration DLL error: GetErrorAction() did not return a number for "
                         "<Action>"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("integration-host: a component's reply had to be repaired or cut "
                                "(the message above says which); the output shows what could "
                                "be read\n"))
      << run.err;
}

namespace {

// A host tree with one scripted component beside the simulated ones, whose
// answers each test sets: integration "Scripted" (base name "Sc"), with
// assembly change.
class HostScriptedComponentTest : public HostCommandLineTest {
 protected:
  // Catalogue entry, module, icons and replies all have to be in place before the add at the end,
  // because that is the first host process to discover and use the component.
  void SetUp() override {
    const std::string iid = platform::com::FormatGuid(IIntegration::kIid);
    const std::string assemblyIid = platform::com::FormatGuid(IAssemblyChange::kIid);
    scriptable::DescribeCatalogue({{component_.ProgId(), iid, component_.ProgId(), assemblyIid}});
    testing_support::CopyFile(scriptable::ModulePath(),
                              host_.PathOf("Integrations/" + scriptable::kModuleFileName));
    // Its icons are the simulated tip box loader's bitmap files (icon numbers 0).
    for (const char* ending : {"_small.bmp", "_large.bmp"}) {
      // The icon files are named after the module's stem, so the loader's bitmaps are copied under
      // the scripted module's name. Number 0 in the GetIcons reply below goes with them.
      testing_support::CopyFile(
          testing_support::ModuleDirectory() + "/SimulatedTipBoxLoader" + ending,
          host_.PathOf(std::string("Integrations/scriptable_integration") + ending));
    }
    component_.Reply("GetIntegrationTypeInfo",
                     "<Type>Scripted</Type><BaseName>Sc</BaseName><ConnectionType>None</ConnectionType>");
    component_.Reply("GetIcons", "<Small>0</Small><Large>0</Large>");
    component_.Reply("HasSystemSetupDialog", "<HasSystemSetupDialog>true</HasSystemSetupDialog>");
    component_.Reply("HasSingleDeckLocation", "<HasSingleDeckLocation>true</HasSingleDeckLocation>");
    component_.Reply("EditSystemSetup", "<Speed>7</Speed>");
    // Bait: the host must not present this stale text as the reason for some other failure. The
    // failure cases search standard error for "unrelated" to prove it.
    component_.Reply("GetLastError", "an earlier, unrelated error");
    // Saves Sc_1 with the setup <Speed>7</Speed>, which the tests take as their starting point. It
    // is fatal, and a fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(Ok({"add", "Scripted", "--connection", "Bus0"}).find("instanceName: Sc_1\n"),
              std::string::npos);
  }

  std::string Configuration() const {
    // The raw bytes of the file, so that "unchanged" can be checked to the last character and not
    // merely by meaning.
    return testing_support::ReadFileBytes(host_.PathOf("Integrations/Integrations.xml"));
  }

  // Built after the base class part, so host_ can already be used here. The order of these two
  // matters as well: scripts_ exists before component_ registers its class and is destroyed after
  // it.
  scriptable::ScriptDirectory scripts_{host_.PathOf("Scripts")};
  scriptable::ScriptedClass component_ = scriptable::ScriptedClass::Register("Test.HostScripted");
};

TEST_F(HostScriptedComponentTest, AnEmptySetupIsRefusedAndTheDeviceKeepsItsSetup) {
  const std::string before = Configuration();
  // Replaces the reply from SetUp for the rest of the test, so the setup in the later shell
  // session is empty too.
  component_.Reply("EditSystemSetup", "");
  const HostRun run = Run({"setup", "Sc_1"});
  EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(kFailed));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "integration-host: the component gave device 'Sc_1' an empty setup; the "
            "configuration file keeps no device without one, so its setup is unchanged and "
            "nothing was saved\n");
  EXPECT_EQ(Configuration(), before);
  // In a session the device keeps its setup for a later save: the next
  // process loads it whole.
  const HostRun session = Run({"shell"}, "setup Sc_1\nsave\n");
  // The save works, but a session in which any command failed ends with the failure status. That
  // is why the stored setup is checked separately below.
  EXPECT_EQ(session.exitCode, static_cast<std::uint32_t>(kFailed)) << session.err;
  const std::string show = Ok({"show", "Sc_1"});
  EXPECT_NE(show.find("setup: <Speed>7</Speed>\n"), std::string::npos) << show;
  EXPECT_NE(Configuration().find("<SetupInfoRoot><Speed>7</Speed></SetupInfoRoot>"), std::string::npos)
      << Configuration();
}

// What the host says after a call that failed or a reply the library could
// not use: the library's own markers are no component result codes, a reply
// the library rejected is not the component's last error, and only a reply
// that was repaired earns the trailer about repaired replies.
TEST_F(HostScriptedComponentTest, FailuresSayWhatFailedAfterTheMessagesInTheirOrder) {
  // The code is written as the library prints it, in hex without a prefix: 80004005 is E_FAIL.
  const std::string type = "Integration dll error, EditSystemSetup() returned error: 80004005";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> errLines;  // each the start of one line, in order
  };
  // Each script changes one answer of the component and runs after the reset at the top of the
  // loop. The first case expects status 6 and two lines, the alert first and the host's summary
  // last; a line break inside an alert makes a further entry in errLines, as "for Integration"
  // does.
  const Case cases[] = {
      {"a failed setup edit is no S_FALSE",
       [&] { component_.Result("EditSystemSetup", E_FAIL); },
       {"setup", "Sc_1"},
       kRefused,
       {"[alert] " + type,
        "integration-host: the setup edit of device 'Sc_1' failed: the component's "
        "EditSystemSetup returned an error (the message above names it); the setup is "
        "unchanged"}},
      {"a rejected reply is not the component's last error",
       [&] { component_.Reply("GetLoadCommandList", "<Nothing/>"); },
       {"assembly", "Sc_1", "load-commands"},
       kRepaired,
       {"[alert] Integration DLL error:  for device 'Scripted';", "dll: ", "<Command> key or",
        "integration-host: load-commands failed with result code 0x80004005 (E_FAIL): the "
        "library rejected the component's reply (the message above says why)"}},
      {"a failed capability call is no repaired reply",
       [&] { component_.Result("HasSystemSetupDialog", E_FAIL); },
       {"list"},
       0,
       {"[alert] Integration DLL error: Could not execute HasSystemSetupDialog()", "for Integration"}},
      {"a reply without its tag is repaired",
       [&] { component_.Reply("HasSystemSetupDialog", "<Other/>"); },
       {"list"},
       kRepaired,
       {"[alert] Integration DLL error: HasSystemSetupDialog() returned a string without",
        "for Integration",
        "integration-host: a component's reply had to be repaired or cut"}},
      {"a dropped device is told after the alert that caused it",
       [&] { component_.CreationResult(E_FAIL); },
       {"list"},
       kNotAllListed,
       {"[alert] CoCreateInstance failed for CLSID", "[message] For the integration named 'Sc_1'",
        "the file ",
        "integration-host: the configuration load dropped 1 device(s) (the messages above say "
        "why); the list shows what could be read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the component back to its state after SetUp, since a result or reply scripted by the
    // previous case would otherwise carry over. GetLoadCommandList gets no new reply because only
    // its own case uses it. This has to come before c.script().
    component_.Forget("EditSystemSetup").Reply("EditSystemSetup", "<Speed>7</Speed>");
    component_.Forget("GetLoadCommandList").Forget("HasSystemSetupDialog");
    component_.Reply("HasSystemSetupDialog", "<HasSystemSetupDialog>true</HasSystemSetupDialog>");
    component_.CreationResult(S_OK);
    c.script();
    const HostRun run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(c.exitCode)) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    // The counts must match exactly, so an unexpected extra message fails the case. It is fatal
    // because the loop indexes both vectors with the same i.
    ASSERT_EQ(lines.size(), c.errLines.size()) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.errLines[i])) << lines[i];
    }
    // The text from GetLastError belongs to an earlier error, and in none of these cases may it be
    // given as the reason.
    EXPECT_EQ(run.err.find("unrelated"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("S_FALSE"), std::string::npos) << run.err;
  }
}

TEST_F(HostCommandLineTest, AddNeverReplacesADeviceWhoseNameTheNumberingReachesAgain) {
  Ok({"add", "Plate Hotel", "--connection", "/dev/ttyS0"});
  const std::string path = host_.PathOf("Integrations/Integrations.xml");
  std::string file = testing_support::ReadFileBytes(path);
  const std::size_t at = file.find("<InstanceName>Hotel_1</InstanceName>");
  ASSERT_NE(at, std::string::npos) << file;
  // 36 is the length of the element searched for: 14 for the opening tag, 7 for Hotel_1 and 15 for
  // the closing tag. The new number is the largest 32-bit signed integer, so the next one wraps
  // round to -2147483648.
  file.replace(at, 36, "<InstanceName>Hotel_2147483647</InstanceName>");
  host_.WriteFile("Integrations/Integrations.xml", file);
  // The numbering wraps: the first new device takes the lowest number.
  EXPECT_NE(Ok({"add", "Plate Hotel", "--connection", "/dev/ttyS1"})
                .find("instanceName: Hotel_-2147483648\n"),
            std::string::npos);
  const std::string saved = testing_support::ReadFileBytes(path);
  const char kRefusal[] =
      "integration-host: the library named the new device 'Hotel_-2147483648', which an "
      "existing device already has; nothing was added (rename or remove that device first)\n";
  // 2147483647 is still the highest number in use, so the numbering arrives at -2147483648 a
  // second time, and that name is now taken.
  const HostRun again = Run({"add", "Plate Hotel", "--connection", "/dev/ttyS0"});
  EXPECT_EQ(again.exitCode, static_cast<std::uint32_t>(kFailed));
  EXPECT_EQ(again.err, kRefusal);
  // Byte for byte the same file: a refused add must not even rewrite it.
  EXPECT_EQ(testing_support::ReadFileBytes(path), saved);
  // In a session the device that held the name keeps every field, and a
  // save writes it as it was.
  const HostRun session = Run({"shell"}, "add \"Plate Hotel\" --connection USB9\nsave\n");
  EXPECT_EQ(session.exitCode, static_cast<std::uint32_t>(kFailed));
  EXPECT_NE(session.err.find(std::string("line 1: ") + (kRefusal + 18)), std::string::npos)
      << session.err;
  const Json list = ParseJson(Ok({"--json", "list"}));
  std::map<std::string, std::string> connections;
  for (const Json& device : list["devices"].items) {
    connections[device["instanceName"].text] = device["connection"].text;
  }
  // USB9 must appear nowhere. Had the refused add replaced the device in memory, the save that
  // followed it would have written that connection.
  EXPECT_EQ(connections, (std::map<std::string, std::string>{{"Hotel_-2147483648", "/dev/ttyS1"},
                                                            {"Hotel_2147483647", "/dev/ttyS0"}}));
}

TEST_F(HostCommandLineTest, TextOutputEscapesControlCharactersSoNoValueForgesALine) {
  Ok({"add", "Plate Hotel"});
  // Holds a sequence that sets a terminal's title, one that clears the screen, a line feed
  // followed by something that looks like a host reply, a carriage return and a plain backslash.
  const std::string deck = "\x1b]0;owned\x07\x1b[2J\ninstanceName: Fake_1\rC:\\deck";
  const HostRun set = Run({"set", "Hotel_1", "deck", deck});
  ASSERT_EQ(set.exitCode, 0u) << set.err;
  // Control characters appear as \x1B, \n and \r. The value's own backslash is doubled as well, so
  // that a reader can tell it from the start of an escape. The forged instanceName stays inside
  // the deckPlate line.
  EXPECT_EQ(set.out,
            "instanceName: Hotel_1\n"
            "deckPlate: \\x1B]0;owned\\x07\\x1B[2J\\ninstanceName: Fake_1\\rC:\\\\deck\n");
  // A value without a control character prints as it is, backslashes too;
  // JSON keeps the value's own characters.
  EXPECT_EQ(Ok({"set", "Hotel_1", "deck", "C:\\bay\t2"}),
            "instanceName: Hotel_1\ndeckPlate: C:\\bay\t2\n");
  // The reader turns JSON's escapes back, so the comparison is with the original value and shows
  // that nothing was lost on the way.
  const Json json = ParseJson(Ok({"--json", "set", "Hotel_1", "deck", deck}));
  EXPECT_EQ(json["deckPlate"].text, deck);
  // The failure line is one line too.
  const HostRun missing = Run({"show", "Bad\x1b[2J\nName"});
  EXPECT_EQ(missing.err, "integration-host: no device named 'Bad\\x1B[2J\\nName'\n");
}

TEST_F(HostCommandLineTest, AChangeWhoseAuditRecordIsLostSavesAndExitsWithItsOwnCode) {
  Ok({"add", "Plate Hotel"});
  // A directory where the audit database should be: every record is lost.
  const std::string database = host_.PathOf("Security/AuditTrail.db");
  // The add above has already created the database, and a directory cannot take the name of an
  // existing file. SQLite may leave -wal and -shm files next to it, and they are removed with it.
  for (const char* suffix : {"", "-wal", "-shm"}) testing_support::RemovePath(database + suffix);
  testing_support::CreateDirectories(database);
  const HostRun run = Run({"setup", "Hotel_1", "--set", "Temperature=30"});
  // The change succeeded and its record did not. Status 5 sets this apart from an ordinary
  // failure, after which the change would not have been made.
  EXPECT_EQ(run.exitCode, 5u) << run.err;
  EXPECT_NE(run.out.find("instanceName: Hotel_1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("orqextapp: the audit trail "), std::string::npos) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_FALSE(lines.empty());
  // The summary comes last, after the audit library's own message, so the final line tells what
  // the status means.
  EXPECT_TRUE(lines.back().starts_with("integration-host: ")) << lines.back();
  EXPECT_NE(lines.back().find(" audit record(s) of this command could not be written to "),
            std::string::npos)
      << lines.back();
  // The change itself was saved.
  EXPECT_NE(testing_support::ReadFileBytes(host_.PathOf("Integrations/Integrations.xml"))
                .find("30"),
            std::string::npos);
  // A command that writes no record ends as before.
  EXPECT_EQ(Run({"list"}).exitCode, 0u);
  // A session ends with the code too, having told each loss once.
  const HostRun session = Run({"shell"}, "setup Hotel_1 --set Temperature=31\nsave\n");
  EXPECT_EQ(session.exitCode, 5u) << session.err;
  std::size_t told = 0;
  for (const std::string& line : Lines(session.err)) {
    // The comparison yields 0 or 1, so told counts the lines that carry the summary.
    told += line.find("audit record(s) of this command") != std::string::npos;
  }
  EXPECT_EQ(told, 1u) << session.err;
}

}  // namespace

TEST_F(HostCommandLineTest, SecuritySwitchesAuditingOnlyAsARecordedActWithAReason) {
  // Four ways to get it wrong: no reason, an empty reason, a state that is neither on nor off, and
  // no state at all. An empty reason counts as none.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"security", "off"},
        std::vector<std::string>{"security", "off", "--reason", ""},
        std::vector<std::string>{"security", "maybe", "--reason", "x"},
        std::vector<std::string>{"security"}}) {
    const HostRun run = Run(refused);
    EXPECT_EQ(run.exitCode, static_cast<unsigned>(kUsage)) << refused.size() << " words\n" << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  const std::string database = host_.PathOf("Security/AuditTrail.db");
  // No device has been added in this tree, so nothing else could have created the database. It is
  // checked before the first accepted switch, which does create it.
  EXPECT_FALSE(platform::file::Exists(database)) << "a refused switch wrote a record";

  EXPECT_EQ(Ok({"security", "off", "--reason", "instrument retired"}),
            "enhancedSecurity: off\ndatabase: " + database + "\n");
  std::string settings;
  ASSERT_TRUE(platform::file::ReadBytes(host_.SettingsPath(), &settings));
  EXPECT_NE(settings.find("Enabled=0"), std::string::npos) << settings;

  // Turning auditing on is accepted without a reason, unlike turning it off.
  const Json on = ParseJson(Ok({"--json", "security", "on"}));
  EXPECT_EQ(on.Keys(), (std::vector<std::string>{"enhancedSecurity", "database"}));
  EXPECT_EQ(on["enhancedSecurity"].text, "on");

  const HostRun audit = Run({"--json", "audit", "--verify"});
  ASSERT_EQ(audit.exitCode, 0u) << audit.err;
  const Json trail = ParseJson(audit.out);
  EXPECT_EQ(trail["chain"].text, "intact");
  std::vector<std::string> switches;
  for (const Json& record : trail["records"].items) {
    // Picks out the switches, so the check does not depend on what else the trail holds.
    if (record["kind"].text == "security") switches.push_back(record["text"].text);
  }
  // Fatal because both entries are indexed below. The trail is in the order of the acts: off with
  // its reason, then on. Even the act of turning auditing off is recorded.
  ASSERT_EQ(switches.size(), 2u) << audit.out;
  EXPECT_NE(switches[0].find("turned off"), std::string::npos) << switches[0];
  EXPECT_NE(switches[0].find("instrument retired"), std::string::npos) << switches[0];
  EXPECT_NE(switches[1].find("turned on"), std::string::npos) << switches[1];
}

TEST_F(HostCommandLineTest, ASwitchWhoseRecordCannotBeWrittenIsNotTurned) {
  std::string before;
  ASSERT_TRUE(platform::file::ReadBytes(host_.SettingsPath(), &before));
  // Nothing has written a record in this tree yet, so the directory can be created without
  // removing a database first.
  ASSERT_TRUE(platform::file::CreateDirectories(host_.PathOf("Security/AuditTrail.db")));
  const HostRun run = Run({"security", "off", "--reason", "maintenance"});
  EXPECT_EQ(run.exitCode, 5u) << run.err;
  EXPECT_NE(run.err.find("enhanced security could not be turned off"), std::string::npos) << run.err;
  std::string after;
  ASSERT_TRUE(platform::file::ReadBytes(host_.SettingsPath(), &after));
  // The settings file must be the same to the byte: if the record cannot be written, auditing
  // stays as it was, so it is never switched off without a trace.
  EXPECT_EQ(after, before);
}
