# The other Windows architecture's tools, built from the same tree: the
# 64-bit build carries the 32-bit (i686) component process and tools, the
# 32-bit build the 64-bit (x86_64) ones, so that each drives modules of both.
#
# A second configure of this source with the other mingw-w64 toolchain, of
# which only the few targets a module of that architecture needs are built:
#   integration-surrogate   serves the module to the library (the bridge)
#   RegisterComponent       registers it, in its architecture's registry view
#   UpdateIntegrationGUIDs  examines it for the catalogue
# with the platform runtime DLL they link and the compiler's runtime DLLs,
# all copied into bin/<machine>/ ("i686", "x86_64") beside the library, where
# the library and the tools look for them, and installed there in the
# package. In a build with tests, the hostile test component is built for
# that architecture too (into the same directory), for the bridge's tests.
#
# Included by the Windows build; a build that is itself the other
# architecture's (INTEGRATIONS_OTHER_ARCHITECTURE_BUILD) includes nothing.
# RegisterComponent hands a module of the other machine to that machine's
# build of it (integration/ComponentCallBridge.h), through the process layer.
if(WIN32 AND TARGET RegisterComponent)
  target_link_libraries(RegisterComponent PRIVATE integrations_process_start)
endif()
if(NOT WIN32 OR INTEGRATIONS_OTHER_ARCHITECTURE_BUILD)
  return()
endif()
option(INTEGRATIONS_BUILD_OTHER_ARCHITECTURE
       "Build the other Windows architecture's component process and tools" ON)
if(NOT INTEGRATIONS_BUILD_OTHER_ARCHITECTURE)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(INTEGRATIONS_OTHER_MACHINE i686)
else()
  set(INTEGRATIONS_OTHER_MACHINE x86_64)
endif()
set(_other_triplet ${INTEGRATIONS_OTHER_MACHINE}-w64-mingw32)
set(_other_toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/${_other_triplet}.cmake)
set(INTEGRATIONS_OTHER_MACHINE_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${INTEGRATIONS_OTHER_MACHINE})

set(_other_targets integration-surrogate RegisterComponent UpdateIntegrationGUIDs)
set(_other_tests OFF)
if(INTEGRATIONS_BUILD_TESTS)
  list(APPEND _other_targets hostile_integration)
  set(_other_tests ON)
endif()
set(_other_build ${CMAKE_BINARY_DIR}/other-architecture)
set(_build_steps)
foreach(target ${_other_targets})
  list(APPEND _build_steps COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${target})
endforeach()

# The copy step takes the list as one argument.
string(REPLACE ";" "|" _other_files "${_other_targets}")
include(ExternalProject)
ExternalProject_Add(other_architecture
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_other_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${_other_toolchain}
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DINTEGRATIONS_OTHER_ARCHITECTURE_BUILD=ON
             -DINTEGRATIONS_BUILD_TESTS=${_other_tests}
             -DINTEGRATIONS_WINDOWS_DEPS_DIR=${INTEGRATIONS_WINDOWS_DEPS_DIR}
  BUILD_COMMAND ${_build_steps}
  INSTALL_COMMAND ${CMAKE_COMMAND} -DFROM=${_other_build}/bin -DTO=${INTEGRATIONS_OTHER_MACHINE_DIR}
                  -DTRIPLET=${_other_triplet} -DFILES=${_other_files}
                  -P ${PROJECT_SOURCE_DIR}/cmake/OtherArchitectureCopy.cmake
  LIST_SEPARATOR |
  BUILD_ALWAYS TRUE
  USES_TERMINAL_BUILD TRUE)

# The tests start modules of the other architecture.
if(TARGET integration_test_modules)
  add_dependencies(integration_test_modules other_architecture)
endif()

include(GNUInstallDirs)
install(DIRECTORY ${INTEGRATIONS_OTHER_MACHINE_DIR}/ DESTINATION ${CMAKE_INSTALL_BINDIR}/${INTEGRATIONS_OTHER_MACHINE}
        FILES_MATCHING PATTERN "*.exe" PATTERN "*.dll" PATTERN "hostile_integration.dll" EXCLUDE)
