/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Image F. */
CODE = 0x600000;
VECTORS = 0x610000;
STACK_TOP = 0x610000;
VARS = 0x610400;
INCLUDE monitor.ld
