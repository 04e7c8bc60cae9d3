# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DZZ_HOST_TOOLS=build/zz_host_tools.cmake
# (scripts/windows.sh does all of it.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZZ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZZ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZZ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZZ_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZZ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The build machine's pkg-config files describe Linux libraries: never use them.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${ZZ_MINGW}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Programs of the build run under wine.
find_program(ZZ_WINE wine)
if(ZZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZZ_WINE})
endif()
