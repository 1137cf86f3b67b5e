# The 32-bit Windows executables (i686), cross-compiled with mingw-w64: they run on every
# Windows PC from Windows 7 on, 32-bit shop counters included.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
