# SPDX-License-Identifier: GPL-2.0-or-later
# ZZ_VERSION: the one version every program, the package and the JSON
# result show. The project's version; built from a git checkout, with the
# commit: 0.1+git412.8a620f0c1d2e (commits on the branch, `git describe`),
# ".dirty" added when tracked files differ from the commit. A tag
# v<version> on the commit gives the plain version. Written to
# zz_version.h (#define ZZ_VERSION "..."); a new commit reconfigures.
set(ZZ_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --always --abbrev=12 --dirty=.dirty --match "v[0-9]*"
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE zz_describe
                  RESULT_VARIABLE zz_describe_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE zz_commits
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE zz_git_dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT zz_describe_failed AND NOT zz_describe STREQUAL "")
    if(NOT zz_describe STREQUAL "v${PROJECT_VERSION}")
      # Only letters, digits, "." and "+" (a Debian version without revision).
      string(REGEX REPLACE "^v${PROJECT_VERSION}-" "" zz_describe "${zz_describe}")
      string(REGEX REPLACE "[^A-Za-z0-9.+]" "." zz_describe "${zz_describe}")
      set(ZZ_VERSION "${PROJECT_VERSION}+git${zz_commits}.${zz_describe}")
    endif()
    if(EXISTS ${zz_git_dir}/logs/HEAD)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zz_git_dir}/logs/HEAD)
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/version/zz_version.h
     CONTENT "// The programs' version (cmake/version.cmake).\n#pragma once\n#define ZZ_VERSION \"${ZZ_VERSION}\"\n")
include_directories(${CMAKE_BINARY_DIR}/version)
message(STATUS "ZO_Zuze version ${ZZ_VERSION}")
