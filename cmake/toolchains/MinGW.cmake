# Shared part of the mingw-w64 toolchain files. The including file sets
# MINGW_TRIPLET (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)

# The posix-thread flavour of the compilers: std::thread and std::mutex work.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A C++ exception thrown in one module and caught in another is caught only
# when every module shares one libgcc and one libstdc++ (with static copies
# the unwinder of one module does not know the other's frames and the process
# terminates), so both are linked as DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-shared-libgcc")

# Programs built here run under wine, in a prefix inside the build tree
# (cmake/toolchains/wine-run), with the compiler's runtime DLLs on its path.
get_filename_component(_mingw_toolchain_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_mingw_toolchain_dir}/wine-run)
