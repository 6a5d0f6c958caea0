// Writes what this process received to the file named by argv[1]:
//   argc=<n>
//   arg[<i>]=<length>:<bytes>        one line per argument (bytes may hold
//                                    line breaks; the length delimits them)
//   fds=<open descriptors, blank-separated>
//   session=<session id>
// The file appears atomically (written beside and renamed).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string out = "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    out += "arg[" + std::to_string(i) + "]=" + std::to_string(argument.size()) + ":" + argument +
           "\n";
  }
  out += "fds=";
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(directory);
    bool first = true;
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      out += (first ? "" : " ") + std::to_string(fd);
      first = false;
    }
    ::closedir(directory);
  }
  out += "\n";
  out += "session=" + std::to_string(::getsid(0)) + "\n";
  const std::string target = argv[1];
  const std::string temporary = target + ".partial";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 3;
  std::fwrite(out.data(), 1, out.size(), file);
  if (std::fclose(file) != 0) return 4;
  return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 5;
}
