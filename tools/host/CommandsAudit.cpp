// The commands of the audit trail: reading and verifying it, and switching
// enhanced security.

#include "tools/host/CommandSupport.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "tools/host/AuditView.h"

namespace host::command_detail {

namespace {

// Lists the audit trail, reports what verification found, and switches enhanced security on or
// off. For both commands a Define function binds the command line to an options struct, and the
// handler then receives that struct filled in; AuditCommands pairs the two. Audit reads the
// records first and verifies second, because it needs both results to tell an unwritten trail from
// a failed one. Security has the library make the switch and then reads the state back for its
// output.
struct AuditOptions {
  bool verify = false;
  audit_view::Options view;
};
void DefineAudit(CLI::App& app, AuditOptions& o) {
  app.add_flag("--verify", o.verify, "verify the audit trail's hash chain");
  audit_view::DefineOptions(app, o.view);
}

// The view of the trail that the options select (by default what changed,
// restated records folded), then what verification says of the whole trail.
void Audit(Host& host, const AuditOptions& options) {
  const bool verify = options.verify;
  HostOutput& out = host.Out();
  char path[4096];
  OrqGetAuditDatabasePath(path, sizeof path);
  out.Field("database", path);
  const audit_view::Filter filter = audit_view::FilterOf(options.view);
  audit_view::Page page;
  const std::int32_t read = audit_view::WriteRecords(out, filter, &page);
  OrqAuditVerification report{};
  const std::int32_t checked = OrqVerifyAuditTrailReport(&report);
  // Only when both calls find no trail does the command end here, and it ends successfully, with
  // --verify too: a trail not yet written counts as nothing to report, not as a failed
  // verification.
  if (read == kOrqNoAuditTrail && checked == kOrqNoAuditTrail) {
    audit_view::WriteCounts(out, filter, page);
    out.Field("note", "no audit trail has been written yet");
    return;
  }
  // A read that finds no trail is let through when verification succeeded, since the report can
  // then say more, such as databaseMissing, which becomes a finding below.
  if (read != kOrqOk && !(read == kOrqNoAuditTrail && checked == kOrqOk)) {
    Fail(kOperationFailed, std::string("cannot read the audit trail ") + path);
  }
  if (checked != kOrqOk) Fail(kOperationFailed, "cannot verify the audit trail");
  out.Number("notApplied", report.notApplied);
  // An id of 0 stands for no such record, so the field is left out; the id tests below follow the
  // same rule.
  if (report.firstNotAppliedId != 0) {
    out.Number("firstNotApplied", report.firstNotAppliedId);
  }
  out.Number("failedSaves", report.failedSaves);
  out.Number("failuresLogged", report.failuresLogged);
  out.Number("anchoredRecords", report.anchoredRecords);
  audit_view::WriteCounts(out, filter, page);
  // Without --verify the command succeeds whatever the report holds; the counts above are written
  // either way.
  if (!verify) return;
  // Problems are gathered instead of failing at the first, so one run names them together.
  std::vector<std::string> findings;
  if (report.databaseMissing) findings.push_back("the audit database is missing");
  if (report.firstBrokenId != 0) {
    findings.push_back("the hash chain is broken at record " + std::to_string(report.firstBrokenId));
  }
  if (report.firstAnchorMismatchId != 0) {
    findings.push_back("anchored record " + std::to_string(report.firstAnchorMismatchId) +
                       " is missing or was rewritten (" + std::to_string(report.records) +
                       " records, " + std::to_string(report.anchoredRecords) + " anchored)");
  }
  // With no records there is nothing to anchor, so a missing anchor counts only once the trail
  // holds some.
  if (!report.anchorPresent && report.records > 0) findings.push_back("the anchor is missing");
  if (report.anchorDamaged) findings.push_back("the anchor is damaged");
  if (report.missingTriggers != 0) {
    findings.push_back(std::to_string(report.missingTriggers) + " append-only triggers are missing");
  }
  if (report.keyProblem) findings.push_back("the key file cannot be used");
  if (report.firstBadMacId != 0) {
    findings.push_back("record " + std::to_string(report.firstBadMacId) +
                       " does not carry the key's MAC");
  }
  if (report.rowsMissingMac != 0) {
    findings.push_back(std::to_string(report.rowsMissingMac) + " records after keyed record " +
                       std::to_string(report.firstKeyedId) + " carry no MAC (the first is record " +
                       std::to_string(report.firstMissingMacId) + ")");
  }
  if (report.rowsWrittenWithoutKey != 0) {
    findings.push_back(std::to_string(report.rowsWrittenWithoutKey) +
                       " records were written while the key file could not be read (records " +
                       std::to_string(report.firstWrittenWithoutKeyId) + " to " +
                       std::to_string(report.lastWrittenWithoutKeyId) + ")");
  }
  if (report.noKeyedRecord) {
    findings.push_back("a key file is named, but none of the " + std::to_string(report.records) +
                       " records carries its MAC (the next record written will)");
  }
  if (report.macsUnchecked) findings.push_back("records carry a MAC, but no key file is named");
  if (report.anchorEmpty) findings.push_back("the anchor is empty");
  // An empty anchor has its own finding just above, so this one is held back to avoid reporting
  // the same cause twice.
  if (report.rowsBeyondAnchorUnvouched != 0 && !report.anchorEmpty) {
    findings.push_back(std::to_string(report.rowsBeyondAnchorUnvouched) + " records after anchored record " +
                       std::to_string(report.anchoredRecords) +
                       " are vouched for by neither the anchor nor the key");
  }
  // These two counts are information, not findings: they are written but do not make verification
  // fail.
  if (report.keyChecked && report.rowsWithoutMac != 0) {
    out.Number("recordsWithoutMac", report.rowsWithoutMac);
  }
  if (report.rowsBeyondAnchor != 0) out.Number("recordsBeyondAnchor", report.rowsBeyondAnchor);
  // The report's own verdict is the backstop: if it is not sound and no test above matched, the
  // command still fails.
  if (findings.empty() && !report.sound) findings.push_back("see the verification report");
  if (!findings.empty()) {
    std::string text = "the audit trail fails verification: ";
    // The separator goes before each finding but the first: two findings give "the anchor is
    // missing; the key file cannot be used".
    for (std::size_t i = 0; i < findings.size(); ++i) text += (i ? "; " : "") + findings[i];
    Fail(kVerificationFailed, text);
  }
  out.Field("chain", "intact");
}

struct SecurityOptions {
  std::string state;
  std::string reason;
};
void DefineSecurity(CLI::App& app, SecurityOptions& o) {
  app.add_option("STATE", o.state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  app.add_option("--reason", o.reason, "why, for the audit record (required to turn it off)");
}

// Turning auditing off is an act the trail records with its reason; the
// record comes first, so a switch that cannot be recorded stays as it was.
void Security(Host& host, const SecurityOptions& o) {
  const bool on = o.state == "on";
  // The parser cannot tie --reason to STATE, so the rule is checked here, before the library is
  // called. An empty reason counts as none.
  if (!on && o.reason.empty()) {
    Fail(kUsageError, "security off needs --reason: turning auditing off is recorded with why");
  }
  const std::string reason = o.reason.empty() ? "turned on with integration-host" : o.reason;
  const std::int32_t result = OrqSetEnhancedSecurity(on ? 1 : 0, reason.c_str());
  char database[4096];
  OrqGetAuditDatabasePath(database, sizeof database);
  if (result != kOrqOk) {
    Fail(kOperationFailed, std::string("enhanced security could not be turned ") + o.state +
                               ": its record could not be written to the audit trail " +
                               database + ", or the settings file could not be replaced");
  }
  HostOutput& out = host.Out();
  // The state is read back from the library, not echoed from the argument, so the output shows
  // what is in force.
  out.Field("enhancedSecurity", OrqCheckEnhancedSecurityEnabled() != 0 ? "on" : "off");
  out.Field("database", database);
}

}  // namespace

std::vector<CommandEntry> AuditCommands() {
  return {
      Entry("audit", "list the audit trail", DefineAudit, Audit),
      Entry("security",
            "turn enhanced security (the audit of setup changes) on or off; the audit trail "
            "records each switch with its reason",
            DefineSecurity, Security),
  };
}

}  // namespace host::command_detail
