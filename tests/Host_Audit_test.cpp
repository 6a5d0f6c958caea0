// The views of the audit trail: `integration-host audit` and the service's
// audit resource show what changed, with the records that restate a value
// folded into one line; --all (?all=true) shows every record with its mark.
// Filters and pages work at their edges; a bad time or count is refused.
// The trail's records themselves stay exactly as they were written.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "tests/Host_ServiceProcess.h"
#include "tests/Host_Tree.h"
#include "tests/fixtures/TestSystem.h"
#include "tools/host/Http.h"
#include "tools/host/Json.h"
#include "tools/host/Net.h"

namespace {

using host::json::Value;
using testing_support::ProgramRun;

Value Parse(const std::string& text) {
  std::optional<Value> value = host::json::Parse(text);
  EXPECT_TRUE(value.has_value()) << "not JSON: " << text;
  return value.value_or(Value::object());
}

// The texts of a view's records, with their restated marks when the view
// gives them ("=" before a restated record's text).
std::vector<std::string> Texts(const Value& view) {
  std::vector<std::string> texts;
  for (const Value& record : view.value("records", Value::array())) {
    const bool restated = record.value("restated", false);
    texts.push_back((restated ? "= " : "") + record.value("kind", std::string()) + ": " +
                    record.value("text", std::string()));
  }
  return texts;
}

class HostAuditTest : public ::testing::Test {
 protected:
  // A session as the panel makes one: a device added, one value changed,
  // then two saves of nothing new. Every save after a load records every
  // parameter of every device again as created.
  void SetUp() override {
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"add", "Plate Hotel"},
                                               {"setup", "Hotel_1", "--set", "Temperature=30"},
                                               {"save"},
                                               {"save"}}) {
      const ProgramRun run = tree_.Run(command);
      ASSERT_EQ(run.exitCode, 0u) << command[0] << ": " << run.err;
    }
  }

  Value Audit(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--json", "audit"});
    const ProgramRun run = tree_.Run(arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    return Parse(run.out);
  }

  testing_support::HostTree tree_;
};

TEST_F(HostAuditTest, TheDefaultViewShowsWhatChangedAndAllShowsEveryRecordMarked) {
  const Value all = Audit({"--all"});
  const std::vector<std::string> every = Texts(all);
  // The first save: one setup record per parameter of the new device, the
  // addition and the outcome.
  std::size_t parameters = 0;
  while (parameters < every.size() && every[parameters].starts_with("setup: ")) ++parameters;
  ASSERT_GE(parameters, 2u) << testing::PrintToString(every);
  // Then the change and its outcome; then twice every parameter again and
  // an outcome that names the same bytes.
  ASSERT_EQ(every.size(), (parameters + 2) + 2 + 2 * (parameters + 1))
      << testing::PrintToString(every);
  const std::size_t changes = parameters + 4;
  EXPECT_NE(every[parameters + 2].find("\"Temperature\" was changed from \""), std::string::npos)
      << every[parameters + 2];
  EXPECT_TRUE(every[parameters + 2].ends_with("\" to \"30\".")) << every[parameters + 2];
  for (std::size_t i = 0; i < every.size(); ++i) {
    EXPECT_EQ(every[i].starts_with("= "), i >= changes) << "restated: " << every[i];
  }
  EXPECT_EQ(all.value("total", -1), static_cast<int>(every.size()));
  EXPECT_FALSE(all.contains("folded"));

  const Value view = Audit({});
  EXPECT_EQ(Texts(view), std::vector<std::string>(every.begin(), every.begin() + static_cast<long>(changes)));
  const auto folded = static_cast<std::int64_t>(every.size() - changes);
  EXPECT_EQ(view.value("folded", std::int64_t{-1}), folded);
  EXPECT_EQ(view.value("total", -1), static_cast<int>(changes));
  for (const Value& record : view.at("records")) EXPECT_FALSE(record.contains("restated"));

  const ProgramRun text = tree_.Run({"audit"});
  EXPECT_NE(text.out.find("\nfolded: " + std::to_string(folded) +
                          " records restated unchanged values (--all shows them)\n"),
            std::string::npos)
      << text.out;
  // The trail keeps every record as it was written.
  OrqAuditVerification report{};
  ASSERT_EQ(OrqVerifyAuditTrailReport(&report), kOrqOk);
  EXPECT_EQ(report.records, static_cast<std::int64_t>(every.size()));
  EXPECT_EQ(report.sound, 1);
}

TEST_F(HostAuditTest, FiltersAndPagesAtTheirEdges) {
  const std::vector<std::string> every = Texts(Audit({"--all"}));
  const std::vector<std::string> shown = Texts(Audit({}));
  const auto total = static_cast<std::int64_t>(shown.size());
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> records;  // as Texts gives them
    std::int64_t total;
  };
  const Case cases[] = {
      {{"--limit", "2"}, {shown[0], shown[1]}, total},
      {{"--offset", std::to_string(total - 1), "--limit", "5"}, {shown.back()}, total},
      {{"--offset", std::to_string(total)}, {}, total},
      {{"--offset", "1000000"}, {}, total},
      {{"--limit", "0"}, {}, total},
      {{"--device", "Hotel_9"}, {}, 0},
      {{"--device", "Hotel_"}, {}, 0},
      {{"--kind", "configuration"}, {shown[shown.size() - 4]}, 1},
      {{"--kind", "saved,security"}, {shown[shown.size() - 3], shown.back()}, 2},
      {{"--from", "2999"}, {}, 0},
      {{"--to", "2000-01-01T00:00Z"}, {}, 0},
      {{"--from", "2000", "--to", "2999-12-31T23:59:59.999Z"}, shown, total},
      {{"--all", "--kind", "saved", "--offset", "3"}, {every.back()}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Value view = Audit(c.arguments);
    EXPECT_EQ(Texts(view), c.records);
    EXPECT_EQ(view.value("total", std::int64_t{-1}), c.total);
  }
  EXPECT_TRUE(shown[shown.size() - 4].starts_with("configuration: Plate Hotel Hotel_1 device added"))
      << shown[shown.size() - 4];
  EXPECT_TRUE(every.back().starts_with("= saved: ")) << every.back();

  struct Bad {
    std::vector<std::string> arguments;
    const char* named;  // what the refusal quotes
  };
  for (const Bad& bad : {Bad{{"--from", "yesterday"}, "yesterday"},
                         Bad{{"--to", "2026-13-01"}, "2026-13-01"},
                         Bad{{"--from", "2026-01-05 08:00"}, "2026-01-05 08:00"},
                         Bad{{"--since", "2026-01-05T08:00:00+01:00"}, "+01:00"},
                         Bad{{"--kind", "setup,nothing"}, ": nothing"},
                         Bad{{"--limit", "-1"}, "-1"},
                         Bad{{"--offset", "1x"}, "1x"}}) {
    SCOPED_TRACE(testing::PrintToString(bad.arguments));
    std::vector<std::string> arguments = {"audit"};
    arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
    const ProgramRun run = tree_.Run(arguments);
    EXPECT_EQ(run.exitCode, 2u) << run.out;
    EXPECT_NE(run.err.find(bad.named), std::string::npos) << run.err;
  }
}

// The service's audit resource is the command's view: its query names the
// options, and a value the command would refuse answers 422 naming it.
TEST_F(HostAuditTest, TheServiceAnswersTheSameViewsAndRefusesBadParameters) {
  const ProgramRun serve = tree_.Run({"serve"});
  ASSERT_EQ(serve.exitCode, 0u) << serve.out << serve.err;
  const Value status = Parse(tree_.Run({"--json", "status"}).out);
  const std::string pid = std::to_string(status.value("pid", 0));
  struct StopAtEnd {
    std::string pid;
    ~StopAtEnd() {
      EXPECT_TRUE(host_service_testing::RequestStop(pid));
      for (int i = 0; i < 200 && host_service_testing::ProcessRuns(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_FALSE(host_service_testing::ProcessRuns(pid));
    }
  } stop{pid};
  const auto get = [&](const std::string& target) {
    host::net::Socket connection = host::net::ConnectLocal(tree_.Host().PathOf("Run/integration-host.sock"));
    EXPECT_TRUE(connection.IsValid());
    host::net::SetTimeouts(connection, 30000, 30000);
    host::http::Response reply;
    reply.status = -1;
    EXPECT_TRUE(host::http::Exchange(connection, "GET", target, "", {}, &reply)) << target;
    return reply;
  };
  struct Same {
    std::string query;
    std::vector<std::string> arguments;
  };
  for (const Same& c : {Same{"", {}}, Same{"?all=true", {"--all"}},
                        Same{"?all=1&kind=saved&offset=2&limit=1", {"--all", "--kind", "saved", "--offset", "2", "--limit", "1"}},
                        Same{"?device=Hotel_1&from=2000-01-01&to=2999Z", {"--device", "Hotel_1", "--from", "2000-01-01", "--to", "2999Z"}},
                        Same{"?since=2999", {"--since", "2999"}},
                        Same{"?device=-x", {"--device=-x"}},
                        Same{"?offset=100", {"--offset", "100"}}}) {
    SCOPED_TRACE(c.query);
    const host::http::Response reply = get("/api/v1/audit" + c.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Value there = Parse(reply.body);
    const Value here = Audit(c.arguments);
    EXPECT_EQ(Texts(there), Texts(here));
    EXPECT_EQ(there.value("total", -1), here.value("total", -2));
    EXPECT_EQ(there.value("folded", -1), here.value("folded", -1));
  }
  for (const char* bad : {"from=yesterday", "to=2026-01-05T25", "since=x", "kind=setup,", "limit=-1",
                          "offset=ten"}) {
    SCOPED_TRACE(bad);
    const host::http::Response reply = get(std::string("/api/v1/audit?") + bad);
    EXPECT_EQ(reply.status, 422) << reply.body;
    const std::string parameter = std::string(bad).substr(0, std::string(bad).find('='));
    EXPECT_TRUE(Parse(reply.body).value("message", std::string()).starts_with(parameter + ": "))
        << reply.body;
  }
  // The description names every parameter and what it takes.
  const Value description = Parse(get("/api/v1/openapi.json").body);
  std::vector<std::string> described;
  for (const Value& parameter : description.at("paths").at("/api/v1/audit").at("get").at("parameters")) {
    EXPECT_TRUE(parameter.contains("description")) << parameter.dump();
    described.push_back(parameter.value("name", std::string()));
  }
  EXPECT_EQ(described, (std::vector<std::string>{"verify", "all", "device", "from", "to", "kind",
                                                 "offset", "limit"}));
}

}  // namespace
