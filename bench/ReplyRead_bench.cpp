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

// Each benchmark takes the reply as its argument: 0 for the tidy one, 1 for
// the one that needs tidying.
// A reply of 200 bytes as components write them: a root element, several
// values, blanks inside values, the wanted element in the middle.
constexpr std::string_view kReply =
    "<Reply><Status>OK</Status><Instance>Bench000_1</Instance><Slot>12</Slot>"
    "<Valid>true</Valid><Labware>Plate 96 well, flat</Labware>"
    "<Message>Control data accepted for slot</Message><Code>0</Code></Reply>";
static_assert(kReply.size() == 200);

// The same reply as a sloppy component writes it: blanks inside the tags,
// which the library tidies away before it reads (pugixml reads the tidy one).
constexpr std::string_view kSloppyReply =
    "<Reply><Status>OK</Status><Instance>Bench000_1</Instance>< Slot >12</ Slot >"
    "< Valid >true</ Valid ><Labware>Plate 96 well, flat</Labware>"
    "<Message>Control data accepted</Message><Code>0</Code></Reply>";

// range(0): 0 for the tidy reply, 1 for the one that needs tidying.
const std::string& Reply(const benchmark::State& state) {
  static const std::string reply(kReply);
  static const std::string sloppy(kSloppyReply);
  return state.range(0) == 0 ? reply : sloppy;
}

void ReplyReadLibrary(benchmark::State& state) {
  if (bench::Host(state) == nullptr) return;
  const std::string& reply = Reply(state);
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
  const std::string& reply = Reply(state);
  // pugixml reads what the sloppy reply means: the tags without blanks.
  static const std::string tidyReply =
      "<Reply><Status>OK</Status><Instance>Bench000_1</Instance><Slot>12</Slot>"
      "<Valid>true</Valid><Labware>Plate 96 well, flat</Labware>"
      "<Message>Control data accepted</Message><Code>0</Code></Reply>";
  for (auto _ : state) {
    pugi::xml_document document;
    const std::string& tidy = state.range(0) == 0 ? reply : tidyReply;
    const bool parsed = document.load_buffer(tidy.data(), tidy.size());
    std::string value = document.child("Reply").child("Valid").child_value();
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void ReplyReadFind(benchmark::State& state) {
  const std::string& reply = Reply(state);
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
    ->Arg(0)
    ->Arg(1)
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
BENCHMARK(ReplyReadPugixml)
    ->Name("ReplyRead/Pugixml")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
BENCHMARK(ReplyReadFind)
    ->Name("ReplyRead/Find")
    ->Arg(0)
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
