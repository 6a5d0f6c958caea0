include(GoogleTest OPTIONAL)

# The backend of every platform service, chosen here and nowhere else. A
# service's portable code is in plain files (Name.cpp), which every build
# takes; its operating-system code is in twins named after the backend:
# Name_windows.cpp for Windows, Name_posix.cpp for POSIX systems and
# Name_linux.cpp where it needs calls that only Linux has.
if(WIN32)
  set(INTEGRATIONS_BACKEND_SUFFIXES _windows)
else()
  set(INTEGRATIONS_BACKEND_SUFFIXES _posix _linux)
endif()
set(INTEGRATIONS_ALL_BACKEND_SUFFIXES _windows _posix _linux)

# Collects the production sources of the given folders: the plain files and
# the chosen backend's twins, never a unit test (*_test.cpp).
function(integration_collect_sources out)
  list(JOIN INTEGRATIONS_ALL_BACKEND_SUFFIXES "|" any_backend)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    set(plain ${found})
    list(FILTER plain EXCLUDE REGEX "(_test|${any_backend})\\.cpp$")
    list(APPEND result ${plain})
    foreach(suffix ${INTEGRATIONS_BACKEND_SUFFIXES})
      set(twins ${found})
      list(FILTER twins INCLUDE REGEX "${suffix}\\.cpp$")
      list(APPEND result ${twins})
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every unit test that the build knows of. Filled by integration_add_unit_tests.
set_property(GLOBAL PROPERTY INTEGRATIONS_TEST_TARGETS "")

# Builds one GoogleTest executable per *_test.cpp file in the given folders and
# registers its cases with CTest.
function(integration_add_unit_tests)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  # One precompiled header of the heavy common includes, built once in an
  # executable of the tests' own flags and reused by every test.
  if(NOT TARGET integration_test_pch)
    add_executable(integration_test_pch ${PROJECT_SOURCE_DIR}/tests/fixtures/PchMain.cpp)
    target_link_libraries(integration_test_pch PRIVATE ${ARG_LIBS} integration_test_fixtures
                          GTest::gtest GTest::gtest_main GTest::gmock)
    target_precompile_headers(integration_test_pch PRIVATE
      <gtest/gtest.h> <fmt/format.h> <fmt/printf.h> <algorithm> <cstdint> <filesystem>
      <functional> <map> <memory> <optional> <string> <string_view> <vector>)
  endif()
  foreach(dir ${ARG_DIRS})
    file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*_test.cpp)
    # A backend's own tests (Name_windows_test.cpp) build with that backend only.
    if(NOT WIN32)
      list(FILTER tests EXCLUDE REGEX "_windows_test\\.cpp$")
    endif()
    foreach(t ${tests})
      get_filename_component(name ${t} NAME_WE)
      string(REPLACE "/" "_" prefix ${dir})
      set(target ${prefix}_${name})
      add_executable(${target} ${t})
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} integration_test_fixtures
                            GTest::gtest GTest::gtest_main GTest::gmock)
      target_precompile_headers(${target} REUSE_FROM integration_test_pch)
      add_dependencies(${target} integration_test_modules)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 300)
      set_property(GLOBAL APPEND PROPERTY INTEGRATIONS_TEST_TARGETS ${target})
    endforeach()
  endforeach()
endfunction()

# Every component module the tests load; unit tests depend on it.
if(NOT TARGET integration_test_modules)
  add_custom_target(integration_test_modules)
endif()

# Builds a component module: a shared object without the "lib" prefix, in the
# build's library directory, linked with the platform runtime. Tests depend on
# every component.
function(integration_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE integrations_com ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(integration_test_modules ${name})
endfunction()
