// The anchor of `integration-host add`: a fresh process that does by hand
// the work the command cannot avoid, with no code of the library: it reads
// the configuration file, puts one device entry into it at its place in
// instance-name order, replaces the file atomically (temporary file, write,
// fsync, rename, directory fsync), and inserts the audit rows the command
// adds, hash-chained with SHA-256, in one SQLite transaction of the audit
// trail's journal and sync settings.
//
//   integration-bench-add-by-hand CONFIGURATION ENTRY ROWS DATABASE
//
// ENTRY holds the device's entry text ("\t<Device>\r\n ... \t</Device>\r\n")
// and ROWS the rows, each as its length in decimal, a line feed and its
// bytes. Exit code 0 when every step succeeded, 1 when one failed, 2 for bad
// arguments.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ByHand.h"

namespace {

bool ReadAll(const char* path, std::string* bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1 << 16];
  ssize_t n = 0;
  bytes->clear();
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// The text between `open` and `close` after `from`, or empty.
std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from) {
  const std::size_t start = text.find(open, from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: integration-bench-add-by-hand CONFIGURATION ENTRY ROWS DATABASE\n");
    return 2;
  }
  std::string file, entry, rowBytes;
  if (!ReadAll(argv[1], &file) || !ReadAll(argv[2], &entry) || !ReadAll(argv[3], &rowBytes)) {
    std::fprintf(stderr, "cannot read the inputs\n");
    return 1;
  }
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < rowBytes.size();) {
    const std::size_t lineEnd = rowBytes.find('\n', at);
    if (lineEnd == std::string::npos) return 1;
    const std::size_t length = std::strtoull(rowBytes.c_str() + at, nullptr, 10);
    if (lineEnd + 1 + length > rowBytes.size()) return 1;
    rows.push_back(rowBytes.substr(lineEnd + 1, length));
    at = lineEnd + 1 + length;
  }
  // The entry goes before the first entry whose instance name sorts after
  // its own, or before the closing tag.
  const std::string name = Between(entry, "<InstanceName>", "</InstanceName>", 0);
  std::size_t place = file.rfind("</Devices>");
  if (name.empty() || place == std::string::npos) return 1;
  for (std::size_t at = file.find("\t<Device>"); at != std::string::npos;
       at = file.find("\t<Device>", at + 1)) {
    if (Between(file, "<InstanceName>", "</InstanceName>", at) > name) {
      place = at;
      break;
    }
  }
  file.insert(place, entry);
  if (!bench::by_hand::Replace(argv[1], file)) {
    std::fprintf(stderr, "cannot replace %s\n", argv[1]);
    return 1;
  }
  if (!bench::by_hand::InsertRows(argv[4], rows)) {
    std::fprintf(stderr, "cannot insert the rows into %s\n", argv[4]);
    return 1;
  }
  return 0;
}
