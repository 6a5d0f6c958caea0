# Copies the other architecture's programs and modules (FILES, target names)
# from its build's bin directory FROM into TO, with the DLLs they need: the
# platform runtime of that build and the compiler's runtime of TRIPLET
# (libstdc++, libgcc, winpthread), so that a program of that architecture
# started from TO loads nothing of this build's architecture.
#
#   cmake -DFROM=dir -DTO=dir -DTRIPLET=i686-w64-mingw32 "-DFILES=a;b" -P OtherArchitectureCopy.cmake
file(MAKE_DIRECTORY ${TO})
set(copies ${FROM}/integrations_com.dll)
foreach(name ${FILES})
  foreach(ending .exe .dll)
    if(EXISTS ${FROM}/${name}${ending})
      list(APPEND copies ${FROM}/${name}${ending})
    endif()
  endforeach()
endforeach()
foreach(runtime libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${TRIPLET}-g++-posix -print-file-name=${runtime}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(found AND IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    list(APPEND copies ${found})
  endif()
endforeach()
foreach(file ${copies})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the other architecture's ${file} was not built")
  endif()
endforeach()
file(COPY ${copies} DESTINATION ${TO})
