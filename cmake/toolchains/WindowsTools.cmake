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

# HTTP, JSON and the service's sockets over Winsock, shared by the host and
# the service's tests. The process starter is the platform's (for the
# service's background start).
add_library(integration_host_net STATIC ${_tools}/host/Http.cpp ${_tools}/host/Json.cpp
            ${_tools}/host/Net_windows.cpp)
target_include_directories(integration_host_net PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(integration_host_net PUBLIC integrations_com integrations_process_start
                      ws2_32 bcrypt advapi32)

# The host's commands, its shell (at a console without libedit's editing),
# the service and its clients, and the doctor, which reads catalogues with
# the system's XML DOM (compiled in: the library does not export it).
add_executable(integration-host
  ${_tools}/IntegrationHost.cpp ${_tools}/host/Client.cpp ${_tools}/host/CommandTable.cpp
  ${_tools}/host/ServiceShared.cpp ${_tools}/host/Doctor.cpp ${_tools}/host/Events.cpp
  ${_tools}/host/LibraryThread.cpp ${_tools}/host/Service.cpp ${_tools}/host/Shell.cpp
  ${_tools}/host/LineEditor_windows.cpp ${CMAKE_BINARY_DIR}/tools/PanelFiles.cpp
  ${PROJECT_SOURCE_DIR}/platform/xmldom/XmlDom_windows.cpp)
target_link_libraries(integration-host PRIVATE integrations integrations_com orqextapp CLI11::CLI11
                      fmt::fmt integration_host_net Threads::Threads)
target_include_directories(integration-host PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(integration-host PRIVATE
                           INTEGRATION_HOST_VERSION="${PROJECT_VERSION}")
