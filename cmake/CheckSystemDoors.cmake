# Holds the rule that each kind of system access has one door: modules are
# loaded only by the module loader (platform/com/ModuleLoader.h), and the
# environment is read only by the environment service. Run as a test:
#
#   cmake -DSOURCE_DIR=<source tree> -P cmake/CheckSystemDoors.cmake
#
# It scans the sources of the library, the platform, the components and the
# tools (test programs, the test seam, bench/ and fuzz/ reach the system
# themselves, docs/architecture.md lists them) and fails naming every line
# that opens another door.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckSystemDoors: SOURCE_DIR is not set")
endif()

set(_scanned manager devices integration support platform components sdk tools library)
# The doors themselves, and the host program's own seam of sockets and
# process services, which reads its detached marker from the system.
set(_doors
  platform/com/ModuleLoader_posix.cpp
  platform/com/SystemCalls_windows.cpp
  platform/environment/Environment_posix.cpp
  platform/environment/Environment_windows.cpp
  tools/host/Net_windows.cpp)
set(_rules
  "module loading|(^|[^A-Za-z0-9_])(dlopen|dlmopen|LoadLibrary(Ex)?[AW]?)[ \t]*\\("
  "module loading|#[ \t]*include[ \t]*<dlfcn\\.h>"
  "the environment|(^|[^A-Za-z0-9_])(getenv|secure_getenv|_wgetenv|_dupenv_s|GetEnvironmentVariable[AW]?)[ \t]*\\(")

set(_findings)
foreach(dir ${_scanned})
  file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  foreach(file ${_files})
    if(file IN_LIST _doors OR file MATCHES "_test\\.cpp$")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} _lines)
    set(_number 0)
    foreach(line IN LISTS _lines)
      math(EXPR _number "${_number} + 1")
      string(REGEX REPLACE "//.*$" "" _code "${line}")
      foreach(rule ${_rules})
        string(FIND "${rule}" "|" _bar)
        string(SUBSTRING "${rule}" 0 ${_bar} _what)
        math(EXPR _start "${_bar} + 1")
        string(SUBSTRING "${rule}" ${_start} -1 _pattern)
        if(_code MATCHES "${_pattern}")
          list(APPEND _findings "${file}:${_number}: ${_what} outside its door: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(_findings)
  list(JOIN _findings "\n" _report)
  message(FATAL_ERROR "${_report}")
endif()
message(STATUS "every module load and environment read goes through its door")
