// A stand-in for a tool that a test scripts without a shell, so that the
// same script runs on every backend. It ignores its arguments except as
// "$1" below and runs the steps of the file beside it named after itself
// (its program path, the ending ".exe" removed, followed by ".steps"), one
// per line:
//   out TEXT        writes TEXT and a line end to standard output (flushed)
//   err TEXT        the same on standard error
//   copy FROM TO    copies the file FROM to TO, where "$1" in TO stands for
//                   the first argument
//   hold MS         leaves a process behind that holds the standard output
//                   and error open for MS milliseconds (HoldOutput_*.cpp)
//   sleep MS        pauses
//   exit N          ends with exit code N
// Without an exit step it ends with 0; a bad step ends it with 64.
//
//   scripted_tool --hold MS   the process that a hold step leaves behind

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/components/FileBesideProgram.h"
#include "tests/components/process_children/HoldOutput.h"

namespace {

void Write(std::FILE* stream, const std::string& text) {
  std::fputs((text + "\n").c_str(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  const std::string first = argc > 1 ? argv[1] : "";
  std::ifstream steps(testing_support::FileBesideProgram(argv[0], ".steps"));
  std::string line;
  while (std::getline(steps, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    const std::string step = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (step == "out") {
      Write(stdout, rest);
    } else if (step == "err") {
      Write(stderr, rest);
    } else if (step == "copy") {
      const std::size_t split = rest.find(' ');
      std::string to = rest.substr(split + 1);
      const std::size_t dollar = to.find("$1");
      if (dollar != std::string::npos) to.replace(dollar, 2, first);
      // Removed first: mingw's copy_file refuses to overwrite an existing
      // file even when asked to.
      std::error_code ec;
      std::filesystem::remove(to, ec);
      std::filesystem::copy_file(rest.substr(0, split), to, ec);
      if (ec) return 65;
    } else if (step == "hold") {
      if (!HoldOutput(argv[0], std::atoi(rest.c_str()))) return 66;
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (step == "exit") {
      return std::atoi(rest.c_str());
    } else if (!step.empty()) {
      Write(stderr, "unknown step " + step);
      return 64;
    }
  }
  return 0;
}
