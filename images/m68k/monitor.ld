/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Layout of a monitor image; the including script sets CODE, VECTORS,
   STACK_TOP and VARS. */
OUTPUT_FORMAT("elf32-m68k")
OUTPUT_ARCH(m68k)
ENTRY(_entry_point)
__stack_top = STACK_TOP;

SECTIONS
{
  . = CODE;
  .text : {
    *(.text.entry)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) *(.data .data.*) }
  . = VECTORS;
  .vectors : { KEEP(*(.vectors)) }
  . = VARS;
  .vars (NOLOAD) : {
    *(.vars.port)
    *(.vars)
    *(.bss .bss.* COMMON)
  }
  /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) }
}
ASSERT(SIZEOF(.vars) > 0, "no variables")
