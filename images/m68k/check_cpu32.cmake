# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when the code of ELF holds a word the CPU32 cannot decode.
execute_process(COMMAND ${OBJDUMP} -d -m m68k:cpu32 -j .text ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${ELF}")
endif()
string(REGEX MATCHALL "[^\n]*\\.short[^\n]*" bad "${listing}")
if(bad)
  string(REPLACE ";" "\n" bad "${bad}")
  message(FATAL_ERROR "${ELF} holds code a CPU32 does not have:\n${bad}")
endif()
