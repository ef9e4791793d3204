# Cross build for Windows with mingw-w64 for the processor QUARROW_MINGW_PROCESSOR (i686 or
# x86_64), set by the toolchain file that includes this one; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUARROW_MINGW_PROCESSOR})
set(QUARROW_MINGW_TRIPLE ${QUARROW_MINGW_PROCESSOR}-w64-mingw32)
# The -posix compilers: the default ones cannot compile std::thread.
set(CMAKE_C_COMPILER ${QUARROW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARROW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARROW_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUARROW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run-in-prefix)
