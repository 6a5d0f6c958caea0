# The Windows build: the same sources with the services' _windows twins,
# cross-compiled with mingw-w64 (cmake/toolchains/*-w64-mingw32.cmake) and
# tested under wine. Included by the top-level list when WIN32 is set.

# Modules are named as Windows names them: integrations.dll, text_scanner.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Component modules sit beside the programs, where the loader finds the
# runtime DLLs they depend on.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
find_package(Threads REQUIRED)

if(INTEGRATIONS_BUILD_TESTS)
  enable_testing()
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/windows ${CMAKE_BINARY_DIR}/third_party)

add_subdirectory(${PROJECT_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)

# A component module: a DLL without the "lib" prefix, linked with the
# platform runtime. Its entry points are exported under their plain names
# (32-bit __stdcall names are otherwise decorated, "DllGetClassObject@12"),
# as the system's COM looks them up.
function(integration_add_windows_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE integrations_com ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${name} PRIVATE -Wl,--kill-at)
  endif()
endfunction()

# Parameter strings: portable code, the same on both backends.
add_library(integrations_zr9api STATIC ${PROJECT_SOURCE_DIR}/platform/zr9api/Zr9Api.cpp)
target_include_directories(integrations_zr9api PUBLIC ${PROJECT_SOURCE_DIR})

# The message queue, debug output and process services of the library as a
# static library too, for the tests of their Windows twins (the library
# exports only its classes).
integration_collect_sources(INTEGRATIONS_WINDOWS_SERVICE_SOURCES platform/ui platform/debug
                            platform/process)
add_library(integrations_windows_services STATIC ${INTEGRATIONS_WINDOWS_SERVICE_SOURCES})
target_compile_definitions(integrations_windows_services PUBLIC INTEGRATIONS_STATIC)
target_link_libraries(integrations_windows_services PUBLIC integrations_com user32)

add_subdirectory(${PROJECT_SOURCE_DIR}/sdk ${CMAKE_BINARY_DIR}/sdk)
add_subdirectory(${PROJECT_SOURCE_DIR}/library ${CMAKE_BINARY_DIR}/library)

# The shipped modules and tools whose services are all built here.
integration_add_windows_module(text_scanner SOURCES
  ${PROJECT_SOURCE_DIR}/components/text_scanner/Scanner.cpp
  ${PROJECT_SOURCE_DIR}/components/text_scanner/TextScannerObject.cpp
  ${PROJECT_SOURCE_DIR}/components/text_scanner/Module.cpp)
add_executable(RegisterComponent ${PROJECT_SOURCE_DIR}/tools/RegisterComponent.cpp)
target_link_libraries(RegisterComponent PRIVATE integrations_com integration_component_description)
add_executable(UpdateIntegrationGUIDs ${PROJECT_SOURCE_DIR}/tools/UpdateIntegrationGUIDs.cpp)
target_link_libraries(UpdateIntegrationGUIDs PRIVATE integrations_com integration_component_description
                      integrations_process_start Threads::Threads)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/surrogate ${CMAKE_BINARY_DIR}/tools/surrogate)
# The simulated integrations, with their Windows bits in their own list.
add_subdirectory(${PROJECT_SOURCE_DIR}/components/simulated ${CMAKE_BINARY_DIR}/components/simulated)
if(INTEGRATIONS_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests-windows)
endif()

if(INTEGRATIONS_BUILD_TESTS)
  # One GoogleTest program per test source, run under wine through the
  # emulator that the toolchain file names. Each program is one CTest case:
  # its cases run one after another in one wine process, in a prefix of its
  # own (cmake/toolchains/wine-run), so programs run in parallel without
  # sharing a class registry, and a case costs no wine start of its own.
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
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  endfunction()

  # The runner itself (cmake/toolchains/wine-run): a non-ASCII argument
  # arrives as its characters, and a start that wine fails is tried once
  # more and never reported as the program's success.
  add_executable(WineRunArguments ${PROJECT_SOURCE_DIR}/tests/toolchain/WineRunArguments.cpp)
  target_link_libraries(WineRunArguments PRIVATE shell32)
  add_test(NAME WineRun.ArgumentArrivesIntact COMMAND WineRunArguments "Xµl°Y")
  add_test(NAME WineRun.FailedStartIsRetried
           COMMAND ${CMAKE_COMMAND} -DWINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR}
                   -DPROGRAM=$<TARGET_FILE:WineRunArguments>
                   -DWORK=${CMAKE_BINARY_DIR}/tests/toolchain
                   -P ${PROJECT_SOURCE_DIR}/tests/toolchain/WineRunRetry.cmake)

  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/zr9api/Zr9Api_test.cpp
                               LIBS integrations_zr9api)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/text/Text_test.cpp
                               LIBS integrations_com)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/file/File_windows_test.cpp
                               LIBS integrations_com)
  integration_add_windows_test(
    ${PROJECT_SOURCE_DIR}/platform/environment/Environment_windows_test.cpp LIBS integrations_com)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/random/Random_test.cpp
                               LIBS integrations_com)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/com/Com_windows_test.cpp
                               LIBS integrations_com)
  add_dependencies(platform_com_Com_windows_test com_probe)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/com/ModuleMachine_test.cpp
                               LIBS integrations_com integration_test_fixtures)

  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/process/Process_windows_test.cpp
                               LIBS integrations_windows_services)
  add_dependencies(platform_process_Process_windows_test process_child)
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/ui/MessageQueue_windows_test.cpp
                               LIBS integrations_windows_services)
  # The digest and the key file's check are tested on the system's
  # implementation itself, compiled into the test as into the library.
  integration_add_windows_test(${PROJECT_SOURCE_DIR}/platform/orqextapp/Orqextapp_windows_test.cpp
                               LIBS orqextapp)
  target_sources(platform_orqextapp_Orqextapp_windows_test PRIVATE
                 ${PROJECT_SOURCE_DIR}/platform/orqextapp/Sha256_windows.cpp
                 ${PROJECT_SOURCE_DIR}/platform/orqextapp/AuditFiles.cpp
                 ${PROJECT_SOURCE_DIR}/platform/orqextapp/AuditFiles_windows.cpp)
  target_link_libraries(platform_orqextapp_Orqextapp_windows_test PRIVATE bcrypt advapi32
                        integrations_com fmt::fmt)
  add_dependencies(platform_orqextapp_Orqextapp_windows_test process_child)

  # The library's own unit and end-to-end tests, with the fixtures and test
  # components they load (com_probe and process_child among them).
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
endif()

# The host program, the conformance checker and the SDK.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsTools.cmake)
# The other architecture's component process and tools (the bridge).
include(OtherArchitecture)
