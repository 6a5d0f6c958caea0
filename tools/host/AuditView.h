#pragma once

// The views of the audit trail that the host shows: the records as the trail
// holds them, each setup record marked as restated when its value equals the
// last value recorded for the same device and parameter (a save after a load
// records every parameter of every device again), filtered by device, time
// and kind, and paged. The records themselves are never changed; a view only
// folds what restates a value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/HostOutput.h"

namespace audit_view {

struct Row {
  std::int64_t id = 0;
  std::int32_t kind = 0;
  std::string time;  // UTC ISO 8601, "2026-01-05T08:00:00.123Z"
  std::string user;
  std::string host;
  std::string text;
  bool restated = false;
};

// What a setup record says: the device as the record names it (its type and
// instance name), the parameter ("Speed", or "Motor.current" for an
// attribute) and the value it now has. Nothing for any other text.
struct SetupValue {
  std::string_view device;
  std::string_view parameter;
  std::string_view value;
};
std::optional<SetupValue> ParseSetupRecord(std::string_view text);

// Marks every setup record (kind 0) of `rows`, taken in the trail's order,
// whose value equals the value last recorded for its device and parameter,
// and every saved event that says what the last one said (the same file,
// device count and SHA-256: the save changed nothing). A configuration
// event that removes a device, or says that the load dropped it, forgets
// that device's values: a device added again starts anew.
void MarkRestated(std::vector<Row>& rows);

// The name of a row kind as the views show it ("setup", "configuration",
// "saved", "save failed", "security", "component process"), and back (also
// with a hyphen for the blank: "save-failed"); -1 for a name that is none of
// them.
const char* KindName(std::int32_t kind);
std::int32_t KindNamed(std::string_view name);

// A time bound as the views take it: a prefix of the records' form
// "YYYY-MM-DDTHH:MM:SS.mmm", down to the year, with an optional "Z" (every
// time is UTC). The bound without its "Z"; nothing for any other text.
std::optional<std::string> TimeBound(std::string_view text);

struct Filter {
  bool all = false;        // restated records shown (and marked) too
  std::string device;      // records that name this device as a word of its own
  std::string from;        // a TimeBound: records at or after it
  std::string to;          // a TimeBound: records within or before it
  std::vector<std::int32_t> kinds;  // empty: every kind
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
};

struct Page {
  std::vector<const Row*> rows;  // the page, in the trail's order
  std::int64_t total = 0;        // the records the view holds, every page
  std::int64_t folded = 0;       // restated records the filters take that the view folds
};

// The page of `rows` (marked by MarkRestated) that `filter` selects.
Page Select(const std::vector<Row>& rows, const Filter& filter);

// The summary line of the folded records: "7 records restated unchanged
// values (--all shows them)".
std::string FoldedLine(std::int64_t folded);

// What is wrong with a view's option (empty when nothing is): a time bound,
// a kind list ("setup,configuration"), a number of records.
std::string BadTime(const std::string& text);
std::string BadKinds(const std::string& text);
std::string BadCount(const std::string& text);

// The view options of `audit`, as the command line gives them.
struct Options {
  bool all = false;
  std::string device;
  std::string from;
  std::string to;
  std::string kinds;
  std::string offset;
  std::string limit;
};
void DefineOptions(CLI::App& app, Options& options);
// The filter of options whose values passed their checks.
Filter FilterOf(const Options& options);

// Reads the trail and writes the page that `filter` selects as the array
// "records" (with --all each record carries its "restated" mark). Returns
// what OrqReadAuditTrail returned, and the page's counts in `*page`.
std::int32_t WriteRecords(HostOutput& out, const Filter& filter, Page* page);
// The counts of the view: "total" (and "offset", "limit" when paged), and
// unless every record is shown the folded ones ("folded", with its summary
// line in text).
void WriteCounts(HostOutput& out, const Filter& filter, const Page& page);

}  // namespace audit_view
