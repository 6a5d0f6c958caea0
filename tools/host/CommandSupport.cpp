// The pieces the command families share (CommandSupport.h).

#include "tools/host/CommandSupport.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/File.h"

namespace host::command_detail {

namespace {

// How long a command waits for another process that holds the configuration.
constexpr int kConfigurationLockWaitMilliseconds = 60000;

// The configuration lock, held from its first taking to the end of the
// process, so that no other host changes the file between this process's
// load and its save.
std::unique_ptr<platform::file::FileLock>& ConfigurationLock() {
  static std::unique_ptr<platform::file::FileLock> lock;
  return lock;
}

}  // namespace

[[noreturn]] void Fail(int exitCode, const std::string& reason) {
  throw CommandFailure{{exitCode, reason, std::nullopt, {}}};
}

// A failed call: the result code in its readable form and, when the
// component has one, its own last error text, on the one line.

// The closest of `candidates` to `word` when it is close enough to be a slip
// of the keyboard, or empty.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t above = row[j];
        const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                          std::tolower(static_cast<unsigned char>(b[j - 1]));
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

void LockConfiguration() {
  std::string error;
  if (!LockConfigurationForProcess(&error)) Fail(kOperationFailed, error);
}

// Fails with `reason`, suggesting the known name closest to `name`.
[[noreturn]] void NotFound(const std::string& reason, const std::string& name,
                           const std::vector<std::string>& known) {
  const std::string suggestion = Closest(name, known);
  Fail(kNotFound, reason + (suggestion.empty() ? "" : " (did you mean '" + suggestion + "'?)"));
}

[[noreturn]] void FailWith(const std::string& what, HRESULT hr, const std::string& lastError) {
  std::string reason = what + " failed with result code " + ResultCodeText(hr);
  if (!lastError.empty()) reason += ": " + lastError;
  throw CommandFailure{{kComponentRefused, reason, hr, lastError}};
}

[[noreturn]] void FailSetupEdit(const std::string& what, HRESULT hr, CIntegrationDevice& device) {
  using platform::ui::MessageBoxKind;
  const LastBox box = LastBoxOfCommand();
  if (hr == 1 && box.alert && box.record.kind == MessageBoxKind::kCallFailed &&
      box.record.method == "EditSystemSetup") {
    Fail(kComponentRefused, what + " failed: the component's EditSystemSetup returned an error "
                                   "(the message above names it); the setup is unchanged");
  }
  if (hr == E_INVALIDARG && box.record.kind == MessageBoxKind::kValueRefused) {
    Fail(kOperationFailed, what + " failed: the library refused the setup the component gave (the "
                                  "message above says why); the setup is unchanged");
  }
  FailWith(what, hr, device.GetLastError());
}

[[noreturn]] void FailAfterReport(Host& host, const std::string& reason, int exitCode) {
  host.Cout() << host.Out().Render(host.Json());
  host.Cerr() << "integration-host: ";
  if (host.Context().line > 0) host.Cerr() << "line " << host.Context().line << ": ";
  host.Cerr() << HostOutput::Printable(reason) << "\n";
  throw CommandFailure{{exitCode, {}, std::nullopt, {}}};
}

void DefineName(CLI::App& app, NameOptions& o) {
  app.add_option("NAME", o.name, "instance name")->required();
}

}  // namespace host::command_detail

namespace host {

using namespace command_detail;

bool LockConfigurationForProcess(std::string* error) {
  std::unique_ptr<platform::file::FileLock>& lock = ConfigurationLock();
  if (lock) return true;
  lock = std::make_unique<platform::file::FileLock>(CIntegrationManager::GetConfigurationLockPath(),
                                                    kConfigurationLockWaitMilliseconds);
  if (lock->Held()) return true;
  *error = "the configuration lock " + CIntegrationManager::GetConfigurationLockPath() + " is " +
           lock->Error();
  lock.reset();
  return false;
}

void UnlockConfiguration() { ConfigurationLock().reset(); }

}  // namespace host
