# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows build: the command line zozuze-cli.exe and the native window
# zozuze.exe, statically linked, and the Windows programs of the tests that
# run under wine. The Qt window builds here only with Qt for Windows (see
# the README); the benchmarks and the Linux tests stay on Linux.
#
# Build-time generators run on the build machine: a native build exports
# them (zz_host_tools.cmake in its build directory) and ZZ_HOST_TOOLS names
# that file here.
# A build on Windows itself builds and runs its own generators.
set(ZZ_HOST_TOOLS "" CACHE FILEPATH "zz_host_tools.cmake of a native build (the build-time generators)")
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${ZZ_HOST_TOOLS}")
    message(FATAL_ERROR "A cross build needs the build-time generators of a native build: "
                        "-DZZ_HOST_TOOLS=<native build>/zz_host_tools.cmake")
  endif()
  include(${ZZ_HOST_TOOLS})
endif()
option(ZZ_WINDOWS_GUI "Build the Qt window in place of the native one (needs Qt 6 for Windows; not for the cross build)" OFF)


# -O2 as the Linux builds: at -O3 GCC 12 warns falsely about std::string
# copies (-Wrestrict).
foreach(lang C CXX)
  string(REPLACE "-O3" "-O2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
endforeach()

# Runs on a Windows machine with nothing installed: no libstdc++, libgcc or
# winpthread DLLs. (The window shares the C++ run-time DLLs with Qt's.)
if(NOT ZZ_WINDOWS_GUI)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# CLI11 is one header tree; where no package of it is found (the cross
# build), the build machine's copy serves.
if(NOT TARGET CLI11::CLI11)
  find_package(CLI11 CONFIG QUIET)
endif()
if(NOT TARGET CLI11::CLI11)
  find_path(ZZ_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(ZZ_CLI11_INCLUDE)
    # Only CLI/ itself: the build machine's other headers must not be seen.
    set(ZZ_CLI11_DIR ${CMAKE_BINARY_DIR}/cli11-include)
    file(MAKE_DIRECTORY ${ZZ_CLI11_DIR})
    file(CREATE_LINK ${ZZ_CLI11_INCLUDE}/CLI ${ZZ_CLI11_DIR}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZZ_CLI11_DIR})
  endif()
endif()

add_subdirectory(srec)
add_subdirectory(c33)
add_subdirectory(link)
add_subdirectory(sim)
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(tools)
endif()
add_subdirectory(images)
add_subdirectory(loader)
if(TARGET CLI11::CLI11)
  add_subdirectory(cli)
else()
  message(STATUS "CLI11 not found: no zozuze-cli (Debian: libcli11-dev)")
endif()
add_subdirectory(window)
# One zozuze.exe: the native window, or the Qt one where Qt is installed.
if(ZZ_WINDOWS_GUI)
  add_subdirectory(ui)
else()
  add_subdirectory(winui)
endif()

if(ZZ_BUILD_TESTS)
  # GoogleTest from its Debian source package, built with this compiler.
  set(ZZ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZZ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  add_subdirectory(tests/windows)
  if(TARGET zz_winui)
    add_subdirectory(tests/winui)
  endif()
endif()
