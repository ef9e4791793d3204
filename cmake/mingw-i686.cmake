# Cross build for 32-bit Windows; tests run in a 64-bit Windows with its 32-bit side (WoW64)
# unless a test asks for a plain 32-bit one (QUARROW_WINE_ARCH=win32).
set(QUARROW_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
