/*
 * Turns a device's state into lines of tab-separated text and back, and works out where that text
 * belongs. SerializeState and ParseState mirror each other, so a kind of line or an order of
 * fields changed in one must be changed in the other. Neither touches the disk: callers move the
 * bytes themselves, using the path that StateFilePath builds on top of StateDirectory.
 */
#include "components/simulated/DeviceState.h"

#include <charconv>
#include <optional>

#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/path/Path.h"
#include "support/TabFields.h"

namespace simulated {
namespace {

// ParseState compares the whole line, so a change here makes it refuse the state files already
// written.
constexpr std::string_view kHeader = "SimulatedIntegrationState 1";
// Longest encoded instance name; keeps the file name well under the usual
// limit of 255 bytes.
constexpr std::size_t kMaxEncodedName = 200;

// Fields are escaped and separators are not, so a raw tab or line feed in the output is always
// structure. That lets the parser split first and unescape afterwards.
void Line(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) out += '\t';
    out += support::EscapeTabField(field);
    first = false;
  }
  out += '\n';
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // For the last field `tab` is npos, and substr cuts the oversized count at the end of the
    // line. An empty line therefore gives one empty field, and the result is never empty.
    fields.push_back(support::UnescapeTabField(line.substr(start, tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool ReadInt(const std::string& text, std::int32_t* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  // The whole text must be a number: "12x" is reported as false, although *value has already
  // become 12.
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::string SerializeState(const DeviceState& state) {
  std::string out(kHeader);
  out += '\n';
  Line(out, {"started", state.started ? "1" : "0"});
  Line(out, {"connection", state.connection});
  Line(out, {"setup", state.setup});
  Line(out, {"function", state.selectedFunction});
  Line(out, {"serial", std::to_string(state.nextSerial)});
  for (const auto& [function, value] : state.controls) Line(out, {"control", function, value});
  for (const auto& [position, labware] : state.positions) {
    Line(out, {"position", position, labware.id, labware.preparedToUnload ? "1" : "0"});
  }
  for (const std::string& id : state.store) Line(out, {"store", id});
  for (const std::string& position : state.barcodeEnabled) Line(out, {"barcode", position});
  // The code is written as a signed decimal, so E_POINTER appears as -2147467261, which ReadInt
  // can read back.
  if (state.error.Failed()) {
    Line(out, {"error", std::to_string(state.error.code), std::to_string(state.error.action),
               std::to_string(state.error.options), state.error.text});
  }
  return out;
}

bool ParseState(std::string_view bytes, DeviceState* state) {
  // Filled separately, so that *state is unchanged when false is returned.
  DeviceState parsed;
  std::size_t start = 0;
  bool header = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    // Tolerates CRLF line ends. No data is lost, because a carriage return inside a field is
    // stored escaped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      if (line != kHeader) return false;
      header = false;
      continue;
    }
    const std::vector<std::string> f = SplitFields(line);
    const std::string& kind = f[0];
    // Each kind checks its least number of fields before indexing; shorter lines are skipped and
    // extra fields ignored.
    if (kind == "started" && f.size() >= 2) {
      parsed.started = f[1] == "1";
    } else if (kind == "connection" && f.size() >= 2) {
      parsed.connection = f[1];
    } else if (kind == "setup" && f.size() >= 2) {
      parsed.setup = f[1];
    } else if (kind == "function" && f.size() >= 2) {
      parsed.selectedFunction = f[1];
    } else if (kind == "serial" && f.size() >= 2) {
      ReadInt(f[1], &parsed.nextSerial);
    } else if (kind == "control" && f.size() >= 3) {
      parsed.controls[f[1]] = f[2];
    } else if (kind == "position" && f.size() >= 4) {
      parsed.positions[f[1]] = Labware{f[2], f[3] == "1"};
    } else if (kind == "store" && f.size() >= 2) {
      parsed.store.push_back(f[1]);
    } else if (kind == "barcode" && f.size() >= 2) {
      parsed.barcodeEnabled.insert(f[1]);
    } else if (kind == "error" && f.size() >= 5) {
      Outcome error;
      // The error is taken over only if all three numbers parse and the code is a failure;
      // otherwise the state has no pending error.
      if (ReadInt(f[1], &error.code) && ReadInt(f[2], &error.action) &&
          ReadInt(f[3], &error.options) && FAILED(error.code)) {
        error.text = f[4];
        parsed.error = error;
      }
    }
  }
  // Reached with the flag still set only when the input was empty.
  if (header) return false;
  *state = std::move(parsed);
  return true;
}

std::string StateDirectory() {
  const std::optional<std::string> configured =
      platform::environment::Find("SIMULATED_INTEGRATIONS_STATE");
  if (configured && !configured->empty()) return *configured;
  const std::string module =
      platform::com::ModulePathOf(reinterpret_cast<const void*>(&StateDirectory));
  return platform::path::CutAfterLastSeparator(module) + "SimulatedState";
}

bool StateFilePath(const std::string& modelKey, const std::string& instanceName, std::string* path,
                   std::string* reason) {
  if (instanceName.empty()) {
    *reason = "no instance name was given";
    return false;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : instanceName) {
    // Where char is signed, bytes above 127 are negative, and the shift below would index outside
    // kHex. A slash (0x2F) becomes "%2F".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  // The limit applies after encoding: 70 bytes that each need escaping take 210 characters and are
  // refused.
  if (encoded.size() > kMaxEncodedName) {
    *reason = "the instance name is too long to keep the device's state";
    return false;
  }
  *path = platform::path::Join(StateDirectory(), modelKey + "-" + encoded + ".state");
  return true;
}

}  // namespace simulated
