/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Image E. */
CODE = 0x490000;
VECTORS = 0x4A0000;
STACK_TOP = 0x4A0000;
VARS = 0x4A0400;
INCLUDE monitor.ld
