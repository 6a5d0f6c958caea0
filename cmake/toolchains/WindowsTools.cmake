# The Windows targets of the host program (its commands, the shell, the
# service with its clients and panel, the doctor), the conformance checker
# and the SDK, and their tests under wine. Included from WindowsBuild.cmake
# once the library and the shipped modules are defined.

set(_tools ${PROJECT_SOURCE_DIR}/tools)

# The device panel's files, built into the host service.
set(_panel_files ${_tools}/host/panel/index.html ${_tools}/host/panel/panel.css
                 ${_tools}/host/panel/panel.js)
string(REPLACE ";" "|" _panel_argument "${_panel_files}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/tools/PanelFiles.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_BINARY_DIR}/tools/PanelFiles.cpp
          -DFILES=${_panel_argument} -P ${_tools}/host/EmbedPanel.cmake
  DEPENDS ${_panel_files} ${_tools}/host/EmbedPanel.cmake
  COMMENT "Embedding the device panel" VERBATIM)

# JSON as the host, the service and the checker write and read it.
add_library(integration_host_json STATIC ${_tools}/host/Json.cpp)
target_include_directories(integration_host_json PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(integration_host_json PUBLIC nlohmann_json::nlohmann_json integrations_com)

# HTTP and the service's sockets over Winsock, shared by the host and the
# service's tests. The process starter is the platform's (for the service's
# background start).
add_library(integration_host_net STATIC ${_tools}/host/Http.cpp
            ${_tools}/host/Net_windows.cpp)
target_include_directories(integration_host_net PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(integration_host_net PUBLIC integration_host_json integrations_com
                      integrations_process_start ws2_32 bcrypt advapi32)

include(${_tools}/host/Sources.cmake)
# The host's commands, its shell (at a console without libedit's editing),
# the service and its clients, and the doctor, which reads catalogues with
# the system's XML DOM (compiled in: the library does not export it).
add_executable(integration-host
  ${_tools}/IntegrationHost.cpp ${_tools}/host/Client.cpp ${INTEGRATION_HOST_COMMAND_SOURCES}
  ${_tools}/host/ServiceShared.cpp ${_tools}/host/Doctor.cpp ${_tools}/host/Doctor_windows.cpp ${_tools}/host/Init.cpp ${_tools}/host/Init_windows.cpp ${_tools}/host/Install.cpp ${_tools}/host/Events.cpp
  ${_tools}/host/LibraryThread.cpp ${INTEGRATION_HOST_SERVICE_SOURCES} ${_tools}/host/Shell.cpp
  ${_tools}/host/LineEditor_windows.cpp ${CMAKE_BINARY_DIR}/tools/PanelFiles.cpp
  ${PROJECT_SOURCE_DIR}/platform/xmldom/XmlDom_windows.cpp)
# The process starter's archive comes before orqextapp, whose DLL exports
# every symbol of its objects: the host takes the starter from one place.
target_link_libraries(integration-host PRIVATE integrations_process_start integrations integrations_com orqextapp CLI11::CLI11
                      fmt::fmt integration_host_net Threads::Threads
                      integration_component_description)
target_sources(integration-host PRIVATE ${_tools}/host/AuditView.cpp)
target_include_directories(integration-host PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(integration-host PRIVATE
                           INTEGRATION_HOST_VERSION="${PROJECT_VERSION}")

# The conformance checker. It reads replies with the library's own reader,
# so it links the library's objects; its probes register the module under
# test in HKEY_CLASSES_ROOT, which the checker puts back after each probe.
set(_checker ${_tools}/integration-check)
add_executable(integration-check ${_checker}/Main.cpp ${_checker}/Probe.cpp
               ${_checker}/ProbeSession.cpp ${_checker}/InterfaceDriver.cpp ${_checker}/Report.cpp
               ${_checker}/TemporaryDirectory.cpp ${_checker}/ProbeCrash_windows.cpp
               ${_checker}/ProbeRunner.cpp ${_checker}/TreeWatch.cpp)
target_link_libraries(integration-check PRIVATE integrations_static integrations_com CLI11::CLI11
                      integration_host_json)
target_include_directories(integration-check PRIVATE ${PROJECT_SOURCE_DIR})
# The text scanner sits beside the checker, installed and in the build.
target_compile_definitions(integration-check PRIVATE
  INTEGRATION_CHECK_INSTALLED_SCANNER="text_scanner.dll"
  INTEGRATION_CHECK_BUILT_SCANNER="text_scanner.dll")
add_dependencies(integration_test_modules integration-check)

if(INTEGRATIONS_BUILD_TESTS)
  # Components with one fault each, for the checker's test.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/components/checker_faults
                   ${CMAKE_BINARY_DIR}/tests/components/checker_faults)

  # The tests of the checker and of the SDK, as the library's own tests are
  # built here: one program each, in a single-threaded apartment, with the
  # fixtures. The template's test is not among them: it installs the package
  # and builds a project with the system's own CMake and compiler.
  function(integration_windows_tool_tests)
    foreach(source ${_checker}/IntegrationCheck_test.cpp ${PROJECT_SOURCE_DIR}/sdk/Sdk_test.cpp
                   ${PROJECT_SOURCE_DIR}/sdk/Guide_test.cpp)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
      get_filename_component(dir ${rel} DIRECTORY)
      get_filename_component(name ${source} NAME_WE)
      string(REPLACE "/" "_" prefix ${dir})
      set(target ${prefix}_${name})
      integration_add_windows_test(${source} LIBS integrations_static integration_test_fixtures)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/ApartmentMain.cpp)
      add_dependencies(${target} integration_test_modules)
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL integration_windows_tool_tests)

  # The host service's tests: the service in a host tree of its own, over
  # the local endpoint and loopback TCP, stopped by its stop event.
  function(integration_windows_host_service_test)
    target_link_libraries(tests_Host_Service_test PRIVATE integration_host_net)
    target_sources(tests_Host_Service_test PRIVATE
                   ${PROJECT_SOURCE_DIR}/tests/Host_ServiceProcess_windows.cpp)
    add_dependencies(tests_Host_Service_test integration-host)
    target_link_libraries(tests_Host_Audit_test PRIVATE integration_host_net)
    target_sources(tests_Host_Audit_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/Host_ServiceProcess_windows.cpp)
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL integration_windows_host_service_test)
endif()
