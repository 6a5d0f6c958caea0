// The C entry points. Every one catches what the C++ inside may throw: no
// exception crosses into the host.

#include "platform/orqextapp/Orqextapp.h"

#include <fmt/format.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/orqextapp/AuditTrail.h"
#include "platform/orqextapp/CommandLine.h"
#include "platform/file/File.h"
#include "platform/orqextapp/Settings.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace {

namespace orq = platform::orqextapp;

// The program most recently announced by service 14 in this process; the
// process-creation events name it.
std::mutex& AnnouncedMutex() {
  // A function-local static is built on the first call, and C++ makes that first call safe between
  // threads. Hold this mutex for any use of AnnouncedProgram, since AnnounceStart and
  // ProcessCreation may run on different threads.
  static std::mutex mutex;
  return mutex;
}
std::string& AnnouncedProgram() {
  // Stays empty until the first announcement, so a creation phase reported before one is recorded
  // with an empty program name.
  static std::string name;
  return name;
}

// The batch of this thread: rows kept until its outermost end, and the ids
// that the last batch it ended received.
struct Batch {
  // Number of begins still without their end; rows are queued only while it is above zero.
  int depth = 0;
  std::vector<orq::PendingRow> rows;
  // Id range filled in by OrqEndAuditBatch and used up by the next save outcome; 0 and 0 mean that
  // there is no range to refer to.
  std::int64_t lastFirst = 0;
  std::int64_t lastLast = 0;
  // OrqHoldAuditTrail's count and the connection it keeps.
  int holds = 0;
  orq::HeldTrail held;

  // Gives null without a hold, so that an append uses the kept connection only between
  // OrqHoldAuditTrail and its matching release.
  orq::HeldTrail* Held() { return holds > 0 ? &held : nullptr; }
};

Batch& ThisThreadsBatch() {
  // One batch per thread means no locking is needed, but it also means that begin, appends, end,
  // hold and release must all come from the same thread to belong together.
  thread_local Batch batch;
  return batch;
}

// With a batch open, kOrqOk means only that the row was queued: `durable` is then ignored, and a
// write failure shows up in the result of OrqEndAuditBatch. Without one, the row is written at
// once under the settings of this moment.
std::int32_t Append(orq::PendingRow row, bool durable = true) {
  Batch& batch = ThisThreadsBatch();
  if (batch.depth > 0) {
    batch.rows.push_back(std::move(row));
    return kOrqOk;
  }
  return orq::AppendRows(orq::CurrentSettings(), {std::move(row)}, nullptr, nullptr, batch.Held(),
                         durable);
}

// The event rows of one program start (its announcement and its creation
// phases), kept until the start is over and then written in one
// transaction; what a start that never ended left is written when the
// library is unloaded.
class PendingEvents final {
 public:
  // Runs when the static in ThePendingEvents is destroyed. An exception leaving a destructor would
  // terminate the host, so the last write is tried and any failure is dropped.
  ~PendingEvents() {
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      WriteLocked();
    } catch (...) {
    }
  }

  // Keeps `row` for the trail at `databasePath`; with `endsStart`, writes
  // it and what is kept. kOrqOk while kept.
  std::int32_t Add(const std::string& databasePath, orq::EventRow row, bool endsStart) {
    // The time is taken when the event happens, not when the row is written, because a kept row
    // may reach the trail much later.
    row.time = orq::EventTimeNow();
    std::lock_guard<std::mutex> lock(mutex_);
    std::int32_t result = kOrqOk;
    // Kept rows belong to the path they were added under. If the settings change from trail A to
    // trail B in the middle of a start, A's rows are written to A before this row is kept for B.
    if (databasePath != databasePath_) result = WriteLocked();
    databasePath_ = databasePath;
    rows_.push_back(std::move(row));
    if (!endsStart) return result;
    const std::int32_t written = WriteLocked();
    // A failure to write the current rows takes precedence; otherwise the caller still learns
    // whether the earlier write to the previous path failed.
    return written != kOrqOk ? written : result;
  }

 private:
  // The caller must hold mutex_, except that nothing here checks it. The swap empties rows_ before
  // the write, so a failed write neither repeats rows later nor keeps them. The list can be empty,
  // as on the very first Add with a path.
  std::int32_t WriteLocked() {
    std::vector<orq::EventRow> rows;
    rows.swap(rows_);
    return orq::AppendEvents(databasePath_, rows);
  }

  std::mutex mutex_;
  std::string databasePath_;
  std::vector<orq::EventRow> rows_;
};

// Shared by the whole process, not kept per thread: when two starts overlap, the end of either one
// writes the rows kept for both.
PendingEvents& ThePendingEvents() {
  static PendingEvents events;
  return events;
}

// Remembers the name first, so that the creation phases that follow can find it, then keeps the
// row without writing it. The row goes out with a later creation phase other than 1, or with a
// server start.
std::int32_t AnnounceStart(const char* baseName) {
  if (baseName == nullptr) return kOrqInvalidArgument;
  const orq::Settings settings = orq::CurrentSettings();
  if (!settings.enabled) return kOrqDisabled;
  {
    // The inner scope releases this lock before Add takes its own, so the two mutexes are never
    // held together and cannot deadlock.
    std::lock_guard<std::mutex> lock(AnnouncedMutex());
    AnnouncedProgram() = baseName;
  }
  return ThePendingEvents().Add(settings.databasePath,
                                {kOrqServiceAnnounceStart, baseName, "about to start", {}}, false);
}

// Phase 1 is only kept, while every other value ends the start and writes what is kept. Phase 3,
// for example, is recorded as "phase 3" and also triggers the write.
std::int32_t ProcessCreation(std::int32_t phase) {
  const orq::Settings settings = orq::CurrentSettings();
  if (!settings.enabled) return kOrqDisabled;
  std::string program;
  {
    std::lock_guard<std::mutex> lock(AnnouncedMutex());
    program = AnnouncedProgram();
  }
  std::string detail;
  if (phase == 1) {
    detail = "before process creation";
  } else if (phase == 2) {
    detail = "after process creation";
  } else {
    detail = fmt::format("phase {}", phase);
  }
  // The phase after the creation ends the start.
  return ThePendingEvents().Add(settings.databasePath,
                                {kOrqServiceProcessCreation, program, detail, {}}, phase != 1);
}

// Executes `program` (no search path) with `arguments` as its argument vector
// (arguments[0] is the name it sees itself under), given away from the host
// in a session of its own, with the host's standard descriptors, environment
// and working directory. Sets `*processId` and returns an empty text once the
// program runs; otherwise returns why it does not.
std::string StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& commandLine, std::int64_t* processId) {
  namespace process = platform::process;
  // Also protects the lines below: front() and begin() + 1 need at least one argument.
  if (program.empty() || arguments.empty()) return "no program";
  process::StartInfo start;
  start.applicationName = program;
  // The first item travels separately from the rest: {"a", "b", "c"} becomes argumentZero "a" and
  // arguments {"b", "c"}.
  start.argumentZero = arguments.front();
  start.arguments.assign(arguments.begin() + 1, arguments.end());
  start.commandLine = commandLine;
  process::DisownedStartFailure failure;
  if (process::StartDisowned(start, processId, &failure)) return {};
  *processId = 0;
  const char* reason = std::strerror(failure.error);
  using Step = process::DisownedStartFailure::Step;
  switch (failure.step) {
    case Step::kChannel:
      return fmt::format("status pipe: {}", reason);
    case Step::kCreate:
      return fmt::format("fork: {}", reason);
    case Step::kDetach:
      return fmt::format("detaching: {}", reason);
    case Step::kRun:
      return fmt::format("executing {}: {}", program, reason);
    case Step::kNoReport:
      // Leaves the switch for the general text at the end, which also covers a step value not
      // listed here, so a failure never returns an empty text.
      break;
  }
  return "the starting process ended without a report";
}

// `info` is required, but either text may be null and then counts as empty. `info` is filled in
// only on success and is left untouched otherwise.
std::int32_t ServerStart(const char* commandLine, const char* programPath,
                         OrqProcessInformation* info) {
  if (info == nullptr) return kOrqInvalidArgument;
  const orq::Settings settings = orq::CurrentSettings();
  if (!settings.enabled) return kOrqDisabled;
  const std::string line = commandLine ? commandLine : "";
  std::vector<std::string> arguments = orq::SplitCommandLine(line);
  std::string program = programPath ? programPath : "";
  // Without a program path the first item names the program: `"/opt/my app/x" -v` runs /opt/my
  // app/x with the arguments {"/opt/my app/x", "-v"}. A leading blank makes the first item empty,
  // and the start then fails with "no program".
  if (program.empty() && !arguments.empty()) program = arguments.front();
  // An empty command line still needs an argv[0], so the program's own path is used. If both texts
  // are empty this adds an empty item, and StartDetached refuses the empty program.
  if (arguments.empty()) arguments.push_back(program);

  std::int64_t processId = 0;
  const std::string failure = StartDetached(program, arguments, line, &processId);
  if (processId > 0) {
    // There are no handles: the pid is the way to refer to the program, and
    // its main thread's id equals it.
    info->processHandle = 0;
    info->threadHandle = 0;
    info->processId = static_cast<std::uint32_t>(processId);
    info->threadId = static_cast<std::uint32_t>(processId);
  }
  const std::string detail = processId > 0
                                 ? fmt::format("started as process {}: {}", processId, line)
                                 : fmt::format("start failed: {}: {}", failure, line);
  // Success and failure both end the start, so the kept announcement and phases are written along
  // with this row. The result of that write is not passed on: the return value tells whether the
  // program started.
  ThePendingEvents().Add(settings.databasePath, {kOrqServiceServerStart, program, detail, {}},
                         true);
  return processId > 0 ? kOrqOk : kOrqFailed;
}

}  // namespace

std::int32_t OrqCheckEnhancedSecurityEnabled(void) {
  try {
    // Settings that cannot be read count as switched off, through the handler below.
    return orq::CurrentSettings().enabled ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

std::int32_t OrqGetEnhancedSecurityMode(void) {
  try {
    const orq::Settings settings = orq::CurrentSettings();
    // A configured mode is reported only while the feature is on; otherwise the answer is 0.
    return settings.enabled ? settings.mode : 0;
  } catch (...) {
    return 0;
  }
}

std::size_t OrqDescribeEnhancedSecurityProblems(char* buffer, std::size_t size) {
  std::string text;
  try {
    const orq::Settings settings = orq::CurrentSettings();
    for (const std::string& problem : settings.problems) {
      if (!text.empty()) text += "; ";
      text += fmt::format("the settings file \"{}\" {}", settings.settingsPath, problem);
    }
  } catch (...) {
    // Replaces whatever part of the list had been built before the exception.
    text = "the enhanced-security settings cannot be read";
  }
  if (buffer != nullptr && size > 0) {
    // One byte is reserved for the terminator, and the full length is returned regardless. A text
    // of 10 bytes with size 4 copies 3 bytes and returns 10, so a result of at least `size` means
    // it was cut. A null buffer just asks for the length.
    const std::size_t copied = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return text.size();
}

std::int32_t OrqSetEnhancedSecurity(std::int32_t enabled, const char* reason) {
  if (reason == nullptr || *reason == '\0') return kOrqInvalidArgument;
  try {
    const orq::Settings settings = orq::CurrentSettings();
    if (settings.settingsPath.empty()) return kOrqFailed;
    const char* state = enabled != 0 ? "on" : "off";
    const std::string quotedPath = orq::OneLine(settings.settingsPath);
    // The record comes first: a switch that cannot be recorded is not
    // turned.
    const std::int32_t recorded = orq::AppendRows(
        settings, {orq::PendingRow{kOrqSecuritySwitched,
                                   orq::SwitchRecordText(enabled != 0, settings.settingsPath,
                                                         reason),
                                   0, 0}});
    if (recorded != kOrqOk) return kOrqFailed;
    std::string text;
    const platform::file::ReadStatus read =
        platform::file::ReadRegularFile(settings.settingsPath, 1 << 20, &text);
    std::string error;
    const std::string directory = platform::path::CutAfterLastSeparator(settings.settingsPath);
    // The steps run in order and stop at the first failure. A missing file is treated as empty
    // text, so switching creates it; any other read failure stops here, so a file that could not
    // be read is not overwritten.
    const bool replaced =
        (read == platform::file::ReadStatus::kRead || read == platform::file::ReadStatus::kMissing) &&
        (directory.empty() || platform::file::CreateDirectories(directory)) &&
        platform::file::ReplaceAtomically(settings.settingsPath,
                                          orq::WithEnabled(read == platform::file::ReadStatus::kRead
                                                               ? std::string_view(text)
                                                               : std::string_view(),
                                                           enabled != 0),
                                          &error);
    if (!replaced) {
      if (error.empty()) error = "it cannot be read (" + platform::file::Describe(read) + ")";
      // The first record already says the switch was made, so this second one corrects it. Its own
      // result is not checked because the call fails either way.
      orq::AppendRows(settings,
                      {orq::PendingRow{kOrqSecuritySwitched,
                                       fmt::format("Enhanced security was not turned {}: the "
                                                   "settings file \"{}\" could not be replaced: {}.",
                                                   state, quotedPath, orq::OneLine(error)),
                                       0, 0}});
      return kOrqFailed;
    }
    return kOrqOk;
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqAddSystemAuditRecord(const char* record) {
  if (record == nullptr) return kOrqInvalidArgument;
  try {
    return Append(orq::PendingRow{orq::kRowAuditRecord, record, 0, 0});
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqAddConfigurationEvent(std::int32_t event, const char* text) {
  // Only these four event codes are accepted, which keeps callers from adding rows of other kinds,
  // such as kOrqSecuritySwitched, through this entry point.
  if (text == nullptr || (event != kOrqConfigurationSaved && event != kOrqConfigurationSaveFailed &&
                          event != kOrqConfigurationChange && event != kOrqComponentProcessEvent)) {
    return kOrqInvalidArgument;
  }
  try {
    orq::PendingRow row{event, text, 0, 0};
    Batch& batch = ThisThreadsBatch();
    // A save's outcome follows its file, which is durable already; the
    // outcome need not wait for the disk as well (a killed process keeps
    // it), and becomes durable with the next durable append.
    bool durable = true;
    if ((event == kOrqConfigurationSaved || event == kOrqConfigurationSaveFailed) &&
        batch.depth == 0) {
      // Ties the outcome to the rows of the batch this thread ended last. If that batch received
      // ids 41 to 43, the outcome applies from 41 to 43; clearing the range makes a second outcome
      // carry 0 and 0 instead of claiming the same rows again.
      row.appliesFrom = batch.lastFirst;
      row.appliesTo = batch.lastLast;
      batch.lastFirst = batch.lastLast = 0;
      durable = false;
    }
    return Append(std::move(row), durable);
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqBeginAuditBatch(void) {
  Batch& batch = ThisThreadsBatch();
  // Only the outermost begin forgets the previous range; a nested one just raises the depth.
  if (batch.depth++ == 0) {
    batch.lastFirst = batch.lastLast = 0;
  }
  return kOrqOk;
}

std::int32_t OrqEndAuditBatch(void) {
  Batch& batch = ThisThreadsBatch();
  if (batch.depth == 0) return kOrqInvalidArgument;
  // An inner end writes nothing. With two begins, the first end takes the depth from 2 to 1 and
  // returns, and the second writes all the rows together.
  if (--batch.depth > 0) return kOrqOk;
  std::vector<orq::PendingRow> rows;
  // Takes the rows out before writing, so the batch is empty again even if the append fails or
  // throws, and the next batch does not inherit them.
  rows.swap(batch.rows);
  try {
    return orq::AppendRows(orq::CurrentSettings(), rows, &batch.lastFirst, &batch.lastLast,
                           batch.Held());
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqHoldAuditTrail(void) {
  // Only counts. The connection comes into play when a later append on this thread is given
  // `held`.
  ++ThisThreadsBatch().holds;
  return kOrqOk;
}

std::int32_t OrqReleaseAuditTrail(void) {
  Batch& batch = ThisThreadsBatch();
  if (batch.holds == 0) return kOrqInvalidArgument;
  // Holds nest, and only the last release lets the connection go. The count is already 0 by then,
  // so even if Release throws, later appends no longer use `held`.
  if (--batch.holds == 0) {
    try {
      batch.held.Release();
    } catch (...) {
      return kOrqFailed;
    }
  }
  return kOrqOk;
}

std::int64_t OrqGetAuditFailureCount(void) { return orq::FailureCount(); }

std::int32_t OrqSha256Hex(const void* data, std::size_t size, char* hex) {
  // Null data is accepted with size 0, which gives the digest of empty input.
  if (hex == nullptr || (data == nullptr && size > 0)) return kOrqInvalidArgument;
  try {
    const std::string digest =
        orq::Sha256Hex(std::string_view(static_cast<const char*>(data), size));
    // The copy below takes 64 digits and the terminator, so the length must be exact, and `hex`
    // must have room for 65 bytes.
    if (digest.size() != 64) return kOrqFailed;
    std::memcpy(hex, digest.c_str(), 65);
    return kOrqOk;
  } catch (...) {
    return kOrqFailed;
  }
}

// The code alone decides how many arguments are read and as which types. Nothing can check them,
// and a caller passing other types causes undefined behaviour.
std::int32_t OrqExtExecDllProcEx(std::int32_t code, ...) {
  va_list arguments;
  va_start(arguments, code);
  std::int32_t result = kOrqUnknownService;
  try {
    switch (code) {
      case kOrqServiceIsEnhancedSecurity: {
        std::int32_t* on = va_arg(arguments, std::int32_t*);
        if (on == nullptr) {
          result = kOrqInvalidArgument;
          break;
        }
        *on = orq::CurrentSettings().enabled ? 1 : 0;
        result = kOrqOk;
        break;
      }
      case kOrqServiceAnnounceStart:
        result = AnnounceStart(va_arg(arguments, const char*));
        break;
      case kOrqServiceProcessCreation:
        result = ProcessCreation(static_cast<std::int32_t>(va_arg(arguments, int)));
        break;
      case kOrqServiceServerStart: {
        // Each argument is read in its own statement, because C++ does not fix the order in which
        // the arguments of one call are evaluated.
        const char* commandLine = va_arg(arguments, const char*);
        const char* programPath = va_arg(arguments, const char*);
        OrqProcessInformation* info = va_arg(arguments, OrqProcessInformation*);
        result = ServerStart(commandLine, programPath, info);
        break;
      }
      default:
        break;
    }
  } catch (...) {
    result = kOrqFailed;
  }
  // Reached on every path, as va_start requires a matching va_end: the cases must leave with
  // break, not return, and exceptions are turned into a result above.
  va_end(arguments);
  return result;
}

std::size_t OrqGetAuditDatabasePath(char* buffer, std::size_t size) {
  std::string path;
  try {
    path = orq::CurrentSettings().databasePath;
  } catch (...) {
    // Settings that cannot be read give an empty path and a length of 0.
    path.clear();
  }
  if (buffer != nullptr && size > 0) {
    const std::size_t copied = std::min(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
  }
  return path.size();
}

std::int32_t OrqReadAuditRecords(OrqAuditRecordVisitor visitor, void* context) {
  try {
    return orq::ReadAuditRecords(orq::CurrentSettings().databasePath, visitor, context);
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqReadAuditTrail(OrqAuditRecordVisitor visitor, void* context) {
  try {
    // Differs from OrqReadAuditRecords only in the final `true` passed on.
    return orq::ReadAuditRecords(orq::CurrentSettings().databasePath, visitor, context, true);
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqVerifyAuditTrailReport(OrqAuditVerification* report) {
  try {
    return orq::VerifyAuditTrail(orq::CurrentSettings(), report);
  } catch (...) {
    return kOrqFailed;
  }
}

std::int32_t OrqVerifyAuditTrail(std::int64_t* firstBrokenId) {
  try {
    return orq::VerifyAuditTrail(orq::CurrentSettings().databasePath, firstBrokenId);
  } catch (...) {
    // Clears the output, when there is one, so that the caller does not take an old value for a
    // broken row's id.
    if (firstBrokenId) *firstBrokenId = 0;
    return kOrqFailed;
  }
}

std::int32_t OrqReadEvents(OrqEventVisitor visitor, void* context) {
  try {
    return orq::ReadEvents(orq::CurrentSettings().databasePath, visitor, context);
  } catch (...) {
    return kOrqFailed;
  }
}
