/*
 * Turns the samples of the benchmark runs into a table of ratios, each a measured benchmark
 * against its anchor, and counts how many stay within their limits. Goals() is the fixed list of
 * comparisons; PrintFigures walks it and has Evaluate look up each goal's samples by name, build
 * the ratio as Terms and take its median and spread through Quantile. The names in the list must
 * equal the keys of the samples, since nothing else ties them together. A benchmark that failed or
 * did not run costs its row the figure, with the reason printed, and the rest of the table still
 * appears.
 */
#include "bench/Figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// Picks the unit by size: 0.00000025 s gives "250 ns", 0.00045 s gives "450.00 us" and 0.0123 s
// gives "12.30 ms". The unit is chosen before rounding, so a value just under a bound can print as
// "1000.00 us". Zero and negative times print as a dash.
std::string Duration(double seconds) {
  if (seconds <= 0) return "-";
  if (seconds < 1e-6) return fmt::format("{:.0f} ns", seconds * 1e9);
  if (seconds < 1e-3) return fmt::format("{:.2f} us", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.2f} s", seconds);
}

std::string Bytes(double bytes) { return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024.0)); }

// The value at fraction `q` of the sorted values (linear between ranks).
double Quantile(std::vector<double> values, double q) {
  // Without this, size() - 1 below would wrap around for an empty list. The 0 returned makes
  // Terms::At give up when it stands in a denominator.
  if (values.empty()) return 0;
  // Sorts the function's own copy; the caller's samples keep their order.
  std::sort(values.begin(), values.end());
  // For 1, 2, 4, 8 and q = 0.5 the rank is 1.5, halfway between 2 and 4, so the result is 3; for q
  // = 0.25 it is 0.75, giving 1.75.
  const double rank = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(rank);
  // Clamped because at the last rank, as with a single value or q = 1, the next index would lie
  // past the end.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (rank - static_cast<double>(below));
}

// A figure's terms: it is the product of `up` divided by the product of
// `down`.
struct Terms {
  // Pointers into the caller's sample map, so a Terms must not outlive it; values are copied only
  // when Quantile sorts them.
  std::vector<const std::vector<double>*> up;
  std::vector<const std::vector<double>*> down;
  // The two sides take separate quantiles, so that a low or high estimate can set one side's fast
  // runs against the other's slow ones. Returns -1 as soon as a divisor is zero or less, which
  // callers read as not measured.
  double At(double upQuantile, double downQuantile) const {
    double figure = 1;
    for (const auto* values : up) figure *= Quantile(*values, upQuantile);
    for (const auto* values : down) {
      const double value = Quantile(*values, downQuantile);
      if (value <= 0) return -1;
      figure /= value;
    }
    return figure;
  }
};

// One line of the table before formatting. Evaluate may return it early, with the texts still
// empty and the figure at -1; `why` then holds the reason.
struct Row {
  std::string measured;
  std::string anchor;
  double figure = -1;  // negative: not measured
  double low = -1;
  double high = -1;
  std::string why;     // when not measured
};

Row Evaluate(const Goal& goal, const std::map<std::string, Samples>& samples,
             const std::map<std::string, std::string>& errors) {
  Row row;
  // Every name the goal uses is checked before anything is computed, so the samples.at() calls on
  // them below find their entry instead of throwing.
  for (const std::string* name : {&goal.measured, &goal.anchor, &goal.measuredBase, &goal.anchorBase}) {
    // An empty name means the goal does not use that slot.
    if (name->empty()) continue;
    // Errors are looked up first, because the message of a failed benchmark says more than that it
    // did not run.
    if (const auto error = errors.find(*name); error != errors.end()) {
      row.why = *name + ": " + error->second;
      return row;
    }
    if (samples.find(*name) == samples.end()) {
      row.why = *name + " did not run";
      return row;
    }
  }
  const Samples& measured = samples.at(goal.measured);
  Terms terms;
  // A goal without an anchor compares two counters of one benchmark, as the memory goals do with
  // growth_bytes over file_bytes.
  if (goal.anchor.empty()) {
    const auto numerator = measured.counters.find(goal.numerator);
    const auto denominator = measured.counters.find(goal.denominator);
    if (numerator == measured.counters.end() || denominator == measured.counters.end()) {
      row.why = goal.measured + " reported no " + goal.numerator + "/" + goal.denominator;
      return row;
    }
    row.measured = Bytes(MedianOf(numerator->second));
    row.anchor = Bytes(MedianOf(denominator->second));
    terms.up.push_back(&numerator->second);
    terms.down.push_back(&denominator->second);
  } else {
    const Samples& anchor = samples.at(goal.anchor);
    row.measured = Duration(MedianOf(measured.secondsPerIteration));
    row.anchor = Duration(MedianOf(anchor.secondsPerIteration));
    terms.up.push_back(&measured.secondsPerIteration);
    terms.down.push_back(&anchor.secondsPerIteration);
    // A scaling goal: how much the measured side grows over its base, divided by how much the
    // anchor grows over its own. With 1.0 s over 0.1 s (10x) against 0.5 s over 0.04 s (12.5x) the
    // figure is 0.8. Only measuredBase is tested, so a goal that sets it must set anchorBase as
    // well.
    if (!goal.measuredBase.empty()) {
      // Dividing by a quotient multiplies by its divisor, so the measured base goes below the line
      // and the anchor's base above it.
      terms.down.push_back(&samples.at(goal.measuredBase).secondsPerIteration);
      terms.up.push_back(&samples.at(goal.anchorBase).secondsPerIteration);
      // The table shows the two scalings.
      row.measured = fmt::format("{:.2f}x", MedianOf(measured.secondsPerIteration) /
                                                MedianOf(samples.at(goal.measuredBase).secondsPerIteration));
      row.anchor = fmt::format("{:.2f}x", MedianOf(anchor.secondsPerIteration) /
                                              MedianOf(samples.at(goal.anchorBase).secondsPerIteration));
    }
  }
  row.figure = terms.At(0.5, 0.5);
  // The spread pairs opposite quartiles, which makes it wide on purpose: with quartiles 9, 10, 12
  // measured and 4, 5, 6 for the anchor, the figure is 10/5 = 2.00, the low end 9/6 = 1.50 and the
  // high end 12/4 = 3.00.
  row.low = terms.At(0.25, 0.75);
  row.high = terms.At(0.75, 0.25);
  if (row.figure < 0) row.why = "an anchor took no time";
  return row;
}

}  // namespace

// For an even number of values this is the mean of the middle two; for none it is 0.
double MedianOf(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

// Each entry is filled by position: path, the two descriptions, the measured and anchor
// benchmarks, their two bases, the two counters, and the limit. The path is only a label and may
// repeat. A limit of 0 marks a row that is reported but not judged.
const std::vector<Goal>& Goals() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Benchmark names include the argument, as in "ConfigurationSave/10000". The device list
  // scaling goal names no bases: its anchor is the same call at a tenth of the devices, so its
  // limit of 12 allows twelve times the time for ten times the devices.
  static const std::vector<Goal> goals = {
      {"save", "Save, 10,000 devices, security off, unchanged",
       "same bytes replacing a file atomically by hand", "ConfigurationSave/10000",
       "ConfigurationSave/ByHand/10000", "", "", "", "", 1.5},
      {"save, changed", "Save, 10,000 devices, one setup changed (history)",
       "same bytes replacing a file atomically by hand", "ConfigurationSave/Changed/10000",
       "ConfigurationSave/ByHand/10000", "", "", "", "", 2.0},
      {"save, secure", "Save, 1,000 devices, security on, unchanged",
       "same bytes replaced by hand, its rows chained in 1 transaction",
       "ConfigurationSave/Secure/1000", "ConfigurationSave/SecureByHand/1000", "", "", "", "", 1.5},
      {"save, secure", "Save, 10,000 devices, security on, unchanged",
       "same bytes replaced by hand, its rows chained in 1 transaction",
       "ConfigurationSave/Secure/10000", "ConfigurationSave/SecureByHand/10000", "", "", "", "",
       1.5},
      {"host add", "integration-host add, 1,000 devices, security on",
       "fresh process: file read, device put in, replaced, rows", "HostAdd/1000",
       "HostAdd/ByHand", "", "", "", "", 3.0},
      {"audit verify", "audit --verify, 327,000 rows", "a plain SQLite scan hashing the same rows",
       "AuditVerify/327000", "AuditVerify/PlainScan/327000", "", "", "", "", 2.0},
      {"load", "Load, 10,000 devices", "pugixml loading the same file", "ConfigurationLoad/10000",
       "ConfigurationLoad/Pugixml/10000", "", "", "", "", 2.0},
      {"load scaling", "Load, 100,000 over 10,000 devices", "pugixml, 100,000 over 10,000",
       "ConfigurationLoad/100000", "ConfigurationLoad/Pugixml/100000", "ConfigurationLoad/10000",
       "ConfigurationLoad/Pugixml/10000", "", "", 1.2},
      {"memory", "peak growth over the start, 10,000 devices", "the configuration file's size",
       "Memory/Load10000", "", "", "", "growth_bytes", "file_bytes", 3.0},
      {"add devices", "AddDevice one at a time, 10,000 devices",
       "same names made and put in a sorted map by hand", "AddDevice/10000",
       "AddDevice/ByHand/10000", "", "", "", "", 3.0},
      {"add devices", "AddDevice one at a time, 100,000 devices",
       "same names made and put in a sorted map by hand", "AddDevice/100000",
       "AddDevice/ByHand/100000", "", "", "", "", 3.0},
      {"service list", "GET /api/v1/devices, 1,000 devices, a connection each",
       "a C server answering the same bytes", "Service/Devices/1000",
       "Service/Devices/CServer/1000", "", "", "", "", 5.0},
      {"service list", "GET /api/v1/devices, 10,000 devices, a connection each",
       "a C server answering the same bytes", "Service/Devices/10000",
       "Service/Devices/CServer/10000", "", "", "", "", 5.0},
      {"service status", "GET /api/v1/status, a connection each",
       "a C server answering the same bytes", "Service/Status/1000", "Service/Status/CServer/1000",
       "", "", "", "", 2.0},
      {"client mode", "integration-host list, 1,000 devices, sent to the service",
       "fresh process, same libraries: same request by plain sockets", "Service/Client/1000",
       "Service/Client/ByHand/1000", "", "", "", "", 1.3},
      {"service memory", "peak growth, eight device lists at once, 10k",
       "the configuration file's size", "Service/Memory/10000", "", "", "", "growth_bytes",
       "file_bytes", 3.0},
      {"discovery, cold", "fresh host process, 100 components", "fresh process: catalogue child, 100 by dlopen",
       "Discovery/Cold", "Discovery/ColdByHand", "", "", "", "", 1.5},
      {"  its updater run", "a fresh process running the updater once", "fresh host process",
       "Discovery/Updater", "Discovery/Cold", "", "", "", "", 0},
      {"  nothing known", "the same, every module examined afresh",
       "fresh process: catalogue child, 100 by dlopen", "Discovery/ColdUnknown",
       "Discovery/ColdByHand", "", "", "", "", 0},
      {"device list", "GetDeviceList, first call after a load, 10k", "std::sort of the same names",
       "DeviceList/AfterLoad/10000", "DeviceList/SortNames/10000", "", "", "", "", 3.0},
      {"device list scaling", "GetDeviceList, first after a load, 100,000 over 10,000",
       "the same call at 10,000 devices", "DeviceList/AfterLoad/100000",
       "DeviceList/AfterLoad/10000", "", "", "", "", 12.0},
      {"reply read", "GetTagValue, reply to tidy, parser per read", "pugixml parse + element read",
       "ReplyRead/Library/1", "ReplyRead/Pugixml/1", "", "", "", "", 1.0},
      {"reply read", "GetTagValue, 200-byte reply, parser per read",
       "pugixml parse + element read", "ReplyRead/Library/0", "ReplyRead/Pugixml/0", "", "", "", "",
       1.0},
      {"reply read floor", "GetTagValue, 200-byte reply, parser per read",
       "string_view::find of both tags", "ReplyRead/Library/0", "ReplyRead/Find/0", "", "", "", "", 0},
      {"proxy round trip", "CIntegrationDevice::IsControlDataValid",
       "virtual call, conversions, scan by hand", "ProxyRoundTrip/Library",
       "ProxyRoundTrip/ByHand", "", "", "", "", 3.0},
      {"isolated call", "IsControlDataValid in a component process",
       "the same bytes ping-ponged between two processes", "ComponentProcess/IsolatedCall",
       "ComponentProcess/PipePingPong", "", "", "", "", 3.0},
      {"  in-process", "IsControlDataValid in a component process", "the same call in-process",
       "ComponentProcess/IsolatedCall", "ComponentProcess/InProcessCall", "", "", "", "", 0},
      {"isolated start", "a component process started, created, ended",
       "a process that only loads the same module", "ComponentProcess/Start",
       "ComponentProcess/LoadOnly", "", "", "", "", 2.0},
  };
  return goals;
}

// Returns the number of judged goals that were not met, so 0 means that all were. A judged goal
// that could not be measured counts as not met.
int PrintFigures(const std::map<std::string, Samples>& samples,
                 const std::map<std::string, std::string>& errors) {
  // Used for the heading and for every row, so the columns line up. The widths are minimums: a
  // longer text is not cut but pushes the rest of its line to the right.
  static constexpr char format[] =
      "{:<17} {:<49} {:>10}  {:<60} {:>10}  {:>7}  {:>13}  {:>6}  {}\n";
  std::fputs(fmt::format(format, "path", "measured as", "median", "anchor", "median", "figure",
                         "spread", "goal", "met")
                 .c_str(),
             stdout);
  int goals = 0;
  int met = 0;
  for (const Goal& goal : Goals()) {
    const Row row = Evaluate(goal, samples, errors);
    const bool judged = goal.limit > 0;
    if (judged) ++goals;
    // The test for a figure of at least 0 is needed because the -1 of an unmeasured row would
    // otherwise pass as below the limit.
    const bool reached = judged && row.figure >= 0 && row.figure <= goal.limit;
    if (reached) ++met;
    const std::string figure = row.figure >= 0 ? fmt::format("{:.2f}x", row.figure) : "-";
    const std::string spread =
        row.figure >= 0 ? fmt::format("{:.2f}-{:.2f}x", row.low, row.high) : "-";
    // The general format drops trailing zeros, so 3.0 prints as "<=3" and 1.5 as "<=1.5".
    const std::string limit = judged ? fmt::format("<={:g}", goal.limit) : "report";
    // Report-only rows leave the verdict blank, since neither yes nor no applies to them.
    std::string verdict = reached ? "yes" : judged ? "no" : "";
    // Adds the reason to an unmeasured row: a judged one reads like "no (HostAdd/1000 did not
    // run)", a report-only one has just the part in parentheses.
    if (row.figure < 0) verdict += (verdict.empty() ? "(" : " (") + row.why + ")";
    std::fputs(fmt::format(format, goal.path, goal.measuredAs, row.measured, goal.anchorAs,
                           row.anchor, figure, spread, limit, verdict)
                   .c_str(),
               stdout);
  }
  std::fputs(fmt::format("{} of {} goals met\n", met, goals).c_str(), stdout);
  std::fflush(stdout);
  return goals - met;
}

}  // namespace bench
