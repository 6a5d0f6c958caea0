#pragma once

// Per-device state that outlives the host process.
//
// A component's devices live in the module while it is loaded; a host that
// runs `startup` and `run` as two commands loads the module twice. The base
// class (sdk/Component.h) therefore keeps each device in a small state file
// and reads it again before every call, so that a device set up, started or
// loaded by one process is so for the next:
//
//  - always kept: the setup the device last produced through EditSystemSetup
//    (BasicDevice::setup) and its pending error;
//  - kept when the component's State has a Keep function naming its fields:
//
//      struct ShakerState {
//        bool started = false;
//        std::map<std::string, std::string> values;
//        void Keep(integrations::sdk::StateFields& fields) {
//          fields.Field("started", started);
//          fields.Field("values", values);
//        }
//      };
//
//    Keep is called both to write and to read; a field missing from the file
//    gets the value a new State has.
//
// The file format: a header line, one line per value (tab-separated fields,
// escaped so that no value holds a separator), and an end line, so that a
// cut or foreign file is recognised as damaged instead of read in part.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/Registry.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

namespace integrations::sdk {

class StateFields;

// A type whose fields are kept through StateFields.
template <typename T>
concept KeepsFields = requires(T& value, StateFields& fields) {
  value.Keep(fields);
};

namespace state_detail {

inline constexpr std::string_view kHeader = "IntegrationDeviceState 1";
inline constexpr std::string_view kEnd = "end";

inline void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

// False for an escape the writer never makes.
inline bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'r':
        *out += '\r';
        break;
      case 'n':
        *out += '\n';
        break;
      default:
        return false;
    }
  }
  return true;
}

using Line = std::vector<std::string>;

// The value lines of a state text, between its header and its end line.
// False for anything else: another header, a missing end line (a cut file),
// text after it, a bad escape.
inline bool SplitLines(std::string_view text, std::vector<Line>* lines) {
  lines->clear();
  bool header = true;
  bool ended = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // every line ends with a line feed
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (ended) return false;
    if (header) {
      if (line != kHeader) return false;
      header = false;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    Line fields;
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', from);
      std::string field;
      if (!Unescape(line.substr(from, tab - from), &field)) return false;
      fields.push_back(std::move(field));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    lines->push_back(std::move(fields));
  }
  return ended;
}

}  // namespace state_detail

// The visitor a State's Keep function names its fields to. Writing, each
// Field call appends the value's lines; reading, it sets the value from the
// lines read (and leaves it alone when the file has none). A value that
// cannot be read (a number out of range, a malformed line) makes the whole
// state damaged: Failed() is then true and the state is not used.
//
// Kinds of fields: bool, integers, std::string, std::vector<std::string>
// (order kept), std::set<std::string>, std::map<std::string, std::string>,
// a type with its own Keep, and std::map<std::string, T> of such a type.
// Field names are any text; the names within one Keep must differ.
class StateFields final {
 public:
  // A visitor that writes.
  StateFields() = default;
  // A visitor that reads `lines` (kept by the caller).
  explicit StateFields(const std::vector<state_detail::Line>& lines) : reading_(true) {
    for (const state_detail::Line& line : lines) lines_.push_back(&line);
  }

  bool Reading() const { return reading_; }
  bool Failed() const { return *failed_; }
  // The lines written (writing only), without header and end line.
  const std::string& Written() const { return *written_; }

  void Field(std::string_view name, bool& value) {
    if (!reading_) return Write(name, {value ? "1" : "0"});
    if (const state_detail::Line* line = Last(name)) {
      const std::string& text = Value(*line, 1);
      if (text != "0" && text != "1") return Fail();
      value = text == "1";
    }
  }
  template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool>) void Field(std::string_view name, T& value) {
    if (!reading_) return Write(name, {std::to_string(value)});
    if (const state_detail::Line* line = Last(name)) {
      const std::string& text = Value(*line, 1);
      T parsed{};
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (error != std::errc() || end != text.data() + text.size() || text.empty()) return Fail();
      value = parsed;
    }
  }
  void Field(std::string_view name, std::string& value) {
    if (!reading_) return Write(name, {value});
    if (const state_detail::Line* line = Last(name)) value = Value(*line, 1);
  }
  void Field(std::string_view name, std::vector<std::string>& values) {
    if (!reading_) {
      for (const std::string& item : values) Write(name, {item});
      return;
    }
    std::vector<std::string> read;
    for (const state_detail::Line* line : Matching(name)) read.push_back(Value(*line, 1));
    if (!read.empty()) values = std::move(read);
  }
  void Field(std::string_view name, std::set<std::string>& values) {
    if (!reading_) {
      for (const std::string& item : values) Write(name, {item});
      return;
    }
    std::set<std::string> read;
    for (const state_detail::Line* line : Matching(name)) read.insert(Value(*line, 1));
    if (!read.empty()) values = std::move(read);
  }
  void Field(std::string_view name, std::map<std::string, std::string>& values) {
    if (!reading_) {
      for (const auto& [key, value] : values) Write(name, {key, value});
      return;
    }
    std::map<std::string, std::string> read;
    for (const state_detail::Line* line : Matching(name)) {
      read[Value(*line, 1)] = Value(*line, 2);
    }
    if (!read.empty()) values = std::move(read);
  }
  template <KeepsFields T>
  void Field(std::string_view name, T& value) {
    StateFields inner = Inner(name);
    value.Keep(inner);
    if (!reading_) *written_ += inner.Written();
  }
  // Each entry is announced by a line of its own, so that an entry whose
  // fields all write nothing (empty containers) is kept too.
  template <KeepsFields T>
  void Field(std::string_view name, std::map<std::string, T>& values) {
    if (!reading_) {
      for (auto& [key, value] : values) {
        Write(name, {key});
        StateFields inner = Inner(name, key);
        value.Keep(inner);
        *written_ += inner.Written();
      }
      return;
    }
    std::map<std::string, T> read;
    for (const state_detail::Line* line : Matching(name)) {
      if (line->size() != depth_ + 2) continue;  // a field line of an entry
      const std::string& key = (*line)[depth_ + 1];
      if (read.count(key) != 0) continue;
      T entry{};
      StateFields inner = Inner(name, key);
      entry.Keep(inner);
      if (Failed()) return;
      read.emplace(key, std::move(entry));
    }
    if (!read.empty()) values = std::move(read);
  }

 private:
  StateFields Inner(std::string_view name, std::optional<std::string_view> key = std::nullopt) {
    StateFields inner;
    inner.reading_ = reading_;
    inner.failed_ = failed_;
    inner.prefix_ = prefix_;
    inner.prefix_.emplace_back(name);
    if (key) inner.prefix_.emplace_back(*key);
    inner.depth_ = inner.prefix_.size();
    if (!reading_) {
      inner.written_ = std::make_shared<std::string>();
      return inner;
    }
    for (const state_detail::Line* line : lines_) {
      if (line->size() > inner.depth_ && Begins(*line, inner.prefix_)) inner.lines_.push_back(line);
    }
    return inner;
  }

  static bool Begins(const state_detail::Line& line, const std::vector<std::string>& prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (line[i] != prefix[i]) return false;
    }
    return true;
  }
  std::vector<const state_detail::Line*> Matching(std::string_view name) const {
    std::vector<const state_detail::Line*> found;
    for (const state_detail::Line* line : lines_) {
      if ((*line)[depth_] == name && line->size() > depth_ + 1) found.push_back(line);
    }
    return found;
  }
  const state_detail::Line* Last(std::string_view name) const {
    const std::vector<const state_detail::Line*> found = Matching(name);
    return found.empty() ? nullptr : found.back();
  }
  // Field `index` after the name; a missing one reads as empty.
  const std::string& Value(const state_detail::Line& line, std::size_t index) const {
    static const std::string empty;
    return depth_ + index < line.size() ? line[depth_ + index] : empty;
  }
  void Write(std::string_view name, std::initializer_list<std::string_view> values) {
    for (const std::string& part : prefix_) {
      state_detail::AppendEscaped(*written_, part);
      *written_ += '\t';
    }
    state_detail::AppendEscaped(*written_, name);
    for (const std::string_view value : values) {
      *written_ += '\t';
      state_detail::AppendEscaped(*written_, value);
    }
    *written_ += '\n';
  }
  void Fail() { *failed_ = true; }

  bool reading_ = false;
  std::vector<std::string> prefix_;
  std::size_t depth_ = 0;
  std::vector<const state_detail::Line*> lines_;  // reading: those below prefix_
  std::shared_ptr<std::string> written_ = std::make_shared<std::string>();
  std::shared_ptr<bool> failed_ = std::make_shared<bool>(false);
};

// The whole state text of `value`: header, its lines, end line.
template <KeepsFields T>
std::string WriteState(T value) {
  StateFields fields;
  value.Keep(fields);
  std::string text(state_detail::kHeader);
  text += '\n';
  text += fields.Written();
  text += state_detail::kEnd;
  text += '\n';
  return text;
}

// Reads a state text written by WriteState into `value`; fields the text
// does not hold (a text written before they existed) get the values of a
// new T. False, with `value` untouched, when the text is damaged.
template <KeepsFields T>
bool ReadState(std::string_view text, T* value) {
  std::vector<state_detail::Line> lines;
  if (!state_detail::SplitLines(text, &lines)) return false;
  T read{};
  StateFields fields(lines);
  read.Keep(fields);
  if (fields.Failed()) return false;
  *value = std::move(read);
  return true;
}

// The largest state file kept for one device.
inline constexpr std::size_t kMaxStateBytes = 1u << 20;

// Where a class keeps its devices' state files. The directory defaults to
// "IntegrationState" beside the module (for an installed component: in the
// integration directory), or the directory named by
// INTEGRATION_STATE_DIRECTORY; `key` (the program identifier by default)
// keeps classes apart.
struct StateLocation {
  std::string directory;
  std::string key;
};

inline std::string DefaultStateDirectory(const void* addressInModule) {
  const std::optional<std::string> configured =
      platform::environment::Find("INTEGRATION_STATE_DIRECTORY");
  if (configured && !configured->empty()) return *configured;
  return platform::path::CutAfterLastSeparator(platform::com::ModulePathOf(addressInModule)) +
         "IntegrationState";
}

// `text` with every byte outside A-Z, a-z, 0-9, '_' and '-' written as %XX,
// so that no instance name can name another path.
inline std::string EncodeFileNamePart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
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
  return encoded;
}

// The state file of one device: "<directory>/<key>-<instance>.state", both
// names encoded. False with a reason when the instance name is empty or too
// long for a file name (the device is then kept in memory only).
inline bool StateFilePath(const StateLocation& location, std::string_view instance,
                          std::string* path, std::string* reason) {
  // Keeps the file name, lock file's suffix included, well under the usual
  // limit of 255 bytes.
  constexpr std::size_t kMaxEncodedName = 200;
  if (instance.empty()) {
    *reason = "no instance name was given";
    return false;
  }
  const std::string name = EncodeFileNamePart(location.key) + "-" + EncodeFileNamePart(instance);
  if (name.size() > kMaxEncodedName) {
    *reason = "the instance name is too long to keep the device's state";
    return false;
  }
  *path = platform::path::Join(location.directory, name + ".state");
  return true;
}

}  // namespace integrations::sdk
