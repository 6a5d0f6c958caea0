# Writes a new component project built on the SDK:
#
#   cmake -P <prefix>/share/integrations/integration-new.cmake NAME [DIRECTORY]
#
# NAME is the component's name, a C++ identifier (letters and digits, a
# letter first); DIRECTORY (default: ./NAME) must not exist yet or be empty.
# The project holds NAME.cpp (a working component with one function, one
# setup parameter and its bitmaps), a CMakeLists.txt that builds it against
# the installed package, and a test that runs integration-check on the
# module:
#
#   cmake -S NAME -B NAME/build -DCMAKE_PREFIX_PATH=<prefix>
#   cmake --build NAME/build && ctest --test-dir NAME/build
#
# The class identifier is new for every project.

cmake_minimum_required(VERSION 3.25)

set(name "${CMAKE_ARGV3}")
set(directory "${CMAKE_ARGV4}")
if(name STREQUAL "" OR NOT name MATCHES "^[A-Za-z][A-Za-z0-9]*$")
  message(FATAL_ERROR "usage: cmake -P integration-new.cmake NAME [DIRECTORY]\n"
                      "NAME is letters and digits, a letter first (got '${name}')")
endif()
# Names the generated source uses for its own parts, and C++ keywords.
if(name MATCHES "^(Component|Device|DeviceState|sdk|alignas|alignof|and|asm|auto|bool|break|case|catch|char|class|concept|const|consteval|constexpr|constinit|continue|decltype|default|delete|do|double|else|enum|explicit|export|extern|false|float|for|friend|goto|if|inline|int|long|mutable|namespace|new|noexcept|not|nullptr|operator|or|private|protected|public|register|requires|return|short|signed|sizeof|static|struct|switch|template|this|throw|true|try|typedef|typeid|typename|union|unsigned|using|virtual|void|volatile|while|xor)$")
  message(FATAL_ERROR "'${name}' names a part of the generated source or is a C++ keyword; "
                      "choose another name")
endif()
if(directory STREQUAL "")
  set(directory "${CMAKE_CURRENT_SOURCE_DIR}/${name}")
endif()
file(REAL_PATH "${directory}" directory BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
if(EXISTS "${directory}")
  file(GLOB existing "${directory}/*")
  if(NOT IS_DIRECTORY "${directory}" OR existing)
    message(FATAL_ERROR "${directory} exists and is not an empty directory; nothing was written")
  endif()
endif()

# A class identifier of the project's own: a name-based UUID of the name, the
# time and a random text, written as a CLSID initializer.
string(RANDOM LENGTH 24 salt)
string(TIMESTAMP now "%Y%m%dT%H%M%S")
string(UUID uuid NAMESPACE 6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01 NAME "${name}-${now}-${salt}"
       TYPE SHA1 UPPER)
string(SUBSTRING "${uuid}" 0 8 d1)
string(SUBSTRING "${uuid}" 9 4 d2)
string(SUBSTRING "${uuid}" 14 4 d3)
string(SUBSTRING "${uuid}" 19 4 d4)
string(SUBSTRING "${uuid}" 24 12 d5)
set(bytes "${d4}${d5}")
set(byte_list)
foreach(i RANGE 0 14 2)
  string(SUBSTRING "${bytes}" ${i} 2 byte)
  list(APPEND byte_list "0x${byte}")
endforeach()
list(JOIN byte_list ", " byte_text)
set(NAME "${name}")
set(CLSID_INITIALIZER "{0x${d1}, 0x${d2}, 0x${d3}, {${byte_text}}}")

get_filename_component(templates "${CMAKE_CURRENT_LIST_DIR}/template" ABSOLUTE)
file(MAKE_DIRECTORY "${directory}")
configure_file("${templates}/CMakeLists.txt.in" "${directory}/CMakeLists.txt" @ONLY)
configure_file("${templates}/Component.cpp.in" "${directory}/${name}.cpp" @ONLY)
configure_file("${templates}/README.md.in" "${directory}/README.md" @ONLY)
message(STATUS "wrote the component project ${name} in ${directory}")
