// A child program that the process tests script through its arguments. The
// steps run in order:
//   out TEXT        writes TEXT to standard output (flushed)
//   err TEXT        writes TEXT to standard error (flushed)
//   chunks N TEXT   writes N numbered pieces "TEXT<i>;" to standard output,
//                   flushing and pausing 20 ms after each
//   bulk BYTES      writes BYTES bytes of a repeating pattern to standard output
//   sleep MS        pauses
//   args ...        writes each of its arguments (itself included), one per
//                   line, as "[arg]"; the rest are data, not steps
//   stdin           reads standard input to its end (gives up with exit code 9
//                   after 5 s) and writes the byte count as "stdin:<n>"
//   fds             writes the targets of its open descriptors above 2, one
//                   per line, as "fd:<target>"
//   touch PATH      creates the file PATH
//   signal N        raises signal N
//   exit N          ends with exit code N
// Without an exit step it ends with 0.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void ListDescriptors() {
  namespace fs = std::filesystem;
  std::string listing;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (std::stoi(name) <= 2) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    listing += "fd:" + (ec ? std::string("?") : target.string()) + "\n";
  }
  Write(stdout, listing);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(64);
      return argv[++i];
    };
    if (step == "out") {
      Write(stdout, next());
    } else if (step == "err") {
      Write(stderr, next());
    } else if (step == "chunks") {
      const int count = std::stoi(next());
      const std::string text = next();
      for (int n = 0; n < count; ++n) {
        Write(stdout, text + std::to_string(n) + ";");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (step == "bulk") {
      const long long bytes = std::stoll(next());
      std::string block;
      for (int n = 0; n < 8192; ++n) block += static_cast<char>('a' + n % 26);
      for (long long written = 0; written < bytes;) {
        const long long part = std::min<long long>(bytes - written, block.size());
        std::fwrite(block.data(), 1, static_cast<std::size_t>(part), stdout);
        written += part;
      }
      std::fflush(stdout);
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(next())));
    } else if (step == "args") {
      std::string listing;
      for (int a = 0; a < argc; ++a) listing += std::string("[") + argv[a] + "]\n";
      Write(stdout, listing);
      break;
    } else if (step == "stdin") {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(9);
      }).detach();
      std::size_t count = 0;
      char buffer[4096];
      while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        count += static_cast<std::size_t>(std::cin.gcount());
      }
      Write(stdout, "stdin:" + std::to_string(count));
    } else if (step == "fds") {
      ListDescriptors();
    } else if (step == "touch") {
      std::ofstream(next()) << "done";
    } else if (step == "signal") {
      std::raise(std::stoi(next()));
    } else if (step == "exit") {
      return std::stoi(next());
    } else {
      Write(stderr, "unknown step " + step + "\n");
      return 64;
    }
  }
  return 0;
}
