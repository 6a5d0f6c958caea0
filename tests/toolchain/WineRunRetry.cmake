# Runs wine-run on a program that wine cannot start (the first bytes of a
# real one: its header says 32- or 64-bit, its body is cut) and checks that
# the start was tried twice, said so, and failed.
#
#   cmake -DWINE_RUN=... -DPROGRAM=... -DWORK=<dir in the build tree> -P WineRunRetry.cmake
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${PROGRAM} NAME)
set(cut ${WORK}/cut-${name})
execute_process(COMMAND head -c 1024 ${PROGRAM} OUTPUT_FILE ${cut} RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
  message(FATAL_ERROR "could not cut ${PROGRAM}")
endif()
execute_process(COMMAND ${WINE_RUN} ${cut} argument
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE ${cut})
string(REGEX MATCHALL "Application could not be started" starts "${out}${err}")
list(LENGTH starts tries)
if(status EQUAL 0)
  message(FATAL_ERROR "a program that cannot start was reported as run:\n${out}${err}")
endif()
if(NOT tries EQUAL 2 OR NOT err MATCHES "wine-run: wine did not start .*; starting it once more")
  message(FATAL_ERROR "expected two starts and the retry's line, saw ${tries}:\n${out}${err}")
endif()
message(STATUS "a failed start was retried once and reported (exit status ${status})")
