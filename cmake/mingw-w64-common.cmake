# Cross-compiling the Windows executables on Debian with mingw-w64, for the processor the
# including toolchain file sets (x86_64 or i686).
# The -posix compilers: the win32 thread model of GCC 12 lacks std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(PINPADFIX_MINGW_PREFIX ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${PINPADFIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PINPADFIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PINPADFIX_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${PINPADFIX_MINGW_PREFIX}-gcc-posix)

# Test executables and gtest discovery run through Wine, with the loader of the
# architecture by name where Debian installed it: its `wine` always starts the 32-bit loader
# once wine32 is installed, even for a 64-bit program, and that loader cannot start where the
# kernel runs no 32-bit code.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND EXISTS /usr/lib/wine/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${PINPADFIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A bare Windows PC has no libstdc++/libgcc/winpthread DLLs: link them into the image so the
# executables import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# -O2 rather than -O3 for Release: at -O3 GCC 12 reports a false -Wrestrict inside
# std::string concatenation (char_traits.h), which -Werror turns into a failed build.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C++ flags of Release builds")

# Release executables without their symbol tables: what a shop PC downloads.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
