// Reading one value out of a component reply: the library's way (a parser,
// and with it a text scanner, created and destroyed per read), against
// pugixml parsing the same reply and against locating the tags with
// std::string_view::find.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "bench/Scene.h"
#include "support/XMLParser.h"

namespace {

// A reply of 200 bytes as components write them: a root element, several
// values, blanks inside values, the wanted element in the middle.
constexpr std::string_view kReply =
    "<Reply><Status>OK</Status><Instance>Bench000_1</Instance><Slot>12</Slot>"
    "<Valid>true</Valid><Labware>Plate 96 well, flat</Labware>"
    "<Message>Control data accepted for slot</Message><Code>0</Code></Reply>";
static_assert(kReply.size() == 200);

const std::string& Reply() {
  static const std::string reply(kReply);
  return reply;
}

void ReplyReadLibrary(benchmark::State& state) {
  if (bench::Host(state) == nullptr) return;
  const std::string& reply = Reply();
  {
    std::string value;
    if (!CXMLParser().GetTagValue(reply, "Valid", value) || value != "true") {
      state.SkipWithError("GetTagValue did not read <Valid>");
      return;
    }
  }
  for (auto _ : state) {
    CXMLParser parser;
    std::string value;
    const bool found = parser.GetTagValue(reply, "Valid", value);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(value.data());
  }
  bench::NoMessageBoxes(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void ReplyReadPugixml(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) {
    pugi::xml_document document;
    const bool parsed = document.load_buffer(reply.data(), reply.size());
    std::string value = document.child("Reply").child("Valid").child_value();
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void ReplyReadFind(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) {
    const std::string_view text(reply);
    std::string value;
    const std::size_t open = text.find("<Valid>");
    if (open != std::string_view::npos) {
      const std::size_t start = open + 7;
      const std::size_t close = text.find("</Valid>", start);
      if (close != std::string_view::npos) value.assign(text.substr(start, close - start));
    }
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

}  // namespace

BENCHMARK(ReplyReadLibrary)
    ->Name("ReplyRead/Library")
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ReplyReadPugixml)
    ->Name("ReplyRead/Pugixml")
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions)
    ->ReportAggregatesOnly();
BENCHMARK(ReplyReadFind)
    ->Name("ReplyRead/Find")
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions)
    ->ReportAggregatesOnly();
