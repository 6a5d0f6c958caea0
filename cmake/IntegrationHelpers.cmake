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

# The backend's twins of the named files in `dir` (relative to the source
# tree): for each name, Name<suffix>.cpp for every suffix of this backend
# that exists. A name with no twin for this backend is an error, so a list
# never silently builds without its system calls.
function(integration_twin_sources out dir)
  set(result)
  foreach(name ${ARGN})
    set(found)
    foreach(suffix ${INTEGRATIONS_BACKEND_SUFFIXES})
      set(candidate ${PROJECT_SOURCE_DIR}/${dir}/${name}${suffix}.cpp)
      if(EXISTS ${candidate})
        list(APPEND found ${candidate})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "integration_twin_sources: ${dir}/${name} has no twin for this backend")
    endif()
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every unit test that the build knows of. Filled by integration_add_unit_tests.
set_property(GLOBAL PROPERTY INTEGRATIONS_TEST_TARGETS "")

# Test sources that are not built for the Windows backend, each for a reason
# of its own (integration_posix_only_test). Filled before the folders are
# listed.
set_property(GLOBAL PROPERTY INTEGRATIONS_POSIX_ONLY_TESTS "")

# Marks a test source (relative to the source tree) as one whose subject is
# POSIX by nature; the reason says why, and docs/architecture.md lists it.
function(integration_posix_only_test source reason)
  if(reason STREQUAL "")
    message(FATAL_ERROR "integration_posix_only_test(${source}): a reason is needed")
  endif()
  set_property(GLOBAL APPEND PROPERTY INTEGRATIONS_POSIX_ONLY_TESTS ${source})
endfunction()

# Builds one GoogleTest executable per *_test.cpp file in the given folders and
# registers its cases with CTest. On Windows each is a program of the Windows
# build (integration_add_windows_test) whose thread enters a single-threaded
# apartment before the tests run, as a host's user-interface thread does.
function(integration_add_unit_tests)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  # One precompiled header of the heavy common includes, built once in an
  # executable of the tests' own flags and reused by every test (not on
  # Windows, whose cross compiler gains little from it).
  if(NOT WIN32 AND NOT TARGET integration_test_pch)
    add_executable(integration_test_pch ${PROJECT_SOURCE_DIR}/tests/fixtures/PchMain.cpp)
    target_link_libraries(integration_test_pch PRIVATE ${ARG_LIBS} integration_test_fixtures
                          GTest::gtest GTest::gtest_main GTest::gmock)
    target_precompile_headers(integration_test_pch PRIVATE
      <gtest/gtest.h> <fmt/format.h> <fmt/printf.h> <algorithm> <cstdint> <filesystem>
      <functional> <map> <memory> <optional> <string> <string_view> <vector>)
  endif()
  get_property(posix_only GLOBAL PROPERTY INTEGRATIONS_POSIX_ONLY_TESTS)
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
      if(WIN32)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${t})
        if(rel IN_LIST posix_only)
          continue()
        endif()
        integration_add_windows_test(${t} LIBS ${ARG_LIBS} integration_test_fixtures)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/ApartmentMain.cpp)
      else()
        add_executable(${target} ${t})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} integration_test_fixtures
                              GTest::gtest GTest::gtest_main GTest::gmock)
        target_precompile_headers(${target} REUSE_FROM integration_test_pch)
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT 300)
      endif()
      add_dependencies(${target} integration_test_modules)
      set_property(GLOBAL APPEND PROPERTY INTEGRATIONS_TEST_TARGETS ${target})
    endforeach()
  endforeach()
endfunction()

# Every component module the tests load; unit tests depend on it.
if(NOT TARGET integration_test_modules)
  add_custom_target(integration_test_modules)
endif()

# Builds a component module: a shared object without the "lib" prefix, in the
# build's library directory, linked with the platform runtime (on Windows a
# DLL, integration_add_windows_module). Tests depend on every component.
function(integration_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    integration_add_windows_module(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  else()
    add_library(${name} MODULE ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_link_libraries(${name} PRIVATE integrations_com ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  add_dependencies(integration_test_modules ${name})
endfunction()

# Windows: gives a component module the bitmaps that its own
# IntegrationBitmapResource answers (its POSIX way of holding them) as
# RT_BITMAP resources. A generator built from the module's sources
# (tests/components/bitmap_resources/WriteBitmapFiles.cpp) writes them as
# bitmap files under wine, and the resource compiler puts them into the
# module.
function(integration_add_bitmap_resources target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;NUMBERS" ${ARGN})
  enable_language(RC)
  set(generator ${target}_bitmap_files)
  add_executable(${generator}
                 ${PROJECT_SOURCE_DIR}/tests/components/bitmap_resources/WriteBitmapFiles.cpp
                 ${ARG_SOURCES})
  target_include_directories(${generator} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${generator} PRIVATE ${ARG_LIBS})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps)
  set(files)
  set(rc ${dir}/${target}.rc)
  file(WRITE ${rc}.in "")
  foreach(number ${ARG_NUMBERS})
    list(APPEND files ${dir}/bitmap_resource_${number}.bmp)
    file(APPEND ${rc}.in "${number} BITMAP \"${dir}/bitmap_resource_${number}.bmp\"\n")
  endforeach()
  configure_file(${rc}.in ${rc} COPYONLY)
  add_custom_command(OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${generator} ${dir} ${ARG_NUMBERS}
    DEPENDS ${generator}
    COMMENT "Writing the bitmap resources of ${target}")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
