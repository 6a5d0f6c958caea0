#pragma once

// The exit codes of integration-host, one meaning each, as `--help` and
// docs/host.md list them. A script can tell from the code alone what kind
// of failure happened; the line on standard error says which.

namespace host {

inline constexpr int kSuccess = 0;
// Standard output could not be written.
inline constexpr int kOutputFailed = 1;
// Unknown command or option, a missing or invalid argument.
inline constexpr int kUsageError = 2;
// No such integration type or device.
inline constexpr int kNotFound = 3;
// An operation failed for another reason: a library call failed, the state
// does not allow it (a device without assembly change, unsaved changes of
// others, the configuration lock held), a file could not be written.
inline constexpr int kOperationFailed = 4;
// A record of what the command did could not be written to the audit trail.
inline constexpr int kAuditRecordLost = 5;
// A component refused: its call returned a failure result code.
inline constexpr int kComponentRefused = 6;
// A component's reply could not be used as it came: the library repaired or
// cut it (the output shows what could be read) or rejected the call.
inline constexpr int kReplyRepaired = 7;
// The audit trail fails verification.
inline constexpr int kVerificationFailed = 8;
// The doctor found problems.
inline constexpr int kDoctorFoundProblems = 9;
// The service for the tree could not be reached, or did not take the command.
inline constexpr int kServiceUnreachable = 10;
// Discovery failed for an integration, or the configuration load dropped
// devices: what is listed is not everything that is installed or configured.
inline constexpr int kNotAllListed = 11;

}  // namespace host
