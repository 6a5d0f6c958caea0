// Devices that outlive the host process: the state texts, a component's
// devices kept in their state files (read back, refused when damaged, never
// written over, dropped when they cannot be saved), the "Commands" list, and
// components driven by separate integration-host processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "sdk/Commands.h"
#include "sdk/Component.h"
#include "sdk/State.h"
#include "tests/Host_Tree.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

namespace sdk = integrations::sdk;
using platform::com::Bstr;
using testing_support::ProgramRun;
using testing_support::ScopedEnvironment;
using testing_support::TestHost;

// A record nested inside CounterState, used both as a map value and as a plain member, so the
// tests cover a state within a state. The defaulted comparison takes in both members; a member
// added here also needs a line in Keep, or it would not come back from the text.
struct Bin {
  std::string label;
  std::vector<std::string> items;
  friend bool operator==(const Bin&, const Bin&) = default;
  // Takes the members by reference, so this one list serves writing, where they are the source,
  // and reading, where they are filled.
  void Keep(sdk::StateFields& f) {
    f.Field("label", label);
    f.Field("items", items);
  }
};

// Has a member for each kind of value the tests send through the state text: flag, wide and narrow
// integer, string, list, set, map, map of records and single record.
struct CounterState {
  bool on = false;
  std::int64_t count = 0;
  std::uint8_t small = 0;
  std::string note;
  std::vector<std::string> log;
  std::set<std::string> tags;
  std::map<std::string, std::string> values;
  std::map<std::string, Bin> bins;
  Bin spare;
  friend bool operator==(const CounterState&, const CounterState&) = default;
  // The names given here are the first word of the lines in the text. The tests below spell some
  // of them out, such as "count\t7", so renaming a field here means changing those texts too.
  void Keep(sdk::StateFields& f) {
    f.Field("on", on);
    f.Field("count", count);
    f.Field("small", small);
    f.Field("note", note);
    f.Field("log", log);
    f.Field("tags", tags);
    f.Field("values", values);
    f.Field("bins", bins);
    f.Field("spare", spare);
  }
};

constexpr CLSID kCounterClsid = {0x2222AAAA, 0x1111, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};

// A component whose devices count; a new device is noted as such.
class Counter : public sdk::Component<Counter, CounterState> {
 public:
  // The progId must stay equal to the one StatePath passes to StateFilePath, or the fixture would
  // look for the state files under another name.
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Test.Counter";
    info.clsid = kCounterClsid;
    return info;
  }
  sdk::TypeInfo OnTypeInfo() override { return {"Counter", "Counter", "", "", "USB", {}}; }
  std::vector<sdk::SetupParameter> OnSetupParameters() override {
    return {{"Step", "1", sdk::IntegerRange(1, 9)}};
  }
  // The two entries cover a command without a hint and one with a hint, which the list test
  // expects as "Count\nAdd\tamount, 1 to 9\n". OnRunCommand handles Count itself and leaves other
  // names to the base class.
  std::vector<sdk::CommandInfo> OnCommands(Device&) override {
    return {{"Count", ""}, {"Add", "amount, 1 to 9"}};
  }
  // The note tells a device made afresh from one read back from a file; tests read it through the
  // "Note" function.
  void OnNewDevice(Device& device) override { device.state.note = "new"; }
  sdk::Result OnStartup(Device& device, const std::string&, const std::string&,
                        const std::string&) override {
    device.state.on = true;
    return sdk::Result::Success();
  }
  // The command pointer may be null, so it is tested before it is compared. Null and names other
  // than "Count" go to the base class.
  sdk::Result OnRunCommand(Device& device, const std::string* command,
                           const std::string& argument) override {
    if (command == nullptr || *command != "Count") {
      return Component::OnRunCommand(device, command, argument);
    }
    // A device that was not started fails before its count is touched, and "not on" becomes the
    // error text the tests read back.
    if (!device.state.on) return sdk::Result::Failure(E_FAIL, "not on");
    // Adds the Step of the device's stored setup, or 1 when there is none. With Step at 3, a count
    // of 3 becomes 6, which shows that the setup came back along with the state.
    device.state.count += std::stoi(sdk::SetupValue(device.setup, "Step", "1"));
    return sdk::Result::Success();
  }
  // Unknown functions must reach the base class, because that is where "Commands" is answered from
  // the OnCommands list.
  sdk::Result OnGetControlData(Device& device, const std::string& function,
                               std::string* data) override {
    if (function == "Count")
      *data = std::to_string(device.state.count);
    else if (function == "Note")
      *data = device.state.note;
    else
      return Component::OnGetControlData(device, function, data);
    return sdk::Result::Success();
  }
};

// Without commands of its own.
class Quiet final : public sdk::Component<Quiet> {
 public:
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Test.Quiet";
    info.clsid = {0x2222AAAB, 0x1111, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};
    return info;
  }
  sdk::TypeInfo OnTypeInfo() override { return {"Quiet", "Quiet", "", "", "USB", {}}; }
};

// The result is a temporary that owns its string, so the pointer from get() lasts just until the
// end of the full statement. Use it inside the call and don't store it.
Bstr In(const std::string& text) { return Bstr::FromUtf8(text); }

// A state whose values are hard to carry in a text of tab-separated lines. Two tests compare
// against it, so it has to give equal values on each call.
CounterState Tricky() {
  CounterState s;
  s.on = true;
  // This is -(2^53 + 1), which a double cannot hold exactly, so a detour through floating point
  // would come back as a different number.
  s.count = -9007199254740993;
  // The largest value of the type; 256 is refused in the damaged texts below.
  s.small = 255;
  // Holds a real tab, newline and carriage return, and also a backslash followed by the letter t,
  // which must not turn into a tab when read.
  s.note = "tab\there\nline\\back\\t\r";
  // The list must keep its order, its empty entry and the repeated "first".
  s.log = {"first", "", "a\tb", "first"};
  s.tags = {"x", "", "y\nz"};
  s.values = {{"k", "v"}, {"", "empty key"}, {"tab\tkey", ""}};
  // The bin "empty" must exist after reading although it holds nothing, and a list with one empty
  // item must stay different from a list with none.
  s.bins = {{"A1", {"plate", {"P1", "P2"}}}, {"empty", {}}, {"B\t2", {"", {""}}}};
  s.spare = {"spare", {"S"}};
  return s;
}

// Compares the values after a round trip, then writes the read state again and expects the same
// text, so the form of a given state is stable.
TEST(StateTextTest, EveryKindOfFieldComesBackAsItWasWritten) {
  CounterState written = Tricky();
  const std::string text = sdk::WriteState(written);
  CounterState read;
  ASSERT_TRUE(sdk::ReadState(text, &read)) << text;
  EXPECT_EQ(read, written);
  EXPECT_EQ(sdk::WriteState(read), text);

  // Fields the text lacks (written by an older version) get the defaults of
  // a new State, whatever the reader held before.
  CounterState held = Tricky();
  ASSERT_TRUE(sdk::ReadState("IntegrationDeviceState 1\ncount\t7\nend\n", &held));
  CounterState expected;
  expected.count = 7;
  EXPECT_EQ(held, expected);
}

// Each text is read into a state that already holds values. A reader that stored fields as it went
// would leave a mix behind, which the comparison after the refusal would catch.
TEST(StateTextTest, ADamagedOrCutTextIsRefusedWholeAndChangesNothing) {
  const std::string good = sdk::WriteState(Tricky());
  const std::string cut = good.substr(0, good.size() - 4);  // the end line gone
  // The cases in turn: no text, no header, last newline missing, end line missing, a line after
  // the end, another format number, an unknown escape, a backslash with nothing after it, a number
  // that is a word, an empty number, 256 for a one-byte field, a number past 64 bits, a flag that
  // is a word, and a bad escape inside a nested record whose first line is good.
  for (const std::string& text : std::vector<std::string>{
           std::string(), "not a state file", good.substr(0, good.size() - 1), cut,
           good + "count\t1\n", "IntegrationDeviceState 2\nend\n",
           "IntegrationDeviceState 1\nnote\tbad\\qescape\nend\n",
           "IntegrationDeviceState 1\nnote\tlone\\\nend\n",
           "IntegrationDeviceState 1\ncount\tten\nend\n",
           "IntegrationDeviceState 1\ncount\t\nend\n",
           "IntegrationDeviceState 1\nsmall\t256\nend\n",
           "IntegrationDeviceState 1\ncount\t99999999999999999999\nend\n",
           "IntegrationDeviceState 1\non\tyes\nend\n",
           "IntegrationDeviceState 1\nbins\tA1\tlabel\t\nbins\tA1\titems\t\\x\nend\n"}) {
    CounterState held = Tricky();
    EXPECT_FALSE(sdk::ReadState(text, &held)) << text;
    EXPECT_EQ(held, Tricky()) << text;
  }
}

// The in-process devices of Counter, with their state files in a directory
// of the test's own.
class StateStoreTest : public ::testing::Test {
 protected:
  // The component is reference counted, so the fixture releases it instead of deleting it. This
  // body runs before the members are destroyed, so the directory and the environment variable
  // still exist at that moment.
  ~StateStoreTest() override { counter_->Release(); }

  std::string StatePath(const std::string& instance) const {
    std::string path;
    std::string reason;
    EXPECT_TRUE(sdk::StateFilePath({directory_, "Test.Counter"}, instance, &path, &reason));
    return path;
  }
  HRESULT Count(const std::string& instance) {
    return counter_->RunCommand(In(instance).get(), In("Count").get(), nullptr);
  }
  // Starts on USB0 with the second and fourth arguments null.
  HRESULT Start(const std::string& instance) {
    return counter_->Startup(In(instance).get(), nullptr, In("USB0").get(), nullptr);
  }
  std::string Get(const std::string& instance, const std::string& function) {
    Bstr data;
    EXPECT_EQ(counter_->GetControlData(In(instance).get(), In(function).get(), data.out()), S_OK)
        << function;
    return data.ToUtf8();
  }
  std::string LastError(const std::string& instance) {
    Bstr text;
    EXPECT_EQ(counter_->GetLastError(In(instance).get(), text.out()), S_OK);
    return text.ToUtf8();
  }
  // A non-empty edit such as "Step=3" is first handed over as the "SetupEdit" control data, and
  // EditSystemSetup then returns the resulting setup. The order matters, as the second call picks
  // up what the first one left.
  std::string EditSetup(const std::string& instance, const std::string& current,
                        const std::string& edit = {}) {
    if (!edit.empty()) {
      EXPECT_EQ(counter_->SetControlData(In(instance).get(), In("SetupEdit").get(), In(edit).get()),
                S_OK);
    }
    Bstr setup;
    EXPECT_EQ(counter_->EditSystemSetup(In(instance).get(), In(current).get(), setup.out()), S_OK);
    return setup.ToUtf8();
  }

  // The order of these members matters: the directory's path comes from the host, the environment
  // variable needs that path, and the component is created once the variable is set.
  TestHost host_;
  std::string directory_ = host_.PathOf("state");
  ScopedEnvironment state_{"INTEGRATION_STATE_DIRECTORY", directory_};
  Counter* counter_ = new Counter();
};

TEST_F(StateStoreTest, ALaterProcessFindsTheDeviceStartedWithItsSetupAndState) {
  ASSERT_EQ(Start("Counter_1"), S_OK);
  // Sets the step to 3, so the next Count takes the device from 0 to 3.
  const std::string setup = EditSetup("Counter_1", "", "Step=3");
  EXPECT_EQ(setup, "<SystemData><Step>3</Step></SystemData>");
  ASSERT_EQ(Count("Counter_1"), S_OK);
  EXPECT_EQ(Get("Counter_1", "Count"), "3");

  // A device this process never saw whose file another process wrote: the
  // first call finds it started, counting in steps of its stored setup, and
  // a blank setup edit gives that setup back.
  testing_support::CopyFile(StatePath("Counter_1"), StatePath("Counter_2"));
  // The copied file holds a count of 3 and a step of 3, so this one call gives 6. A fresh device
  // would have failed with "not on".
  ASSERT_EQ(Count("Counter_2"), S_OK);
  EXPECT_EQ(Get("Counter_2", "Count"), "6");
  EXPECT_EQ(EditSetup("Counter_2", ""), setup);

  // A failure is the pending error of the next process too.
  testing_support::RemovePath(StatePath("Counter_2"));
  // With its file gone the device is new and therefore off, although this same component had it
  // running a moment ago; the file decides, not what was held in memory.
  EXPECT_EQ(Count("Counter_2"), E_FAIL) << "a removed file starts the device afresh";
  EXPECT_EQ(Get("Counter_2", "Note"), "new");
  // Copied after the failed Count, so the file carries the error text to a device name that has
  // not been used before.
  testing_support::CopyFile(StatePath("Counter_2"), StatePath("Counter_3"));
  EXPECT_EQ(LastError("Counter_3"), "not on");
  EXPECT_EQ(Get("Counter_1", "Count"), "3") << "devices keep files of their own";
}

// Damaged content and an unreadable file give different messages, and both leave the bytes on disk
// as they were, so that someone can still inspect or repair them.
TEST_F(StateStoreTest, AFileThatCannotBeUsedStopsTheDeviceAndIsNeverWrittenOver) {
  ASSERT_EQ(Start("Counter_4"), S_OK);
  const std::string path = StatePath("Counter_4");
  const std::string good = testing_support::ReadFileBytes(path);
  const std::string damaged =
      "the state file " + path + " of 'Counter_4' is damaged; remove it to start the device afresh";
  const std::string unreadable = "the state file " + path + " of 'Counter_4' cannot be read";
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The first two files are short enough to read but do not parse. The third is one byte over the
  // size limit and is reported as unreadable, not as damaged.
  for (const Case& c :
       {Case{"not a state file", damaged}, Case{good.substr(0, good.size() - 4), damaged},
        Case{std::string(sdk::kMaxStateBytes + 1, 'x'), unreadable}}) {
    testing_support::WriteFileBytes(path, c.bytes);
    EXPECT_EQ(Count("Counter_4"), E_FAIL);
    EXPECT_EQ(LastError("Counter_4"), c.error);
    EXPECT_EQ(testing_support::ReadFileBytes(path), c.bytes);
  }
  // Puts a directory where the file should be, a case that fails at reading, not at parsing.
  testing_support::RemovePath(path);
  testing_support::CreateDirectories(path);
  EXPECT_EQ(Start("Counter_4"), E_FAIL);
  EXPECT_EQ(LastError("Counter_4"), unreadable);
  testing_support::RemoveTree(path);
  // The checks run just where a FIFO could be created. Opening one for reading normally blocks
  // until a writer appears, which would hang the host.
  if (testing_support::CreateFifo(path)) {
    EXPECT_EQ(Start("Counter_4"), E_FAIL) << "a FIFO is refused at once, not waited on";
    EXPECT_EQ(LastError("Counter_4"), unreadable);
    testing_support::RemovePath(path);
  }
  EXPECT_EQ(Start("Counter_4"), S_OK) << "without the file the device starts afresh";
}

TEST_F(StateStoreTest, AChangeThatCannotBeSavedOrThatAnotherProcessOvertookIsDropped) {
  ASSERT_EQ(Start("Counter_5"), S_OK);
  const std::string path = StatePath("Counter_5");
  // The hook lets the other steps pass and refuses the rename, so the save fails at the point
  // where the new file would take the old one's place.
  platform::file::SetReplaceFaultHookForTesting([](platform::file::ReplaceStep step) {
    return step != platform::file::ReplaceStep::kRename;
  });
  EXPECT_EQ(Count("Counter_5"), E_FAIL);
  // Must be cleared before the next calls, or their saves would fail as well.
  platform::file::SetReplaceFaultHookForTesting(nullptr);
  EXPECT_EQ(LastError("Counter_5"), "the state of 'Counter_5' could not be saved to " + path);
  // The refused Count had raised the number in memory to 1; reading 0 shows that the change was
  // dropped along with the failed save.
  EXPECT_EQ(Get("Counter_5", "Count"), "0");
  ASSERT_EQ(Count("Counter_5"), S_OK);
  EXPECT_EQ(Get("Counter_5", "Count"), "1");

  // The file as another process left it after this one read it: this
  // process's change is refused, the other's kept and read.
  std::string other = testing_support::ReadFileBytes(path);
  // Seven characters, "count", a tab and "1", give way to a count of 40, a number this process
  // could not have reached by itself.
  other.replace(other.find("count\t1"), 7, "count\t40");
  // Writes the other process's bytes from inside the command, that is, after the state was read
  // and before it is saved. It inherits Counter's class information, so it works on the same state
  // file.
  struct Overtaking final : Counter {
    std::string path, bytes;
    sdk::Result OnRunCommand(Device& device, const std::string*, const std::string&) override {
      // Raises the count from 1 to 2 so that there is a change to save and therefore to refuse.
      ++device.state.count;
      testing_support::WriteFileBytes(path, bytes);
      return sdk::Result::Success();
    }
  };
  auto* overtaking = new Overtaking();
  overtaking->path = path;
  overtaking->bytes = other;
  EXPECT_EQ(overtaking->RunCommand(In("Counter_5").get(), In("Count").get(), nullptr), E_FAIL);
  overtaking->Release();
  // Asked of counter_, not of the component that failed, so the error must have been kept outside
  // that object.
  EXPECT_EQ(LastError("Counter_5"),
            "the state of 'Counter_5' was changed by another host process during this call, "
            "which was not kept; try again");
  EXPECT_NE(testing_support::ReadFileBytes(path).find("count\t40\n"), std::string::npos);
  EXPECT_EQ(Get("Counter_5", "Count"), "40");
}

TEST_F(StateStoreTest, StateFilesAreTheOwnersAloneAndUnnamedDevicesStayInMemory) {
  ASSERT_EQ(Start("Counter_6"), S_OK);
  if (testing_support::kPosixSystem) {
    namespace fs = std::filesystem;
    // Masks out the owner's bits; what remains for group and others must be nothing.
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(directory_).permissions() & others, fs::perms::none);
    EXPECT_EQ(fs::status(StatePath("Counter_6") + ".lock").permissions() & others, fs::perms::none);
  }
  // Directory listings come in no fixed order, so both are sorted before they are compared.
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = sorted(testing_support::ListDirectory(directory_));
  // An empty name and one of 300 characters get no state file, yet a start and a count still work
  // together, as the count of 1 shows. The directory must list the same files afterwards.
  for (const std::string& instance : {std::string(), std::string(300, 'n')}) {
    EXPECT_EQ(Start(instance), S_OK);
    EXPECT_EQ(Count(instance), S_OK);
    EXPECT_EQ(Get(instance, "Count"), "1");
  }
  EXPECT_EQ(sorted(testing_support::ListDirectory(directory_)), files);
}

TEST_F(StateStoreTest, CommandsAreAnsweredAsAListAHostReadsBack) {
  const std::string text = Get("Counter_7", "Commands");
  EXPECT_EQ(text, "Count\nAdd\tamount, 1 to 9\n");
  std::vector<sdk::CommandInfo> commands;
  ASSERT_TRUE(sdk::ParseCommandList(text, &commands));
  EXPECT_EQ(commands, (std::vector<sdk::CommandInfo>{{"Count", ""}, {"Add", "amount, 1 to 9"}}));

  // A component that names none does not answer the function.
  Quiet* quiet = new Quiet();
  Bstr data;
  EXPECT_EQ(quiet->GetControlData(In("Quiet_1").get(), In("Commands").get(), data.out()),
            E_INVALIDARG);
  quiet->Release();
  // Names and hints never split a line.
  EXPECT_EQ(sdk::FormatCommandList({{"Mo\tve", "a\nb"}, {"", "lost"}}), "Mo ve\ta b\n");
}

TEST(CommandListTest, AListAHostShouldNotOfferIsRefusedWhole) {
  std::vector<sdk::CommandInfo> commands;
  // Carriage returns, blank lines and a missing last newline are accepted.
  ASSERT_TRUE(sdk::ParseCommandList("Home\r\n\n  \nMoveToSlot\tslot, 1 to 20", &commands));
  EXPECT_EQ(commands,
            (std::vector<sdk::CommandInfo>{{"Home", ""}, {"MoveToSlot", "slot, 1 to 20"}}));
  std::string many;
  // Counts up to and including the limit, which makes one command too many. The names differ, so
  // the refusal cannot come from a duplicate.
  for (int i = 0; i <= static_cast<int>(sdk::kMaxCommands); ++i)
    many += "C" + std::to_string(i) + "\n";
  // Refused are a missing name, a blank name, a second tab, a repeated name, a line one character
  // too long and too many commands.
  for (const std::string& text :
       {std::string("\tno name\n"), std::string("  \targ\n"), std::string("A\tb\tc\n"),
        std::string("A\nB\nA\n"), std::string(sdk::kMaxCommandLineLength + 1, 'x'), many}) {
    // Filled beforehand to show that a refusal empties the list, unlike ReadState, which leaves
    // its target alone.
    commands = {{"stale", ""}};
    EXPECT_FALSE(sdk::ParseCommandList(text, &commands)) << text.substr(0, 40);
    EXPECT_TRUE(commands.empty());
  }
}

// Components driven as a lab engineer drives them: one integration-host
// process per command.
class HostProcessStateTest : public ::testing::Test {
 protected:
  // Each test gets a host tree of its own with both modules installed, so devices added in one
  // test are not seen in another.
  void SetUp() override {
    for (const char* module : {"ExampleShaker", "TestPlateSealer"}) {
      tree_.Host().InstallModule(testing_support::ModuleFile(module));
    }
  }
  ProgramRun Host(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--yes"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return tree_.Run(all);
  }
  // Needs at least one argument, since the failure message prints the first.
  void Succeeds(const std::vector<std::string>& arguments) {
    const ProgramRun run = Host(arguments);
    EXPECT_EQ(run.exitCode, 0u) << arguments[0] << "\n" << run.out << run.err;
  }
  // Returns the raw JSON output, so callers search for quoted values and for a newline written as
  // a backslash and n.
  std::string Control(const std::string& device, const std::string& function) {
    const ProgramRun run = Host({"control", device, "get", function, "--json"});
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    return run.out;
  }

  testing_support::HostTree tree_;
};

TEST_F(HostProcessStateTest, TheGuideExampleStartsInOneCommandAndShakesInTheNext) {
  Succeeds({"add", "Plate Shaker"});
  Succeeds({"startup", "Shaker_1"});
  Succeeds({"run", "Shaker_1", "Shake"});
  Succeeds({"control", "Shaker_1", "set", "Speed", "1200"});
  EXPECT_NE(Control("Shaker_1", "Speed").find("1200"), std::string::npos);
  Succeeds({"shutdown", "Shaker_1"});
  // The shutdown ran in an earlier process, so this one can know of it just from the state kept on
  // disk.
  EXPECT_NE(Host({"run", "Shaker_1", "Shake"}).exitCode, 0u) << "shut down in the last command";
}

TEST_F(HostProcessStateTest, APlateSealerConfiguredTo200SealsAt200InALaterProcess) {
  Succeeds({"add", "Plate Sealer"});
  Succeeds({"setup", "Sealer_1", "--set", "Temperature=200"});
  Succeeds({"save"});
  Succeeds({"startup", "Sealer_1"});
  Succeeds({"run", "Sealer_1", "Seal"});
  // The quotes are part of the search, so a value such as 1200 would not match.
  EXPECT_NE(Control("Sealer_1", "LastSeal").find("\"200\""), std::string::npos);
  const std::string commands = Control("Sealer_1", "Commands");
  EXPECT_NE(commands.find("Seal\\n"), std::string::npos) << commands;
}

TEST_F(HostProcessStateTest, TwoHostProcessesAtOnceNeverLoseASeal) {
  Succeeds({"add", "Plate Sealer"});
  Succeeds({"save"});
  Succeeds({"startup", "Sealer_1"});
  // Two shells, each sealing eight times and printing a line per seal that
  // succeeded; a seal refused because the other process overtook it fails
  // and says so, and is not counted.
  const std::string host = tree_.HostProgram();
  // Prints "sealed" when the host exits with 0 and hides the host's own output, so the lines count
  // successes. The program path is quoted in case it contains spaces.
  const std::string loop = "for i in 1 2 3 4 5 6 7 8; do '" + host +
                           "' --yes run Sealer_1 Seal >/dev/null 2>&1 && echo sealed; done";
  // Both loops run in the background and the shell waits for them, so the output is complete when
  // it is counted. A refused seal does not make the shell fail.
  const ProgramRun both =
      testing_support::RunProgram("/bin/sh", {"-c", "(" + loop + ") & (" + loop + ") & wait"});
  ASSERT_EQ(both.exitCode, 0u) << both.err;
  std::size_t sealed = 0;
  for (std::size_t at = both.out.find("sealed"); at != std::string::npos;
       at = both.out.find("sealed", at + 1)) {
    ++sealed;
  }
  // Without this, a run in which no seal succeeded would pass by comparing 0 with 0.
  EXPECT_GT(sealed, 0u);
  // If 13 of the 16 attempts succeeded, the device must report "13": less means a lost seal, more
  // means a seal that was reported as failed but kept.
  EXPECT_NE(Control("Sealer_1", "Seals").find("\"" + std::to_string(sealed) + "\""),
            std::string::npos)
      << sealed << " seals succeeded";
}

}  // namespace
