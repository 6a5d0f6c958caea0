#include "bench/Figures.h"

#include <fmt/format.h>

#include <cstdio>

namespace bench {
namespace {

std::string Duration(double seconds) {
  if (seconds <= 0) return "-";
  if (seconds < 1e-6) return fmt::format("{:.0f} ns", seconds * 1e9);
  if (seconds < 1e-3) return fmt::format("{:.2f} us", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.2f} s", seconds);
}

std::string Bytes(double bytes) { return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024.0)); }

struct Row {
  std::string measured;
  std::string anchor;
  double figure = -1;  // negative: not measured
  std::string why;     // when not measured
};

Row Evaluate(const Goal& goal, const std::map<std::string, Median>& medians,
             const std::map<std::string, std::string>& errors) {
  Row row;
  for (const std::string* name : {&goal.measured, &goal.anchor}) {
    if (name->empty()) continue;
    if (const auto error = errors.find(*name); error != errors.end()) {
      row.why = *name + ": " + error->second;
      return row;
    }
    if (medians.find(*name) == medians.end()) {
      row.why = *name + " did not run";
      return row;
    }
  }
  const Median& measured = medians.at(goal.measured);
  if (goal.anchor.empty()) {
    const auto numerator = measured.counters.find(goal.numerator);
    const auto denominator = measured.counters.find(goal.denominator);
    if (numerator == measured.counters.end() || denominator == measured.counters.end() ||
        denominator->second <= 0) {
      row.why = goal.measured + " reported no " + goal.numerator + "/" + goal.denominator;
      return row;
    }
    row.measured = Bytes(numerator->second);
    row.anchor = Bytes(denominator->second);
    row.figure = numerator->second / denominator->second;
    return row;
  }
  const Median& anchor = medians.at(goal.anchor);
  row.measured = Duration(measured.secondsPerIteration);
  row.anchor = Duration(anchor.secondsPerIteration);
  if (anchor.secondsPerIteration > 0) {
    row.figure = measured.secondsPerIteration / anchor.secondsPerIteration;
  } else {
    row.why = goal.anchor + " took no time";
  }
  return row;
}

}  // namespace

const std::vector<Goal>& Goals() {
  static const std::vector<Goal> goals = {
      {"reply read", "GetTagValue, 200-byte reply, parser per read",
       "pugixml parse + element read", "ReplyRead/Library", "ReplyRead/Pugixml", "", "", 1.0},
      {"reply read floor", "GetTagValue, 200-byte reply, parser per read",
       "string_view::find of both tags", "ReplyRead/Library", "ReplyRead/Find", "", "", 0},
      {"proxy round trip", "CIntegrationDevice::IsControlDataValid",
       "virtual call, conversions, scan by hand", "ProxyRoundTrip/Library",
       "ProxyRoundTrip/ByHand", "", "", 3.0},
      {"configuration load", "Load, 10,000 devices", "pugixml loading the same file",
       "ConfigurationLoad/10000", "ConfigurationLoad/Pugixml/10000", "", "", 3.0},
      {"load scaling", "Load, 10,000 devices", "Load, 1,000 devices", "ConfigurationLoad/10000",
       "ConfigurationLoad/1000", "", "", 12.0},
      {"configuration save", "Save, 10,000 devices, security off",
       "same bytes written and fsynced by hand", "ConfigurationSave/10000",
       "ConfigurationSave/ByHand/10000", "", "", 1.5},
      {"discovery", "start-up, 100 components, updater run",
       "100 x load, create, type info, icons; 1 updater spawn", "Discovery/Library",
       "Discovery/ByHand", "", "", 1.5},
      {"device list", "GetDeviceList, 10,000 devices", "GetDeviceList, 1,000 devices",
       "DeviceList/10000", "DeviceList/1000", "", "", 15.0},
      {"memory", "peak resident memory, load of 10,000 devices",
       "file size + devices' field texts", "Memory/Load10000", "", "peak_resident_bytes",
       "file_and_field_bytes", 3.0},
  };
  return goals;
}

int PrintFigures(const std::map<std::string, Median>& medians,
                 const std::map<std::string, std::string>& errors) {
  static constexpr char format[] = "{:<20} {:<46} {:>10}  {:<54} {:>10}  {:>8}  {:>6}  {}\n";
  std::fputs(fmt::format(format, "path", "measured as", "median", "anchor", "median", "figure",
                         "goal", "met")
                 .c_str(),
             stdout);
  int goals = 0;
  int met = 0;
  for (const Goal& goal : Goals()) {
    const Row row = Evaluate(goal, medians, errors);
    const bool judged = goal.limit > 0;
    if (judged) ++goals;
    const bool reached = judged && row.figure >= 0 && row.figure <= goal.limit;
    if (reached) ++met;
    const std::string figure = row.figure >= 0 ? fmt::format("{:.2f}x", row.figure) : "-";
    const std::string limit = judged ? fmt::format("<={:g}", goal.limit) : "report";
    std::string verdict = reached ? "yes" : judged ? "no" : "";
    if (row.figure < 0) verdict += (verdict.empty() ? "(" : " (") + row.why + ")";
    std::fputs(fmt::format(format, goal.path, goal.measuredAs, row.measured, goal.anchorAs,
                           row.anchor, figure, limit, verdict)
                   .c_str(),
               stdout);
  }
  std::fputs(fmt::format("{} of {} goals met\n", met, goals).c_str(), stdout);
  std::fflush(stdout);
  return goals - met;
}

}  // namespace bench
