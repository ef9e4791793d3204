# Cross build for 64-bit Windows.
set(QUARROW_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
