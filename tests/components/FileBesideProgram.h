#pragma once

// The file that a scripted test program reads its orders from: the
// program's path with the ending ".exe" removed (so that the same name
// serves every backend), followed by `ending`.

#include <string>
#include <string_view>

namespace testing_support {

inline std::string FileBesideProgram(std::string program, std::string_view ending) {
  constexpr std::string_view exe = ".exe";
  if (program.size() > exe.size() &&
      program.compare(program.size() - exe.size(), exe.size(), exe) == 0) {
    program.resize(program.size() - exe.size());
  }
  return program.append(ending);
}

}  // namespace testing_support
