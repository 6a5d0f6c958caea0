# The host program's commands and its service, as both systems' builds
# compile them: the command table with one file per command family, and the
# service with its transport gate, its route table and one file per resource
# family.
set(_host ${CMAKE_CURRENT_LIST_DIR})
set(INTEGRATION_HOST_COMMAND_SOURCES
    ${_host}/CommandTable.cpp ${_host}/CommandRun.cpp ${_host}/CommandSupport.cpp
    ${_host}/CommandsDevices.cpp ${_host}/CommandsCalls.cpp ${_host}/CommandsAudit.cpp
    ${_host}/DoctorCommand.cpp ${_host}/InstallCommands.cpp ${_host}/CommandsService.cpp)
set(INTEGRATION_HOST_SERVICE_SOURCES
    ${_host}/Service.cpp ${_host}/ServiceGate.cpp ${_host}/ServiceRoutes.cpp
    ${_host}/ServiceReplies.cpp ${_host}/ServiceCommands.cpp ${_host}/ServiceStatus.cpp
    ${_host}/ServiceDevices.cpp ${_host}/ServiceDeviceCalls.cpp ${_host}/ServiceConfiguration.cpp
    ${_host}/ServiceAudit.cpp ${_host}/ServiceEvents.cpp ${_host}/ServicePages.cpp
    ${_host}/ServiceErrorAnswer.cpp ${_host}/ErrorAnswer.cpp)
unset(_host)
