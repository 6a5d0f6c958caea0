// An updater that fails, for the tests of what discovery tells about one.
// It ignores its arguments and does what the first line of the file beside
// it says (its program path, the ending ".exe" removed, followed by
// ".fail"):
//   flood BYTES    writes BYTES times 'x' to standard output, exits 1
//   killed TEXT    writes TEXT and a line end, then ends as a kill would
//                  (HostSystem.h), never writing the "never" after it
//   exit N         exits N without a word
//   drain TEXT     copies standard input to standard output up to its end,
//                  then writes TEXT and a line end, exits 1
// A missing file or an unknown word ends it with 64.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/components/FileBesideProgram.h"
#include "tests/components/crash_host/HostSystem.h"

namespace {

void WriteLine(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int, char** argv) {
  std::ifstream file(testing_support::FileBesideProgram(argv[0], ".fail"));
  std::string line;
  if (!std::getline(file, line)) return 64;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t space = line.find(' ');
  const std::string mode = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (mode == "flood") {
    const std::string block(65536, 'x');
    for (long left = std::atol(rest.c_str()); left > 0; left -= static_cast<long>(block.size())) {
      const std::size_t n =
          left < static_cast<long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
      if (std::fwrite(block.data(), 1, n, stdout) != n) return 2;
    }
    std::fflush(stdout);
    return 1;
  }
  if (mode == "killed") {
    WriteLine(rest);
    crash_host::KillSelf();
  }
  if (mode == "exit") return std::atoi(rest.c_str());
  if (mode == "drain") {
    for (int c; (c = std::fgetc(stdin)) != EOF;) std::fputc(c, stdout);
    WriteLine(rest);
    return 1;
  }
  return 64;
}
