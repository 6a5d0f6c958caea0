#pragma once

// What a save leaves in the audit trail besides the setup change records
// (internal to the library). Under enhanced security a save's records are
// written as one batch, together with a configuration event for each device
// that the new file adds or no longer holds and for each changed connection
// or deck plate; once the file has been replaced (or could not be), one
// event says so: the file's path, its device count and the SHA-256 of its
// bytes, or the failure. Verification shows records that no saved event
// follows as not applied. Without enhanced security nothing is written.

#include <string>
#include <string_view>
#include <vector>

#include "manager/IntegrationManager.h"

namespace setup_audit {

class SaveAudit final {
 public:
  // Opens the batch and reads the file as it is before the save.
  explicit SaveAudit(const std::string& filePath);
  // Closes the batch if Close was not reached (the records are written).
  ~SaveAudit();
  SaveAudit(const SaveAudit&) = delete;
  SaveAudit& operator=(const SaveAudit&) = delete;

  // Records the device changes from the previous file to `newText` and
  // closes the batch, so that everything is durable before the file is
  // replaced.
  // A device that the last load dropped (`dropped`) and that `newText` no
  // longer holds is recorded as dropped, with the load's reason.
  void Close(std::string_view newText,
             const std::vector<CIntegrationManager::DroppedDevice>& dropped);
  // Records whether `newText` replaced the file.
  void Outcome(bool replaced, std::string_view newText);
  // Whether enhanced security was on when the save began: the answer the
  // save's setup records follow.
  bool On() const { return on_; }

 private:
  // The device count of a text: the one Close counted, when it is that text.
  int DevicesIn(std::string_view newText) const;

  std::string filePath_;
  std::string previous_;
  // What Close read: the text and its device count (-1 before Close).
  std::string_view closedText_;
  int devicesAfter_ = -1;
  bool on_ = false;
  bool open_ = false;
  bool held_ = false;
};

}  // namespace setup_audit
