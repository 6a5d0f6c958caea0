/*
 * Reads back the files that accompany the audit database. Each reader loads a whole file through
 * ReadRegularFile under a size limit and then judges the bytes in memory. ReadAnchor turns lines
 * of id and hash into a map and tells torn lines from damage, while ReadKeyFile also needs
 * OnlyOwnerCanAccess, which each platform defines for itself.
 */
#include "platform/orqextapp/AuditFiles.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/file/File.h"

namespace platform::orqextapp {
namespace {

namespace file = platform::file;

constexpr std::size_t kMaximumKeyBytes = 4096;
// An anchor gains about 80 bytes per commit; past this it is not read whole.
constexpr std::uint64_t kMaximumAnchorBytes = std::uint64_t{1} << 30;

// True for the beginning of an anchor line that a crash cut short: digits,
// perhaps a blank and fewer hex digits than a hash has.
bool IsTornLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  const std::string_view id = line.substr(0, blank);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (blank == std::string_view::npos) return true;
  const std::string_view hash = line.substr(blank + 1);
  // An empty hash passes too: "12 " and "12 ab3" are torn, but "0 " with 64 hex digits is not and
  // counts as damage.
  return hash.size() < 64 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool IsLowerHex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Anchor ReadAnchor(const std::string& path) {
  Anchor anchor;
  std::string bytes;
  const file::ReadStatus status = file::ReadRegularFile(path, kMaximumAnchorBytes, &bytes);
  if (status != file::ReadStatus::kRead) {
    // A file that exists but cannot be read stays present, so that verification reports a damaged
    // anchor and not an absent one.
    anchor.present = status != file::ReadStatus::kMissing;
    anchor.unreadable = anchor.present;
    return anchor;
  }
  anchor.present = true;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its line feed is a write that a crash cut short.
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    std::int64_t id = 0;
    // The id must reach up to the blank, so "12x" fails. An id too large for 64 bits leaves `id`
    // at 0, which the test for a positive id refuses.
    const bool parsed =
        blank != std::string_view::npos &&
        std::from_chars(line.data(), line.data() + blank, id).ptr == line.data() + blank &&
        id > 0 && IsLowerHex(line.substr(blank + 1));
    if (!parsed) {
      // Torn lines also occur in the middle, because AppendAnchor ends one with a line feed before
      // adding its own.
      if (!IsTornLine(line)) anchor.damaged = true;
      continue;
    }
    auto [it, added] = anchor.heads.emplace(id, std::string(line.substr(blank + 1)));
    // A repeated id with the same hash is harmless; with another hash the first one stays.
    if (!added && it->second != line.substr(blank + 1)) anchor.damaged = true;
  }
  return anchor;
}

std::int64_t CountFailureLog(const std::string& path) {
  std::string bytes;
  if (file::ReadRegularFile(path, kMaximumAnchorBytes, &bytes) != file::ReadStatus::kRead) return 0;
  std::int64_t lines = 0;
  // Counts line feeds, so an unfinished last line adds nothing.
  for (const char c : bytes) lines += c == '\n';
  return lines;
}

bool ReadKeyFile(const std::string& path, std::string* key, std::string* problem) {
  key->clear();
  const file::ReadStatus status = file::ReadRegularFile(path, kMaximumKeyBytes, key);
  if (status != file::ReadStatus::kRead) {
    *problem = status == file::ReadStatus::kMissing ? "does not exist"
               : status == file::ReadStatus::kTooLarge
                   ? fmt::format("is larger than {} bytes", kMaximumKeyBytes)
                   : "cannot be read (" + file::Describe(status) + ")";
    return false;
  }
  if (!OnlyOwnerCanAccess(path)) {
    *problem = "can be read or written by others than its owner";
    // KeyOf returns this string even after a failure, so a refused key must not remain in it.
    key->clear();
    return false;
  }
  // Callers take an empty key to mean that no key is configured, so an empty file has to be a
  // failure.
  if (key->empty()) {
    *problem = "is empty";
    return false;
  }
  return true;
}

}  // namespace platform::orqextapp
