# The calling-convention check. COM_CALL is empty here, so a COM method or
# entry point declared without it works on this platform and fails only where
# the convention is real (32-bit Windows). The check compiles every component
# module, the library's and runtime's sources that implement or call COM
# interfaces, and each interface header on its own a second time, with
# COM_CALL set to the x86-64 Microsoft calling convention: the compiler then
# rejects an override, a member-function pointer, an entry point or an entry
# point's pointer type that lacks the macro. The objects are never linked.
#
# Runs as part of the build (plain builds on x86-64 with GCC or Clang; the
# sanitized build skips it, it would check the same again).

option(INTEGRATIONS_CHECK_COM_CALL "Compile the COM code a second time to check COM_CALL" ON)

function(integration_com_call_targets dir out)
  get_property(result DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    integration_com_call_targets(${subdir} found)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Adds the object library `check`, compiling each of the given sources with
# the flags of `target` and COM_CALL set, followed by the entry point checks.
function(integration_add_com_call_objects check target)
  set(wrappers)
  foreach(source ${ARGN})
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(relative MATCHES "^\\.\\.")
      cmake_path(GET source FILENAME relative)
    endif()
    set(wrapper ${CMAKE_BINARY_DIR}/com_call_check/${check}/${relative}.cpp)
    file(CONFIGURE OUTPUT ${wrapper} CONTENT
         "#include \"${source}\"\n#include \"cmake/ComCallCheckEntryPoints.h\"\n")
    list(APPEND wrappers ${wrapper})
  endforeach()
  add_library(${check} OBJECT ${wrappers})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${check} APPEND PROPERTY ${property}
                 "$<TARGET_PROPERTY:${target},${property}>")
  endforeach()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(libraries)
    target_link_libraries(${check} PRIVATE ${libraries})
  endif()
  target_include_directories(${check} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${check} PRIVATE "COM_CALL=__attribute__((ms_abi))")
  add_dependencies(integration_com_call_check ${check})
endfunction()

function(integration_add_com_call_check)
  if(NOT INTEGRATIONS_CHECK_COM_CALL OR INTEGRATIONS_SANITIZE OR WIN32
     OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
     OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  integration_com_call_targets(${PROJECT_SOURCE_DIR} targets)
  add_custom_target(integration_com_call_check ALL)

  # The interface headers, each compiled alone.
  set(INTEGRATIONS_COM_CALL_HEADERS
    platform/com/Com.h platform/com/ComObject.h platform/com/ComPtr.h platform/com/Bstr.h
    platform/com/ComponentModule.h integration/IIntegration.h integration/IAssemblyChange.h
    integration/ComponentCall.h integration/CatalogueDescription.h support/TextScanner.h)

  # Besides every module's sources: what the components' own libraries hold,
  # and the library's and runtime's sources that implement COM interfaces,
  # call methods through member-function pointers or call entry points.
  set(INTEGRATIONS_COM_CALL_SOURCES
      "/(components|tests/components|bench/component)/|/(integration|support|platform/com)/[^/]*\\.cpp$|/tools/RegisterComponent\\.cpp$")

  set(header_sources)
  foreach(header ${INTEGRATIONS_COM_CALL_HEADERS})
    list(APPEND header_sources ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  integration_add_com_call_objects(com_call_headers integrations_com ${header_sources})
  # The benchmark component (also when the benchmarks are not built) and the
  # component that the installed-package test builds out of the tree.
  set(seen ${PROJECT_SOURCE_DIR}/tests/outoftree/MinimalIntegration.cpp)
  if(NOT TARGET bench_integration)
    list(APPEND seen ${PROJECT_SOURCE_DIR}/bench/component/BenchIntegration.cpp)
  endif()
  integration_add_com_call_objects(com_call_others integrations_com ${seen})

  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(checked)
    foreach(source ${sources})
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$" OR source MATCHES "_test\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      # A source shared by several modules is checked once.
      if(source IN_LIST seen)
        continue()
      endif()
      if(type STREQUAL "MODULE_LIBRARY" OR source MATCHES "${INTEGRATIONS_COM_CALL_SOURCES}")
        list(APPEND checked ${source})
        list(APPEND seen ${source})
      endif()
    endforeach()
    if(checked)
      integration_add_com_call_objects(com_call_${target} ${target} ${checked})
    endif()
  endforeach()

  # The check itself: ComCallCheckMismatch.cpp compiles without a mistake,
  # and each of its mistakes fails with the compiler's calling-convention or
  # entry-point complaint.
  if(INTEGRATIONS_BUILD_TESTS)
    set(complaint_1 "conflicting type attributes|different calling convention")
    set(complaint_2 "cannot convert|cannot initialize")
    set(complaint_3 "DllRegisterServer is declared without COM_CALL")
    foreach(number 0 1 2 3)
      set(name ComCallCheck.Mistake${number})
      add_test(NAME ${name}
               COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR}
                       "-DCOM_CALL=__attribute__((ms_abi))" -DMISTAKE=${number}
                       ${PROJECT_SOURCE_DIR}/cmake/ComCallCheckMismatch.cpp)
      if(DEFINED complaint_${number})
        set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${complaint_${number}}")
      endif()
    endforeach()
  endif()
endfunction()
