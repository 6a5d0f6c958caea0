# The Windows build: the same sources with the services' _windows twins,
# cross-compiled with mingw-w64 (cmake/toolchains/*-w64-mingw32.cmake) and
# tested under wine. Included by the top-level list when WIN32 is set.

# Modules are named as Windows names them: integrations.dll, text_scanner.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
find_package(Threads REQUIRED)

if(INTEGRATIONS_BUILD_TESTS)
  enable_testing()
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/windows ${CMAKE_BINARY_DIR}/third_party)

add_subdirectory(${PROJECT_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)

# Parameter strings: portable code, the same on both backends.
add_library(integrations_zr9api STATIC ${PROJECT_SOURCE_DIR}/platform/zr9api/Zr9Api.cpp)
target_include_directories(integrations_zr9api PUBLIC ${PROJECT_SOURCE_DIR})

if(INTEGRATIONS_BUILD_TESTS)
  include(GoogleTest)
  # One GoogleTest program per test source, run under wine through the
  # emulator that the toolchain file names.
  function(integration_add_windows_test source)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    get_filename_component(name ${source} NAME_WE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(dir ${rel} DIRECTORY)
    string(REPLACE "/" "_" prefix ${dir})
    set(target ${prefix}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                          GTest::gmock)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endfunction()

  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/zr9api/Zr9Api_test.cpp
                               LIBS integrations_zr9api)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/text/Text_test.cpp
                               LIBS integrations_com)
endif()
