/*
 * Turns the audit trail into a filtered, paged view in which records that repeat a known value are
 * folded. The option strings are checked while the command line is parsed, and FilterOf then
 * converts them relying on those checks. WriteRecords collects the rows in a local vector,
 * MarkRestated judges them in trail order, and Select picks the page from the marks, so marking
 * has to come before selecting. The page holds pointers into that vector next to plain counts, and
 * WriteCounts needs only the counts.
 */
#include "tools/host/AuditView.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "platform/orqextapp/Orqextapp.h"

namespace audit_view {
namespace {

// These pieces carry the quotes and blanks around the names and values, so they must match the
// record wording byte for byte. A text they fit is: Motor 1 setup parameter "Speed" was changed
// from "10" to "20".
constexpr std::string_view kParameter = " setup parameter \"";
constexpr std::string_view kCreated = "\" created with value \"";
constexpr std::string_view kChanged = "\" was changed from \"";
constexpr std::string_view kChangedTo = "\" to \"";
constexpr std::string_view kEnd = "\".";
constexpr std::string_view kRemoved = " device removed from the configuration.";
constexpr std::string_view kDropped = " device dropped by the last load and removed from the configuration: ";

// The device that a configuration event takes out of the configuration.
std::optional<std::string_view> RemovedDevice(std::string_view text) {
  // The strict size comparison refuses a text that is the suffix alone, so a returned device name
  // is not empty.
  if (text.size() > kRemoved.size() && text.substr(text.size() - kRemoved.size()) == kRemoved) {
    return text.substr(0, text.size() - kRemoved.size());
  }
  // More text follows the colon of this wording, so it is searched for inside the text rather than
  // compared with the end.
  const std::size_t dropped = text.find(kDropped);
  if (dropped != std::string_view::npos && dropped > 0) return text.substr(0, dropped);
  return std::nullopt;
}

// Whether `text` names `device` as a word of its own (not inside a longer
// name).
bool NamesDevice(std::string_view text, std::string_view device) {
  // A hit inside a longer name does not end the search. For the device "Motor 1" in "Motor 10
  // follows Motor 1." the first hit is followed by '0' and fails, and the second is followed by
  // '.' and counts.
  for (std::size_t at = text.find(device); at != std::string_view::npos;
       at = text.find(device, at + 1)) {
    const std::size_t end = at + device.size();
    const bool startsWord = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\'';
    const bool endsWord = end == text.size() || text[end] == ' ' || text[end] == '\'' ||
                          text[end] == ',' || text[end] == '.' || text[end] == ':';
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool Digits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    // The cast matters because std::isdigit is undefined for a negative char, which a byte above
    // 127 can be.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// Cuts the record at its fixed wording without copying: the three parts are views into `text` and
// are valid only as long as its characters are.
std::optional<SetupValue> ParseSetupRecord(std::string_view text) {
  const std::size_t parameter = text.find(kParameter);
  // A record needs a device in front of the wording and the closing quote and period at its very
  // end.
  if (parameter == std::string_view::npos || parameter == 0 || text.size() < kEnd.size() ||
      text.substr(text.size() - kEnd.size()) != kEnd) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(parameter + kParameter.size());
  const std::size_t created = rest.find(kCreated);
  const std::size_t changed = rest.find(kChanged);
  SetupValue value{text.substr(0, parameter), {}, {}};
  const std::size_t last = rest.size() - kEnd.size();
  // The wording that comes first decides the form, because a value may itself contain the other
  // wording.
  if (created != std::string_view::npos && (changed == std::string_view::npos || created < changed)) {
    const std::size_t from = created + kCreated.size();
    // The opening quote of the value could also be the quote of the ending. A text that stops at:
    // created with value ". has `from` one past `last`, and the subtraction below would wrap
    // around.
    if (from > last) return std::nullopt;
    value.parameter = rest.substr(0, created);
    value.value = rest.substr(from, last - from);
    return value;
  }
  if (changed == std::string_view::npos) return std::nullopt;
  // The new value follows the last " to " of the record: a previous value
  // may hold the words, the new one is taken as the record ends.
  const std::size_t to = rest.rfind(kChangedTo);
  // The separator may start right where the previous value would, which is an empty previous
  // value, but not earlier. The second test keeps its last quote from doubling as the closing one.
  if (to == std::string_view::npos || to < changed + kChanged.size() ||
      to + kChangedTo.size() > last) {
    return std::nullopt;
  }
  value.parameter = rest.substr(0, changed);
  value.value = rest.substr(to + kChangedTo.size(), last - to - kChangedTo.size());
  return value;
}

// Compares each setup value with the latest one only, not with all earlier ones: 10, 10, 20, 10
// for one parameter marks just the second record. It needs the whole trail in order, since a
// missing row would change what counts as the latest value.
void MarkRestated(std::vector<Row>& rows) {
  using Values = std::map<std::string, std::string, std::less<>>;
  // Device, then parameter, then latest value. The transparent comparison lets the string views of
  // a parsed record be looked up without building strings; strings are built only when an entry is
  // added.
  std::map<std::string, Values, std::less<>> last;
  std::string lastSaved;
  for (Row& row : rows) {
    row.restated = false;
    if (row.kind == 0) {
      const std::optional<SetupValue> setup = ParseSetupRecord(row.text);
      // A kind 0 record of another wording stays unmarked and leaves the known values as they are.
      if (!setup) continue;
      auto device = last.find(setup->device);
      if (device == last.end()) device = last.emplace(std::string(setup->device), Values()).first;
      auto known = device->second.find(setup->parameter);
      if (known == device->second.end()) {
        device->second.emplace(std::string(setup->parameter), std::string(setup->value));
      } else if (known->second == setup->value) {
        row.restated = true;
      } else {
        known->second.assign(setup->value);
      }
    } else if (row.kind == 1) {
      // A save that wrote the same bytes to the same file as the last one
      // says nothing new either.
      row.restated = row.text == lastSaved;
      lastSaved = row.text;
    } else if (const std::optional<std::string_view> removed = RemovedDevice(row.text)) {
      const auto device = last.find(*removed);
      // With the entry gone, the first value of a device added again finds nothing to equal and is
      // shown, even if it is the old value.
      if (device != last.end()) last.erase(device);
    }
  }
}

const char* KindName(std::int32_t kind) {
  switch (kind) {
    case 0: return "setup";
    case 1: return "saved";
    case 2: return "save failed";
    case 3: return "configuration";
    case 4: return "security";
    case 5: return "component process";
    default: return "unknown";
  }
}

// The two hyphenated spellings are tested first because KindName gives those names with a blank;
// the loop accepts the blank forms as well.
std::int32_t KindNamed(std::string_view name) {
  if (name == "save-failed") return 2;
  if (name == "component-process") return 5;
  // The upper bound must grow with the cases of KindName, or a new kind could be shown but not
  // filtered for.
  for (std::int32_t kind = 0; kind <= 5; ++kind) {
    if (name == KindName(kind)) return kind;
  }
  return -1;
}

std::optional<std::string> TimeBound(std::string_view text) {
  // Bounds are compared as text, and 'Z' sorts after '.'. With its "Z" kept, the lower bound
  // 2026-01-05T08:00:00Z would shut out a record of 08:00:00.123Z, which is later.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // The form, piece by piece: each piece is its separator and its digits.
  struct Piece {
    char separator;
    std::size_t digits;
  };
  // The three tables run in parallel: `piece` indexes the limits of the piece being read, so a
  // change to one table needs the same change in the others.
  constexpr Piece kPieces[] = {{'\0', 4}, {'-', 2}, {'-', 2}, {'T', 2}, {':', 2}, {':', 2}, {'.', 3}};
  constexpr int kLimits[] = {9999, 12, 31, 23, 59, 59, 999};
  constexpr int kLeast[] = {0, 1, 1, 0, 0, 0, 0};
  std::size_t at = 0;
  int piece = 0;
  for (const Piece& expected : kPieces) {
    // Text may end only between pieces: "2026-01" stops here and passes, while "2026-" goes on and
    // fails for want of digits.
    if (at == text.size()) break;
    if (expected.separator != '\0') {
      if (text[at] != expected.separator) return std::nullopt;
      ++at;
    }
    if (!Digits(text, at, expected.digits)) return std::nullopt;
    // At most four characters, all known to be digits, reach std::stoi, so it cannot throw for its
    // input here.
    const int number = std::stoi(std::string(text.substr(at, expected.digits)));
    if (number < kLeast[piece] || number > kLimits[piece]) return std::nullopt;
    at += expected.digits;
    ++piece;
  }
  // Refuses an empty text, a lone "Z" and anything left after the milliseconds.
  if (piece == 0 || at != text.size()) return std::nullopt;
  return std::string(text);
}

// The returned page points into `rows`, so that vector must outlive the use of page.rows and must
// not be resized meanwhile.
Page Select(const std::vector<Row>& rows, const Filter& filter) {
  Page page;
  const std::int64_t limit = filter.limit.value_or(-1);
  for (const Row& row : rows) {
    if (!filter.kinds.empty() &&
        std::find(filter.kinds.begin(), filter.kinds.end(), row.kind) == filter.kinds.end()) {
      continue;
    }
    // Text order is time order in this fixed-width form. A prefix sorts before every longer time
    // that starts with it, so the bound "2026-01-05" lets in that whole day.
    if (!filter.from.empty() && std::string_view(row.time) < filter.from) continue;
    // Cutting the record's time to the length of the bound makes the bound inclusive: for
    // "2026-01-05", a record of 23:59 that day compares equal and stays, and one of the 6th is
    // greater and goes.
    if (!filter.to.empty() && std::string_view(row.time).substr(0, filter.to.size()) > filter.to) {
      continue;
    }
    if (!filter.device.empty() && !NamesDevice(row.text, filter.device)) continue;
    // Folding comes after the other filters, so `folded` counts only records that the view would
    // otherwise hold.
    if (row.restated && !filter.all) {
      ++page.folded;
      continue;
    }
    // Counting goes on past the end of the page, so `total` does not depend on the paging. Offset
    // 2 with limit 3 takes the indexes 2, 3 and 4; limit 0 takes no rows but still counts them.
    const std::int64_t index = page.total++;
    if (index >= filter.offset && (limit < 0 || index < filter.offset + limit)) {
      page.rows.push_back(&row);
    }
  }
  return page;
}

std::string FoldedLine(std::int64_t folded) {
  return std::to_string(folded) + (folded == 1 ? " record restated an unchanged value"
                                               : " records restated unchanged values") +
         " (--all shows them)";
}

// The checks return their complaint and an empty string for a pass, which is what CLI::Validator
// expects of its function.
std::string BadTime(const std::string& text) {
  if (TimeBound(text)) return {};
  return "not a UTC time of the form 2026-01-05T08:00:00.000Z or a prefix of it (down to the year): " +
         text;
}

std::string BadKinds(const std::string& text) {
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    // An empty name is no kind either, so "setup," and "setup,,saved" are refused.
    if (KindNamed(name) < 0) {
      return "not a record kind (setup, configuration, saved, save-failed, security, "
             "component-process): " +
             std::string(name);
    }
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
}

std::string BadCount(const std::string& text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must use up the whole text: "12x" stops early, "+5" does not parse, and a value too
  // large for 64 bits sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) {
    return "not a count of records (0 or more): " + text;
  }
  return {};
}

// The parser writes into `o` when it parses, so `o` must still exist then. Numbers and times stay
// text until FilterOf.
void DefineOptions(CLI::App& app, Options& o) {
  app.add_flag("--all", o.all,
               "every record, each marked restated or not (by default a record that restates "
               "the value last recorded for its device and parameter is folded)");
  app.add_option("--device", o.device, "only records that name this device");
  app.add_option("--from,--since", o.from,
                 "only records from this UTC time on (2026-01-05T08:00:00Z or a prefix of it)")
      ->check(CLI::Validator(BadTime, "TIME"));
  app.add_option("--to", o.to, "only records up to this UTC time (a prefix takes in all it covers)")
      ->check(CLI::Validator(BadTime, "TIME"));
  app.add_option("--kind", o.kinds,
                 "only records of these kinds, comma-separated: setup, configuration, saved, "
                 "save-failed, security, component-process")
      ->check(CLI::Validator(BadKinds, "KINDS"));
  app.add_option("--offset", o.offset, "skip this many records of the view")
      ->check(CLI::Validator(BadCount, "N"));
  app.add_option("--limit", o.limit, "show at most this many records")
      ->check(CLI::Validator(BadCount, "N"));
}

// Does not report bad input: an unchecked kind would enter the list as -1, and an unchecked number
// could make std::stoll throw.
Filter FilterOf(const Options& o) {
  Filter filter;
  filter.all = o.all;
  filter.device = o.device;
  filter.from = TimeBound(o.from).value_or("");
  filter.to = TimeBound(o.to).value_or("");
  std::string_view kinds = o.kinds;
  while (!kinds.empty()) {
    const std::size_t comma = kinds.find(',');
    filter.kinds.push_back(KindNamed(kinds.substr(0, comma)));
    kinds = comma == std::string_view::npos ? std::string_view() : kinds.substr(comma + 1);
  }
  if (!o.offset.empty()) filter.offset = std::stoll(o.offset);
  if (!o.limit.empty()) filter.limit = std::stoll(o.limit);
  return filter;
}

std::int32_t WriteRecords(HostOutput& out, const Filter& filter, Page* page) {
  std::vector<Row> rows;
  const std::int32_t read = OrqReadAuditTrail(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        // The lambda captures nothing so that it can serve as a plain function pointer; the vector
        // reaches it through `context`. The text is built with its length, which keeps any zero
        // bytes inside it.
        static_cast<std::vector<Row>*>(context)->push_back(
            {row->id, row->kind, row->time, row->user, row->host,
             std::string(row->text, row->textLength), false});
        return 0;
      },
      &rows);
  // Marks are set on the full trail before filtering, so a record can count as restating a value
  // that lies before --from or belongs to a filtered-out row.
  MarkRestated(rows);
  *page = Select(rows, filter);
  out.BeginArray("records");
  for (const Row* row : page->rows) {
    out.BeginObject();
    out.Number("id", row->id);
    out.Field("kind", KindName(row->kind));
    out.Field("time", row->time);
    out.Field("user", row->user);
    out.Field("host", row->host);
    out.Field("text", row->text);
    if (filter.all) out.Flag("restated", row->restated);
    out.EndObject();
  }
  out.EndArray();
  // Rows delivered before a failed read are still written. The vector ends here, so afterwards
  // only the counts in `*page` may be used.
  return read;
}

void WriteCounts(HostOutput& out, const Filter& filter, const Page& page) {
  out.Number("total", page.total);
  // A limit brings the offset along even when it is 0, so that a paged view states both.
  if (filter.offset != 0 || filter.limit) out.Number("offset", filter.offset);
  if (filter.limit) out.Number("limit", *filter.limit);
  if (filter.all) return;
  // The JSON member is written even for 0, while the text line appears only when something was
  // folded.
  out.JsonMember("folded", std::to_string(page.folded));
  if (page.folded > 0) out.TextLine("folded", FoldedLine(page.folded));
}

}  // namespace audit_view
